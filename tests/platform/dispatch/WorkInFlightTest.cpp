// The one count of work in flight that the scripted road moves its clock by: work handed on (a
// job that queues an operation, an operation that queues a job) is counted before the work that
// hands it on ends, so the count never falls to nothing in between.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Probe.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/WorkInFlight.h"

namespace {

using platform::OperationQueue;
using platform::RunLoop;
using platform::WorkInFlight;
using platform::dispatch::Queue;
using platform::dispatch::Semaphore;
using platform::dispatch::WorkerPool;

bool countReaches(std::size_t wanted) {
  return RunLoop::main()->runUntilWatching([&] { return WorkInFlight::count() == wanted; },
                                           dispatchtest::kPatience);
}

// Starts work that hands other work on, then ticks `queued` and waits for `endFirst`; the work
// handed on waits for `endSecond`.
using HandOff =
    std::function<void(dispatchtest::Probe& queued, Semaphore& endFirst, Semaphore& endSecond)>;

TEST(WorkInFlightTest, WorkHandedOnCountsFromBeforeTheWorkThatHandsItOnEnds) {
  auto operations = OperationQueue::create("work-in-flight-test");
  const std::vector<std::pair<std::string, HandOff>> cases = {
      {"a job queues an operation (the request engine's hop before its request)",
       [&](dispatchtest::Probe& queued, Semaphore& endFirst, Semaphore& endSecond) {
         Queue::global()->async([&] {
           operations->addOperation([&] { endSecond.wait(); });
           queued.tick();
           endFirst.wait();
         });
       }},
      {"an operation queues a job (an answer handed on to be decoded)",
       [&](dispatchtest::Probe& queued, Semaphore& endFirst, Semaphore& endSecond) {
         operations->addOperation([&] {
           Queue::global()->async([&] { endSecond.wait(); });
           queued.tick();
           endFirst.wait();
         });
       }},
  };
  for (const auto& [name, handOff] : cases) {
    SCOPED_TRACE(name);
    // A job an earlier test started may still be ending (its worker letting go of what the job
    // held): counted now and gone by the end, it would throw both counts off.
    ASSERT_TRUE(RunLoop::main()->runUntilWatching(
        [] { return WorkerPool::shared().jobsInFlight() == 0; }, dispatchtest::kPatience));
    const std::size_t before = WorkInFlight::count();
    dispatchtest::Probe queued;
    Semaphore endFirst, endSecond;
    handOff(queued, endFirst, endSecond);
    EXPECT_TRUE(queued.waitCount(1));
    EXPECT_EQ(WorkInFlight::count(), before + 2) << "the work and the work it handed on";
    endFirst.signal();
    EXPECT_TRUE(countReaches(before + 1)) << "the first ended, what it handed on goes on";
    endSecond.signal();
    EXPECT_TRUE(countReaches(before)) << "both ended";
  }
}

}  // namespace
