// The pool in a process confined to one processor: one polling worker at most, so whether the
// reactor thread watches the descriptors depends on that worker's watch alone.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "Descriptors.h"
#include "HiddenGate.h"
#include "Probe.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Reactor.h"
#include "platform/dispatch/Semaphore.h"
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

// --- A poll's batch, run by the only poller in two passes --------------------------------------

// A resumed read source whose handler takes one byte, then calls `then`.
std::shared_ptr<Source> resumedByteReader(int fd, const std::shared_ptr<Queue>& queue,
                                          std::function<void()> then) {
  auto source = byteReader(fd, queue, std::move(then));
  source->resume();
  return source;
}

// Puts the events of several pipes into one poll of the only poller: a byte goes into each, in
// the order given, from a handler that poller runs, while it keeps its watch on the descriptors
// (nobody else polls meanwhile), so their edges all wait for its next poll. Should the watchdog
// hand the watch to the reactor thread first (a handler slower than its period), the events
// come in more than one poll: what the tests check holds then too, only not for one batch.
class OnePoll {
 public:
  OnePoll() : queue_(Queue::serial("one-poll-starter")) {
    source_ = resumedByteReader(starter_.read, queue_, [this] {
      for (int fd : targets_) writeAll(fd, "x");
    });
  }
  ~OnePoll() {
    source_->cancel();
    queue_->sync([] {});
  }
  // Once the only poller is polling, with nothing left to run.
  void fill(std::vector<int> writeEnds) {
    queue_->sync([&] { targets_ = std::move(writeEnds); });
    // A worker takes the poller role when it next runs out of work.
    Queue::global()->async([] {});
    ASSERT_TRUE(RunLoop::main()->runUntilWatching(
        [] { return Reactor::shared().workerPolls() && WorkerPool::shared().jobsInFlight() == 0; },
        kPatience));
    writeAll(starter_.write, "s");
  }

 private:
  Pipe starter_;
  std::shared_ptr<Queue> queue_;
  std::vector<int> targets_;  // the starter queue's
  std::shared_ptr<Source> source_;
};

// Work queued on one queue by the handlers of one poll (the queue's own two sources', and other
// queues') and by that work itself runs in the order it was queued, and none is lost: a queue
// held between the batch's passes runs what its delivery queued, then what was queued on it
// meanwhile, and its second delivery after both. Tickets are taken on the poller's thread, where
// all of it is queued, right before each `async`.
TEST(OneProcessorTest, WorkAPollsHandlersQueueRunsInTheOrderItWasQueued) {
  ASSERT_TRUE(kConfined);
  Pipe a1, a2, b, c;
  auto held = Queue::serial("one-poll-held");
  auto other = Queue::serial("one-poll-other");
  auto third = Queue::serial("one-poll-third");
  std::atomic<int> nextTicket{0};
  std::vector<int> ran;  // the held queue's
  Probe done;
  // Queues on the held queue a step that records its ticket and queues one more that does.
  auto queueSteps = [&] {
    const int ticket = nextTicket++;
    held->async([&, ticket] {
      ran.push_back(ticket);
      const int next = nextTicket++;
      held->async([&, next] {
        ran.push_back(next);
        done.tick();
      });
    });
  };
  auto first = resumedByteReader(a1.read, held, queueSteps);
  auto second = resumedByteReader(a2.read, held, queueSteps);
  auto fromOther = resumedByteReader(b.read, other, queueSteps);
  auto fromThird = resumedByteReader(c.read, third, queueSteps);
  OnePoll poll;
  constexpr int kRounds = 40;
  for (int round = 1; round <= kRounds; ++round) {
    // The held queue's sources first and last, so the batch holds it before the others queue.
    poll.fill({a1.write, b.write, c.write, a2.write});
    ASSERT_TRUE(done.waitCount(4u * static_cast<std::size_t>(round))) << "round " << round;
  }
  held->sync([&] {
    EXPECT_EQ(ran.size(), 8u * kRounds);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()))
        << "work ran out of the order it was queued";
  });
  for (auto* source : {&first, &second, &fromOther, &fromThird}) (*source)->cancel();
  for (auto* queue : {&held, &other, &third}) (*queue)->sync([] {});
}

// A handler that waits for the handler of an event later in the same poll gets it: what the
// poller has not started goes to other workers once the handler blocks where the pool sees it,
// or, blocked where it cannot, once the watchdog finds the batch stalled for a period.
class BlockingHandlerTest : public ::testing::TestWithParam<bool> {};

TEST_P(BlockingHandlerTest, AHandlerWaitingForALaterEventOfItsPollGetsIt) {
  ASSERT_TRUE(kConfined);
  const bool seen = GetParam();
  Pipe waiting, signalling;
  auto waitingQueue = Queue::serial("one-poll-waiting");
  auto signallingQueue = Queue::serial("one-poll-signalling");
  Semaphore semaphore;
  HiddenGate gate;
  Probe waited;
  std::atomic<bool> got{false};
  auto waiter = resumedByteReader(waiting.read, waitingQueue, [&] {
    got = seen ? semaphore.wait(std::chrono::seconds(10)) : gate.wait(std::chrono::seconds(10));
    waited.tick();
  });
  auto signaller = resumedByteReader(signalling.read, signallingQueue, [&] {
    if (seen) {
      semaphore.signal();
    } else {
      gate.open();
    }
  });
  OnePoll poll;
  poll.fill({waiting.write, signalling.write});
  ASSERT_TRUE(waited.waitCount(1));
  EXPECT_TRUE(got) << "the later event's handler waited for the blocked one";
  waiter->cancel();
  signaller->cancel();
  waitingQueue->sync([] {});
  signallingQueue->sync([] {});
}

INSTANTIATE_TEST_SUITE_P(SeenOrNot, BlockingHandlerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Seen" : "Unseen"; });

// A handler that suspends its queue and queues work there: the work waits for the resume, though
// the poller holds the queue with that work until its second pass.
TEST(OneProcessorTest, WorkAHandlerQueuesOnItsSuspendedQueueWaitsForTheResume) {
  ASSERT_TRUE(kConfined);
  Pipe suspending, other;
  auto queue = Queue::serial("one-poll-suspended");
  auto otherQueue = Queue::serial("one-poll-unsuspended");
  Probe handled, followed, otherRan;
  auto suspender = resumedByteReader(suspending.read, queue, [&] {
    queue->suspend();
    queue->async([&] { followed.tick(); });
    handled.tick();
  });
  auto bystander = resumedByteReader(other.read, otherQueue, [&] { otherRan.tick(); });
  OnePoll poll;
  poll.fill({suspending.write, other.write});
  ASSERT_TRUE(handled.waitCount(1));
  ASSERT_TRUE(otherRan.waitCount(1));
  ASSERT_TRUE(RunLoop::main()->runUntilWatching(
      [] { return WorkerPool::shared().jobsInFlight() == 0; }, kPatience));
  EXPECT_EQ(followed.count(), 0u) << "work ran on a suspended queue";
  queue->resume();
  EXPECT_TRUE(followed.waitCount(1));
  suspender->cancel();
  bystander->cancel();
  queue->sync([] {});
  otherQueue->sync([] {});
}

}  // namespace
