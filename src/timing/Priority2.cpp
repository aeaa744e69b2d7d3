#include "timing/Priority2.h"

#include <bit>

namespace {

bool Earlier(const TPriorityNode* A, const TPriorityNode* B) { return DueDifference(A->Key, B->Key) < 0; }

}  // namespace

TPriority2::~TPriority2() { Clear(); }

// The path to position p is spelt by the binary digits of p below its highest
// one, most significant first: 0 goes left, 1 goes right.
TPriorityNode* TPriority2::NodeAt(int Position) const {
  TPriorityNode* Node = FRoot;
  unsigned Bits = static_cast<unsigned>(Position);
  for (int Digit = std::bit_width(Bits) - 2; Digit >= 0 && Node; --Digit)
    Node = (Bits >> Digit) & 1u ? Node->Right : Node->Left;
  return Node;
}

// Unhooks the node at the last position from its parent (or empties the tree
// when it is the root). The caller still holds the node.
void TPriority2::DetachLast() {
  TPriorityNode* Last = NodeAt(FCount);
  if (Last == FRoot) {
    FRoot = nullptr;
    return;
  }
  TPriorityNode* Parent = Last->Parent;
  if (Parent->Right == Last)
    Parent->Right = nullptr;
  else
    Parent->Left = nullptr;
  Last->Parent = nullptr;
}

// New takes over Old's place in the tree: its parent and both children.
void TPriority2::Replace(TPriorityNode* Old, TPriorityNode* New) {
  New->Parent = Old->Parent;
  New->Left = Old->Left;
  New->Right = Old->Right;
  if (New->Left) New->Left->Parent = New;
  if (New->Right) New->Right->Parent = New;
  if (!Old->Parent)
    FRoot = New;
  else if (Old->Parent->Left == Old)
    Old->Parent->Left = New;
  else
    Old->Parent->Right = New;
  Old->Parent = Old->Left = Old->Right = nullptr;
}

// Exchanges the positions of a node and one of its children; keys stay with
// their nodes, so node references held by timers remain valid.
void TPriority2::SwapWithChild(TPriorityNode* Node, TPriorityNode* Child) {
  TPriorityNode* Parent = Node->Parent;
  TPriorityNode* ChildLeft = Child->Left;
  TPriorityNode* ChildRight = Child->Right;
  if (Node->Left == Child) {
    Child->Left = Node;
    Child->Right = Node->Right;
    if (Child->Right) Child->Right->Parent = Child;
  } else {
    Child->Right = Node;
    Child->Left = Node->Left;
    if (Child->Left) Child->Left->Parent = Child;
  }
  Node->Left = ChildLeft;
  Node->Right = ChildRight;
  if (ChildLeft) ChildLeft->Parent = Node;
  if (ChildRight) ChildRight->Parent = Node;
  Node->Parent = Child;
  Child->Parent = Parent;
  if (!Parent)
    FRoot = Child;
  else if (Parent->Left == Node)
    Parent->Left = Child;
  else
    Parent->Right = Child;
}

void TPriority2::SiftUp(TPriorityNode* Node) {
  while (Node->Parent && Earlier(Node, Node->Parent)) SwapWithChild(Node->Parent, Node);
}

void TPriority2::SiftDown(TPriorityNode* Node) {
  while (Node->Left) {
    // Ties go to the right child.
    TPriorityNode* Candidate = Node->Right && !Earlier(Node->Left, Node->Right) ? Node->Right : Node->Left;
    if (!Earlier(Candidate, Node)) return;
    SwapWithChild(Node, Candidate);
  }
}

TPriorityNode* TPriority2::Add(uint32_t Key, TKXTimer2* Timer) {
  std::lock_guard<std::mutex> Guard(FLock);
  auto* Node = new TPriorityNode{Key, Timer, nullptr, nullptr, nullptr};
  if (!FRoot) {
    FRoot = Node;
  } else {
    TPriorityNode* Parent = NodeAt((FCount + 1) / 2);
    Node->Parent = Parent;
    if (!Parent->Left)
      Parent->Left = Node;
    else
      Parent->Right = Node;
    SiftUp(Node);
  }
  ++FCount;
  return Node;
}

bool TPriority2::Remove(TPriorityNode* Node) {
  std::lock_guard<std::mutex> Guard(FLock);
  TPriorityNode* Last = NodeAt(FCount);
  DetachLast();
  if (Last != Node && FRoot) {
    Replace(Node, Last);
    if (Earlier(Last, Node))
      SiftUp(Last);
    else
      SiftDown(Last);
  }
  --FCount;
  delete Node;
  return true;
}

TKXTimer2* TPriority2::Pop() {
  std::lock_guard<std::mutex> Guard(FLock);
  TPriorityNode* Root = FRoot;
  if (!Root) return nullptr;
  if (FCount == 1) {
    FRoot = nullptr;
  } else {
    TPriorityNode* Last = NodeAt(FCount);
    DetachLast();
    Replace(Root, Last);
    SiftDown(Last);
  }
  --FCount;
  TKXTimer2* Timer = Root->Timer;
  delete Root;
  return Timer;
}

TKXTimer2* TPriority2::PeekTimer() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FRoot ? FRoot->Timer : nullptr;
}

std::optional<uint32_t> TPriority2::PeekKey() {
  std::lock_guard<std::mutex> Guard(FLock);
  if (!FRoot) return std::nullopt;
  return FRoot->Key;
}

int TPriority2::Count() {
  std::lock_guard<std::mutex> Guard(FLock);
  return FCount;
}

void TPriority2::DestroyAll(TPriorityNode* Node) {
  if (!Node) return;
  DestroyAll(Node->Left);
  DestroyAll(Node->Right);
  delete Node;
}

void TPriority2::Clear() {
  std::lock_guard<std::mutex> Guard(FLock);
  DestroyAll(FRoot);
  FRoot = nullptr;
  FCount = 0;
}
