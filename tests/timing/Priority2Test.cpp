/*
 * Tests a priority queue of timers keyed by 32-bit due times, which orders keys through
 * DueDifference so that order holds across the clock wrap. A random workload checks Add, Remove,
 * Pop and the peeks against a std::multiset of offsets from a base. After every step it walks the
 * tree by heap positions to check the parent links, the heap order and that the tree is complete.
 * A second test adds keys on both sides of the wrap in shuffled order and expects them back in
 * time order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "timing/KXTimer2.h"
#include "timing/Priority2.h"

namespace {

// Timers serve only as the identities the queue hands back; none is armed.
std::vector<std::unique_ptr<TKXTimer2>> MakeTimers(size_t Count) {
  std::vector<std::unique_ptr<TKXTimer2>> Timers;
  for (size_t I = 0; I < Count; ++I) Timers.push_back(std::make_unique<TKXTimer2>());
  return Timers;
}

// Walks the tree by positions: links agree in both directions, no node is
// earlier than its parent, and the positions in use are exactly 1..count.
void ExpectWellFormed(const TPriority2& Queue, int Count) {
  const TPriorityNode* Root = Queue.Root();
  if (Count == 0) {
    EXPECT_EQ(Root, nullptr);
    return;
  }
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Root->Parent, nullptr);
  // Positions follow array-heap numbering: the root is 1 and the children of p are 2p and 2p+1, so
  // a complete tree of n nodes uses exactly positions 1..n.
  std::vector<std::pair<const TPriorityNode*, long>> Pending{{Root, 1}};
  long Seen = 0, Highest = 0;
  while (!Pending.empty()) {
    auto [Node, Position] = Pending.back();
    Pending.pop_back();
    ++Seen;
    Highest = std::max(Highest, Position);
    for (auto [Child, ChildPosition] :
         {std::pair{Node->Left, 2 * Position}, std::pair{Node->Right, 2 * Position + 1}}) {
      if (!Child) continue;
      ASSERT_EQ(Child->Parent, Node) << "position " << ChildPosition;
      // The check uses DueDifference rather than a plain less-than, so a child keyed 5 under a
      // parent keyed 0xFFFFFFF0 counts as later, as the wrap test below requires.
      ASSERT_GE(DueDifference(Child->Key, Node->Key), 0) << "position " << ChildPosition;
      Pending.push_back({Child, ChildPosition});
    }
  }
  EXPECT_EQ(Seen, Count);
  // With 5 nodes the positions must be 1..5; a node sitting at position 6 with position 3 empty
  // gives Seen 5 but Highest 6.
  EXPECT_EQ(Highest, Count) << "the tree is not complete";
}

}  // namespace

// Random adds, removes and pops against a sorted reference, with keys close
// together (many ties) and around the wrap of the 32-bit clock.
TEST(Priority2, RandomOperationsAgreeWithASortedReference) {
  auto Timers = MakeTimers(64);
  // The bases are zero, just below the wrap (base plus an offset under 300 crosses zero) and just
  // below 0x80000000 (offsets cross it).
  for (uint32_t Base : {0u, 0xFFFFFF00u, 0x7FFFFFC0u}) {
    SCOPED_TRACE(Base);
    TPriority2 Queue;
    // The seed comes from the base, so each pass is repeatable.
    std::mt19937 Random(Base ^ 12345u);
    std::map<TKXTimer2*, TPriorityNode*> Nodes;
    std::map<TKXTimer2*, uint32_t> Offsets;  // key - Base, all within 2^31 of one another
    std::multiset<uint32_t> Reference;
    for (int Step = 0; Step < 20000; ++Step) {
      // Choices 0-4 add, 5-7 remove and 8-9 pop. An add drawn for a timer already queued falls to
      // the remove branch, and a remove drawn on an empty queue changes nothing.
      int Choice = static_cast<int>(Random() % 10);
      TKXTimer2* Timer = Timers[Random() % Timers.size()].get();
      if (Choice < 5 && !Nodes.count(Timer)) {
        // With offsets under 300 spread over 64 timers, ties are frequent.
        uint32_t Offset = Random() % 300;
        Nodes[Timer] = Queue.Add(Base + Offset, Timer);
        Offsets[Timer] = Offset;
        Reference.insert(Offset);
      } else if (Choice < 8 && !Nodes.empty()) {
        auto It = std::next(Nodes.begin(), static_cast<long>(Random() % Nodes.size()));
        EXPECT_TRUE(Queue.Remove(It->second));
        // Erasing through find drops one copy of a tied offset, not all of them.
        Reference.erase(Reference.find(Offsets[It->first]));
        Nodes.erase(It);
      } else if (Choice >= 8) {
        TKXTimer2* Popped = Queue.Pop();
        if (Reference.empty()) {
          EXPECT_EQ(Popped, nullptr);
          continue;
        }
        ASSERT_TRUE(Nodes.count(Popped));
        // Popped timers are compared by offset, not identity, because which of several equal keys
        // comes out first is not fixed.
        EXPECT_EQ(Offsets[Popped], *Reference.begin());
        Reference.erase(Reference.begin());
        Nodes.erase(Popped);
      }
      ASSERT_EQ(Queue.Count(), static_cast<int>(Reference.size()));
      if (Reference.empty()) {
        EXPECT_FALSE(Queue.PeekKey().has_value());
        EXPECT_EQ(Queue.PeekTimer(), nullptr);
      } else {
        ASSERT_TRUE(Queue.PeekKey().has_value());
        // The subtraction wraps in uint32_t, so the offset is recovered even when Base plus the
        // offset passed zero.
        EXPECT_EQ(*Queue.PeekKey() - Base, *Reference.begin());
        EXPECT_EQ(Offsets[Queue.PeekTimer()], *Reference.begin());
      }
      // Checking after every step ties a broken link to the operation that made it.
      ExpectWellFormed(Queue, Queue.Count());
    }
    ExpectWellFormed(Queue, Queue.Count());
    Queue.Clear();
    EXPECT_EQ(Queue.Count(), 0);
    EXPECT_EQ(Queue.Root(), nullptr);
  }
}

TEST(Priority2, DueTimesOnBothSidesOfTheClockWrapComeOutInOrder) {
  auto Timers = MakeTimers(6);
  const std::vector<uint32_t> InOrder{0xFFFFFF00u, 0xFFFFFFF0u, 0xFFFFFFFFu, 0u, 5u, 0x100u};
  // The shuffled order keeps insertion order from producing the right answer; 0 and 5 are
  // numerically smallest yet must come after the 0xFFFF... keys.
  std::vector<size_t> Arming{3, 0, 5, 1, 4, 2};
  TPriority2 Queue;
  for (size_t Index : Arming) Queue.Add(InOrder[Index], Timers[Index].get());
  for (size_t Index = 0; Index < InOrder.size(); ++Index) {
    // Comparing the std::optional with a value checks both that it is present and what it holds.
    EXPECT_EQ(Queue.PeekKey(), InOrder[Index]);
    EXPECT_EQ(Queue.Pop(), Timers[Index].get());
  }
  EXPECT_EQ(Queue.Pop(), nullptr);
}
