// The pool: its count of jobs in flight (a job counts from its submission until it has run, also
// while it blocks), work handed to an idle pool woken for at once rather than found by the
// watchdog, and a watchdog that starts no reactor in a process that watches no descriptor.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HiddenGate.h"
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
    release.wait(dispatchtest::kPatience);  // bounded: a lost signal must not hang the test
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

// Holds the watchdog off for as long as it lives: its period far beyond any wait of the test, so
// work that nobody woke a worker for stays where it is instead of starting a period later.
class WatchdogHeldOff {
 public:
  WatchdogHeldOff() : previous_(WorkerPool::shared().setWatchdogPeriod(std::chrono::hours(1))) {}
  ~WatchdogHeldOff() { WorkerPool::shared().setWatchdogPeriod(previous_); }
  WatchdogHeldOff(const WatchdogHeldOff&) = delete;
  WatchdogHeldOff& operator=(const WatchdogHeldOff&) = delete;

 private:
  const std::chrono::milliseconds previous_;
};

// Well under the ten seconds after which a sleeping worker looks for work by itself; a wake-up
// takes microseconds, so load never reaches it.
constexpr auto kWoken = std::chrono::seconds(5);

// Work handed to a pool whose workers all sleep wakes one for it: each way work reaches the pool
// must start it with the watchdog held off, where a forgotten wake-up leaves it waiting (with the
// watchdog on, it would start a period later and every other test would pass).
TEST(WorkerPoolTest, WorkHandedToAnIdlePoolWakesAWorkerWithoutTheWatchdog) {
  using Arrive = std::function<void()>;
  struct Way {
    std::string name;
    std::function<void(Arrive)> handOver;
  };
  auto serial = Queue::serial("worker-pool-idle-serial");
  auto holder = Queue::serial("worker-pool-idle-holder");
  auto fannedOut = Queue::serial("worker-pool-idle-fanned-out");
  const Way ways[] = {
      {"a serial queue's work from outside the pool",
       [&](Arrive arrive) { serial->async(std::move(arrive)); }},
      {"a global queue's work from outside the pool",
       [](Arrive arrive) { Queue::global()->async(std::move(arrive)); }},
      // The first hand-off of a job is left to its own worker; this one holds that worker where
      // the pool cannot see, so the second must wake (or add) another.
      {"the second of two hand-offs one job makes",
       [&](Arrive arrive) {
         Queue::global()->async([&, arrive] {
           auto gate = std::make_shared<dispatchtest::HiddenGate>();
           holder->async([gate] { gate->wait(kWoken + kWoken); });
           fannedOut->async([gate, arrive] {
             arrive();
             gate->open();
           });
         });
       }},
  };
  WatchdogHeldOff heldOff;
  auto& pool = WorkerPool::shared();
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // At least one worker, and every one asleep when the work comes.
    dispatchtest::Probe warmed;
    Queue::global()->async([&] { warmed.tick(); });
    ASSERT_TRUE(warmed.waitCount(1));
    ASSERT_TRUE(platform::RunLoop::main()->runUntilWatching(
        [&] { return pool.everyWorkerAsleep(); }, dispatchtest::kPatience));
    dispatchtest::Probe arrived;
    way.handOver([&] { arrived.tick(); });
    EXPECT_TRUE(arrived.waitCountFor(1, kWoken)) << "no worker was woken for the work";
    // Late work still runs before what it refers to goes: the watchdog's next period finds it.
    pool.setWatchdogPeriod(std::chrono::milliseconds(20));
    ASSERT_TRUE(arrived.waitCount(1));
    pool.setWatchdogPeriod(std::chrono::hours(1));
    holder->sync([] {});
    fannedOut->sync([] {});
  }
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
