/*
 * Tests of LGLogBacklog's slots, taken by tryAcquire or acquire and given back by release.
 * tryAcquire fails when none are free, while acquire blocks and is woken only once the taken count
 * has fallen to the low-water mark.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "logging/LGLogBacklog.h"

namespace {

TEST(LGLogBacklogTest, SlotsRunOutAtTheCapacityAndComeBackWhenReleased) {
  // Three slots, low-water mark one; tryAcquire never blocks.
  LGLogBacklog backlog(3, 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(backlog.tryAcquire());
  EXPECT_FALSE(backlog.tryAcquire());
  backlog.release();
  EXPECT_TRUE(backlog.tryAcquire());
  EXPECT_FALSE(backlog.tryAcquire());
}

TEST(LGLogBacklogTest, ACallerHeldByAFullBacklogGoesOnOnlyOnceItHasDrainedToTheLowWaterMark) {
  LGLogBacklog backlog(4, 2);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(backlog.tryAcquire());
  std::atomic<bool> through{false};
  std::thread caller([&] {
    backlog.acquire();
    through = true;
  });
  // Polls for up to 30 seconds until the caller counts as waiting, so the releases below happen
  // while it is blocked.
  for (int i = 0; i < 3000 && backlog.waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(backlog.waiting(), 1);
  // One slot free is not enough: the caller is not woken until the backlog falls to two.
  backlog.release();
  EXPECT_EQ(backlog.wakeUps(), 0);
  EXPECT_FALSE(through);
  EXPECT_EQ(backlog.waiting(), 1);
  backlog.release();
  EXPECT_EQ(backlog.wakeUps(), 1);
  caller.join();
  EXPECT_TRUE(through);
  // Two released, one taken again by the caller: one slot left.
  EXPECT_TRUE(backlog.tryAcquire());
  EXPECT_FALSE(backlog.tryAcquire());
}

TEST(LGLogBacklogTest, EveryHeldCallerGoesOnWhenSlotsComeBackTogether) {
  LGLogBacklog backlog(4, 2);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(backlog.tryAcquire());
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) callers.emplace_back([&] { backlog.acquire(); });
  // All four come back in one release, so both waiters wake; they take two, which leaves two free.
  backlog.release(4);
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(backlog.tryAcquire());
  EXPECT_TRUE(backlog.tryAcquire());
  EXPECT_FALSE(backlog.tryAcquire());
}

}  // namespace
