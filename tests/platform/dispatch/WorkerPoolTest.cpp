// The pool: its count of jobs in flight (a job counts from its submission until it has run, also
// while it blocks), and a watchdog that starts no reactor in a process that watches no descriptor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Probe.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"

namespace {

using platform::dispatch::Queue;
using platform::dispatch::Semaphore;
using platform::dispatch::WorkerPool;

// How many of this process's descriptors are poll sets (the reactor's, once it has started).
int pollSetsOpen() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[64] = {};
    ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == "anon_inode:[eventpoll]")
      ++count;
  }
  return count;
}

TEST(WorkerPoolTest, AJobCountsInFlightUntilItHasRun) {
  auto& pool = WorkerPool::shared();
  dispatchtest::Probe started, done;
  Semaphore release;
  // A serial queue hands the pool one job at a time: the second waits on the queue, not in the
  // pool, while the first blocks on a worker.
  auto queue = Queue::serial("worker-pool-test");
  queue->async([&] {
    started.tick();
    release.wait();
  });
  queue->async([&] { done.tick(); });
  ASSERT_TRUE(started.waitCount(1));
  EXPECT_GE(pool.jobsInFlight(), 1u) << "a job blocked on its worker is in flight";

  release.signal();
  ASSERT_TRUE(done.waitCount(1));
  // The end of the last job is counted just after it returns.
  EXPECT_TRUE(platform::RunLoop::main()->runUntilWatching([&] { return pool.jobsInFlight() == 0; },
                                                          dispatchtest::kPatience));
}

// Work that keeps the pool busy past the watchdog's period starts no reactor (its poll sets, wake
// descriptors and thread) in a process that watches no descriptor: the watchdog hands watches
// back to a reactor only when it took some.
TEST(WorkerPoolTest, BusyWorkWithNoDescriptorStartsNoReactor) {
  if (pollSetsOpen() > 0) GTEST_SKIP() << "the reactor runs already in this process";
  dispatchtest::Probe done;
  auto queue = Queue::serial("worker-pool-no-reactor");
  for (int i = 0; i < 3; ++i) {
    queue->async([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the watchdog's period
      done.tick();
    });
  }
  ASSERT_TRUE(done.waitCount(3));
  // The watchdog's last period ends at most one period after the last job was taken.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until && pollSetsOpen() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pollSetsOpen(), 0);
}

}  // namespace
