// The ring buffer under the queues' FIFOs, against std::deque: the same items in the same order
// whatever mix of pushes at either end and pops it goes through, across its growth and the wrap
// of its block.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "platform/dispatch/RingQueue.h"

using platform::dispatch::RingQueue;

namespace {

// Both queues hold the same items, front to back.
void expectSame(const RingQueue<int>& ring, const std::deque<int>& model) {
  ASSERT_EQ(ring.size(), model.size());
  ASSERT_EQ(ring.empty(), model.empty());
  for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(ring[i], model[i]) << "at " << i;
}

}  // namespace

TEST(RingQueueTest, KeepsTheOrderOfADequeThroughAnyMixOfPushesAndPops) {
  // A fixed pseudo-random walk: pushes outnumber pops for a while (growth while wrapped), then
  // pops catch up (emptying), several times over.
  RingQueue<int> ring;
  std::deque<int> model;
  std::uint32_t state = 12345;
  for (int step = 0; step < 5000; ++step) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t roll = (state >> 16) % 10;
    const bool growing = (step / 500) % 2 == 0;
    if (!model.empty() && roll < (growing ? 3u : 6u)) {
      ASSERT_EQ(ring.front(), model.front());
      ring.pop_front();
      model.pop_front();
    } else if (roll == 9) {
      ring.push_front(step);
      model.push_front(step);
    } else {
      ring.push_back(step);
      model.push_back(step);
    }
    expectSame(ring, model);
  }
  ring.clear();
  EXPECT_TRUE(ring.empty());
}

// A popped item's state goes at once, not when its slot is next used: a queue's work lets what it
// captured go once it has run.
TEST(RingQueueTest, APoppedItemIsReleasedAtOnce) {
  RingQueue<std::shared_ptr<int>> ring;
  auto held = std::make_shared<int>(1);
  ring.push_back(held);
  ring.push_back(std::make_shared<int>(2));
  EXPECT_EQ(held.use_count(), 2);
  ring.pop_front();
  EXPECT_EQ(held.use_count(), 1);
  ring.push_front(held);
  ring.clear();
  EXPECT_EQ(held.use_count(), 1);
}

// A ring that empties starts over at its first slot, so a queue that holds one item at a time
// keeps using the same slot instead of walking its whole block.
TEST(RingQueueTest, AnEmptiedRingStartsOverAtItsFirstSlot) {
  RingQueue<int> ring;
  ring.push_back(1);
  const int* first = &ring.front();
  for (int i = 2; i < 20; ++i) {
    ring.pop_front();
    ring.push_back(i);
    EXPECT_EQ(&ring.front(), first) << "item " << i;
  }
  ring.push_back(20);
  ring.pop_front();
  ring.pop_front();
  ring.push_front(21);  // an item put back into an empty ring
  EXPECT_EQ(ring.front(), 21);
  ring.pop_front();
  ring.push_back(22);
  EXPECT_EQ(&ring.front(), first);
}
