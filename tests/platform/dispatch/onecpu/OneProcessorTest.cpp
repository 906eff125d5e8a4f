// The pool in a process confined to one processor: one polling worker at most, so whether the
// reactor thread watches the descriptors depends on that worker's watch alone.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "Descriptors.h"
#include "Probe.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/Source.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using namespace platform::dispatch;
using namespace dispatchtest;

namespace {

// Before main, so before the pool is made: the pool and every thread it starts see one processor.
const bool kConfined = [] {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}();

// The only poller runs a handler that blocks where the pool sees it: its watch goes back to the
// reactor thread at once, not when the watchdog finds it stayed away, so the descriptors' other
// events are not left unwatched meanwhile.
TEST(OneProcessorTest, AHandlerBlockingOnTheOnlyPollerGivesItsWatchBackAtOnce) {
  ASSERT_TRUE(kConfined);
  Pipe pipe;
  auto queue = Queue::serial("one-processor-blocking");
  Probe checked;
  std::atomic<bool> reactorWatched{false};
  auto reader = Source::makeRead(pipe.read, queue);
  reader->setEventHandler([&] {
    char c;
    [[maybe_unused]] auto n = ::read(pipe.read, &c, 1);
    WorkerPool::BlockingScope blocking;
    reactorWatched = !Reactor::shared().workerPolls();
    checked.tick();
  });
  reader->resume();
  // The pool's one thread takes the poller role once it runs out of work.
  Queue::global()->async([] {});
  ASSERT_TRUE(RunLoop::main()->runUntilWatching(
      [] { return Reactor::shared().workerPolls() && WorkerPool::shared().jobsInFlight() == 0; },
      kPatience));
  writeAll(pipe.write, "a");
  ASSERT_TRUE(checked.waitCount(1));
  EXPECT_TRUE(reactorWatched) << "the blocked poller kept its watch";
  reader->cancel();
  queue->sync([] {});
}

}  // namespace
