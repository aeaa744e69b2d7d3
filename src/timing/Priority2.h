#pragma once
// The queue of armed timers, earliest due time first: a binary heap of linked
// nodes, so arming and disarming cost O(log n) and never reallocate.

#include <cstdint>
#include <mutex>
#include <optional>

class TKXTimer2;

// Due times are points of the wrapping 32-bit millisecond clock; a is earlier
// than b when the signed difference a - b is negative.
inline int32_t DueDifference(uint32_t A, uint32_t B) { return static_cast<int32_t>(A - B); }

struct TPriorityNode {
  uint32_t Key = 0;
  TKXTimer2* Timer = nullptr;
  TPriorityNode* Parent = nullptr;
  TPriorityNode* Left = nullptr;
  TPriorityNode* Right = nullptr;
};

// Nodes are numbered from 1 at the root in breadth-first order; the children
// of position p are 2p and 2p + 1. The queue owns its nodes.
class TPriority2 {
 public:
  TPriority2() = default;
  ~TPriority2();
  TPriority2(const TPriority2&) = delete;
  TPriority2& operator=(const TPriority2&) = delete;

  TPriorityNode* Add(uint32_t Key, TKXTimer2* Timer);
  // The node must be in this queue; it is destroyed.
  bool Remove(TPriorityNode* Node);
  // Takes out the earliest node and returns its timer; none when empty.
  TKXTimer2* Pop();
  TKXTimer2* PeekTimer();
  std::optional<uint32_t> PeekKey();
  int Count();
  void Clear();

  // For inspection of the tree's shape.
  const TPriorityNode* Root() const { return FRoot; }

 private:
  TPriorityNode* NodeAt(int Position) const;
  void DetachLast();
  void Replace(TPriorityNode* Old, TPriorityNode* New);
  void SwapWithChild(TPriorityNode* Node, TPriorityNode* Child);
  void SiftUp(TPriorityNode* Node);
  void SiftDown(TPriorityNode* Node);
  void DestroyAll(TPriorityNode* Node);

  std::mutex FLock;
  int FCount = 0;
  TPriorityNode* FRoot = nullptr;
};
