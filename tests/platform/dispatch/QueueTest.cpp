/*
 * Checks the dispatch queues end to end: serial queues run work one item at a time in FIFO order,
 * sync runs on the caller behind earlier asyncs, the current queue, label and specifics follow
 * async and nested sync, and nested syncs that would deadlock fail an assertion instead of
 * hanging. Further tests check that many serial queues share a few pool threads, that the pool
 * grows when every worker blocks, that suspension is counted, and that main-queue work runs on the
 * main run loop in posting order. Probe collects values and waits with patience on the test
 * thread. sharedA and sharedB outlive single tests, so a failure in one case can show in a later
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Probe.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;
using namespace platform::dispatch;
using dispatchtest::kPatience;
using dispatchtest::Probe;

namespace {

// Runs `work` on a plain thread of its own (not the main thread, not a worker).
void onPlainThread(const std::function<void()>& work) { std::thread(work).join(); }

}  // namespace

TEST(QueueTest, SerialQueueRunsWorkInFifoOrderOneAtATime) {
  auto q = Queue::serial("fifo");
  Probe probe;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  constexpr int kItems = 5000;
  for (int i = 0; i < kItems; ++i) {
    // The running counter detects overlap: fetch_add returns the count before this item entered,
    // so a nonzero value means another item was still inside.
    q->async([&, i] {
      if (running.fetch_add(1) != 0) overlapped = true;
      running.fetch_sub(1);
      probe.add(i);
    });
  }
  ASSERT_TRUE(probe.waitValues(kItems));
  auto values = probe.values();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(values[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(QueueTest, SyncRunsInlineBehindEarlierAsyncs) {
  auto q = Queue::serial("inline");
  // A plain thread is on no queue, so the thread id the sync work sees can only be the caller's
  // own.
  onPlainThread([&] {
    Probe probe;
    for (int i = 0; i < 200; ++i) q->async([&probe, i] { probe.add(i); });
    std::thread::id ranOn;
    std::size_t seenBefore = 0;
    q->sync([&] {
      ranOn = std::this_thread::get_id();
      seenBefore = probe.values().size();
    });
    // Sync ran the work on the calling thread, and by then all 200 earlier asyncs on the queue had
    // already run (seenBefore is 200).
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(seenBefore, 200u);
    EXPECT_EQ(q->syncValue([] { return 42; }), 42);
  });
}

TEST(QueueTest, SyncFromManyThreadsIsMutuallyExclusive) {
  auto q = Queue::serial("exclusive");
  long counter = 0;  // guarded only by the queue: TSAN reports any overlap
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        q->sync([&] { ++counter; });
        // Each of the 8 threads adds 500 sync and 500 async increments, so the queue must end at 8
        // * 500 * 2 = 8000.
        q->async([&] { ++counter; });
      }
    });
  }
  for (auto& t : threads) t.join();
  // syncValue is queued behind every async above, so it reads the counter only after all of them
  // ran.
  EXPECT_EQ(q->syncValue([&] { return counter; }), 8 * 500 * 2);
}

// Every pool worker may be blocked in a `sync` on one serial queue while more such calls wait
// behind them on the global queue: the queue must pass itself from one caller to the next
// without needing a free worker.
TEST(QueueTest, ManyGlobalTasksSyncingOnOneSerialQueueAllFinish) {
  // The pool grows to its cap here; a child process keeps those threads away from other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process; it passes only when it exits with code 0, meaning the
  // semaphore was signalled within 100 seconds, and its stderr matches the count line.
  EXPECT_EXIT(
      {
        auto serial = Queue::serial("contended");
        constexpr int kTasks = 2000;
        std::atomic<int> done{0};
        Semaphore finished(0);
        for (int i = 0; i < kTasks; ++i) {
          // Each task holds a worker inside sync on the same serial queue until the queue reaches
          // it.
          Queue::global()->async([&] {
            serial->sync([] {});
            // Only the task that brings done to 2000 signals, so the semaphore gets exactly one
            // unit.
            if (++done == kTasks) finished.signal();
          });
        }
        // Hundreds of threads hand the queue along one at a time; under ThreadSanitizer on a busy
        // machine that takes tens of seconds. A starved queue never finishes, so a long limit
        // costs nothing when the queue works.
        bool ok = finished.wait(std::chrono::seconds(100));
        std::fprintf(stderr, "%d of %d finished\n", done.load(), kTasks);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "2000 of 2000 finished");
}

struct IdentityCase {
  const char* name;
  std::function<std::shared_ptr<Queue>()> make;
};
// Makes gtest print the case's name for a failing parameter rather than its raw bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class QueueIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(QueueIdentityTest, CurrentQueueLabelAndSpecificsInsideAsyncAndSync) {
  // Only the address of key is used, as the lookup key for the queue-specific value.
  static int key;
  int value = 7;
  auto q = GetParam().make();
  q->setSpecific(&key, &value);
  struct Seen {
    std::shared_ptr<Queue> queue;
    std::string label;
    void* specific = nullptr;
  };
  // Captures the queue, label and specific as seen from inside the running work.
  auto look = [] {
    return Seen{Queue::current(), Queue::currentLabel(), Queue::getCurrentSpecific(&key)};
  };
  Seen inAsync;
  Probe done;
  q->async([&] {
    inAsync = look();
    done.tick();
  });
  ASSERT_TRUE(done.waitCount(1));
  EXPECT_EQ(inAsync.queue, q);
  EXPECT_EQ(inAsync.label, q->label());
  EXPECT_EQ(inAsync.specific, &value);

  // A plain thread has no current queue before or after the sync; sync makes q current only while
  // its work runs.
  onPlainThread([&] {
    EXPECT_EQ(Queue::current(), nullptr);
    Seen inSync;
    q->sync([&] { inSync = look(); });
    EXPECT_EQ(inSync.queue, q);
    EXPECT_EQ(inSync.specific, &value);
    EXPECT_EQ(Queue::current(), nullptr);
    EXPECT_EQ(Queue::getCurrentSpecific(&key), nullptr);
  });

  // Setting the specific to nullptr clears it, as getSpecific then shows.
  q->setSpecific(&key, nullptr);
  EXPECT_EQ(q->getSpecific(&key), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QueueIdentityTest,
    testing::Values(IdentityCase{"serial", [] { return Queue::serial("id.serial"); }},
                    IdentityCase{"concurrent", [] { return Queue::concurrent("id.concurrent"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// With syncs nested, the innermost queue is current; once it returns, the outer queue and its
// specific are current again, giving inner then outer in both vectors.
TEST(QueueTest, InnermostSyncIsTheCurrentQueue) {
  static int key;
  int a = 1, b = 2;
  auto qa = Queue::serial("outer");
  auto qb = Queue::serial("inner");
  qa->setSpecific(&key, &a);
  qb->setSpecific(&key, &b);
  std::vector<void*> specifics;
  std::vector<std::string> labels;
  qa->sync([&] {
    qb->sync([&] {
      labels.push_back(Queue::currentLabel());
      specifics.push_back(Queue::getCurrentSpecific(&key));
    });
    labels.push_back(Queue::currentLabel());
    specifics.push_back(Queue::getCurrentSpecific(&key));
  });
  EXPECT_EQ(labels, (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(specifics, (std::vector<void*>{&b, &a}));
}

// The main thread counts as being on the main queue whenever no sync has made another queue
// current.
TEST(QueueTest, MainThreadOutsideOtherQueuesIsOnTheMainQueue) {
  ASSERT_TRUE(RunLoop::isMainThread());
  EXPECT_EQ(Queue::current(), Queue::main());
  EXPECT_EQ(Queue::main()->kind(), Queue::Kind::Main);
  auto q = Queue::serial("on-main");
  q->sync([&] { EXPECT_EQ(Queue::current(), q); });
  EXPECT_EQ(Queue::current(), Queue::main());
}

struct NestedCase {
  const char* name;
  std::function<void()> run;  // must fail the assertion
};
void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.name; }

class NestedSyncTest : public testing::TestWithParam<NestedCase> {};

TEST_P(NestedSyncTest, FailsAnAssertionInsteadOfHanging) {
  EXPECT_THROW(GetParam().run(), AssertionFailure);
}

// Function-local statics, so the nested cases and QueuesStayUsableAfterAFailedNestedSync all use
// the same two queues.
std::shared_ptr<Queue> sharedA() {
  static auto q = Queue::serial("nested.a");
  return q;
}
std::shared_ptr<Queue> sharedB() {
  static auto q = Queue::serial("nested.b");
  return q;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NestedSyncTest,
    testing::Values(
        NestedCase{"SameQueue", [] { sharedA()->sync([] { sharedA()->sync([] {}); }); }},
        NestedCase{
            "ThroughAnotherQueue",
            [] { sharedA()->sync([] { sharedB()->sync([] { sharedA()->sync([] {}); }); }); }},
        NestedCase{"FromAsyncWork",
                   [] {
                     // The assertion fires on a worker, so it is caught there and rethrown on the
                     // test thread, where EXPECT_THROW can see it.
                     std::exception_ptr failure;
                     Probe done;
                     sharedA()->async([&] {
                       try {
                         sharedA()->sync([] {});
                       } catch (...) {
                         failure = std::current_exception();
                       }
                       done.tick();
                     });
                     // Should this wait run out, failure is still empty and nothing is thrown, so
                     // EXPECT_THROW fails rather than the test hanging.
                     done.waitCount(1);
                     if (failure) std::rethrow_exception(failure);
                   }},
        NestedCase{"MainQueueFromMainThread", [] { Queue::main()->sync([] {}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// After the assertion unwinds through both outer syncs, each queue must accept sync and async work
// again.
TEST(QueueTest, QueuesStayUsableAfterAFailedNestedSync) {
  EXPECT_THROW(sharedA()->sync([] { sharedB()->sync([] { sharedA()->sync([] {}); }); }),
               AssertionFailure);
  EXPECT_EQ(sharedA()->syncValue([] { return 1; }), 1);
  EXPECT_EQ(sharedB()->syncValue([] { return 2; }), 2);
  Probe probe;
  sharedA()->async([&] { probe.tick(); });
  EXPECT_TRUE(probe.waitCount(1));
}

// 5000 queues with 3 items each make 15000 items; the distinct threads that ran them must number
// under 5000 / 20 = 250.
TEST(QueueTest, ThousandsOfSerialQueuesShareAFewThreads) {
  constexpr std::size_t kQueues = 5000;
  std::vector<std::shared_ptr<Queue>> queues;
  Probe probe;
  for (std::size_t i = 0; i < kQueues; ++i) queues.push_back(Queue::serial());
  for (auto& q : queues) {
    for (int j = 0; j < 3; ++j) q->async([&] { probe.noteThread(); });
  }
  ASSERT_TRUE(probe.waitCount(3 * kQueues));
  EXPECT_LT(probe.threadCount(), kQueues / 20);
}

struct BlockingCase {
  const char* name;
  bool visibleToPool;  // a dispatch semaphore, or a wait the pool cannot see
};
void PrintTo(const BlockingCase& c, std::ostream* os) { *os << c.name; }

class PoolGrowthTest : public testing::TestWithParam<BlockingCase> {};

// Every task but the last blocks until the last one runs; more tasks than the pool's base count
// can only finish if the pool grows.
TEST_P(PoolGrowthTest, PoolGrowsWhenEveryWorkerBlocks) {
  // On a machine with 8 hardware threads this gives 2 * 8 = 16 blockers, and the loop below queues
  // 17 tasks.
  const int blockers = static_cast<int>(2 * std::max(4u, std::thread::hardware_concurrency()));
  Semaphore semaphore;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> started{0};
  Probe finished;
  auto q = Queue::concurrent("blockers");
  for (int i = 0; i <= blockers; ++i) {
    q->async([&] {
      // fetch_add returns the prior count, so only the task that starts after all blockers
      // releases them: one semaphore unit per blocker, and released set under the mutex so the
      // condition waits see it.
      if (started.fetch_add(1) == blockers) {
        for (int j = 0; j < blockers; ++j) semaphore.signal();
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
      } else if (GetParam().visibleToPool) {
        // The semaphore wait is one the pool sees; the branch below blocks on a plain condition
        // variable it cannot see.
        semaphore.wait(std::chrono::duration_cast<Duration>(kPatience));
      } else {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kPatience, [&] { return released; });
      }
      finished.tick();
    });
  }
  ASSERT_TRUE(finished.waitCount(blockers + 1));
  std::lock_guard<std::mutex> g(m);
  // The flag shows that the releasing task itself ran.
  EXPECT_TRUE(released);
}

INSTANTIATE_TEST_SUITE_P(Waits, PoolGrowthTest,
                         testing::Values(BlockingCase{"Semaphore", true},
                                         BlockingCase{"UnseenWait", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ParallelTest : public testing::TestWithParam<IdentityCase> {};

// Four pieces of work that each wait for all four to have started: only parallel running lets
// them meet.
TEST_P(ParallelTest, ConcurrentQueuesRunWorkInParallel) {
  // Each party bumps arrived under one mutex, wakes the others, then waits up to kPatience for all
  // four; only a party that saw all four ticks, so four ticks need four items running at once.
  auto q = GetParam().make();
  constexpr int kParties = 4;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  Probe met;
  for (int i = 0; i < kParties; ++i) {
    q->async([&] {
      bool together;
      {
        std::unique_lock<std::mutex> lock(m);
        ++arrived;
        cv.notify_all();
        together = cv.wait_for(lock, kPatience, [&] { return arrived == kParties; });
      }
      if (together) met.tick();
    });
  }
  ASSERT_TRUE(met.waitCount(kParties));
}

INSTANTIATE_TEST_SUITE_P(
    Queues, ParallelTest,
    testing::Values(IdentityCase{"concurrent", [] { return Queue::concurrent("parallel"); }},
                    IdentityCase{"high", [] { return Queue::global(Priority::High); }},
                    IdentityCase{"default", [] { return Queue::global(); }},
                    IdentityCase{"low", [] { return Queue::global(Priority::Low); }},
                    IdentityCase{"background", [] { return Queue::global(Priority::Background); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two suspends need two resumes; the items queued meanwhile then run in their queued order.
TEST(QueueTest, SuspendIsCountedAndHoldsBackWork) {
  auto q = Queue::serial("suspended");
  Probe probe;
  q->suspend();
  q->suspend();
  for (int i = 0; i < 10; ++i) q->async([&probe, i] { probe.add(i); });
  q->resume();
  // Still suspended once: a barrier through another queue proves time for the work to run.
  Queue::serial()->sync([] {});
  EXPECT_TRUE(probe.values().empty());
  q->resume();
  ASSERT_TRUE(probe.waitValues(10));
  EXPECT_EQ(probe.values(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // A third resume, with no suspension left to undo, fails an assertion.
  EXPECT_THROW(q->resume(), AssertionFailure);
}

// The suspend made inside the first item holds back the second, though the second was already
// queued.
TEST(QueueTest, SuspendFromInsideWorkStopsTheNextItem) {
  auto q = Queue::serial("self-suspending");
  Probe probe;
  q->async([&] {
    q->suspend();
    probe.add(1);
  });
  q->async([&] { probe.add(2); });
  ASSERT_TRUE(probe.waitValues(1));
  EXPECT_EQ(probe.values(), std::vector<int>{1});
  q->resume();
  ASSERT_TRUE(probe.waitValues(2));
  EXPECT_EQ(probe.values(), (std::vector<int>{1, 2}));
}

// The drainer takes work in batches; a suspension from inside one still stops the very next
// item, wherever it falls in a batch, and the rest keeps its order after resume.
TEST(QueueTest, SuspendInTheMiddleOfALongBacklogStopsTheNextItem) {
  // Item 100 suspends and then adds itself, so the first resume yields items 0 to 100 (101
  // values); the next yields 101 to 171 (172 in all); the last yields the rest, up to 300.
  auto q = Queue::serial("long-backlog");
  Probe probe;
  constexpr int kItems = 300;
  q->suspend();
  for (int i = 0; i < kItems; ++i) {
    q->async([&, i] {
      if (i == 100 || i == 171) q->suspend();
      probe.add(i);
    });
  }
  q->resume();
  ASSERT_TRUE(probe.waitValues(101));
  Queue::serial()->sync([] {});  // time for a wrongly run item to show
  EXPECT_EQ(probe.values().size(), 101u);
  q->resume();
  ASSERT_TRUE(probe.waitValues(172));
  Queue::serial()->sync([] {});
  EXPECT_EQ(probe.values().size(), 172u);
  q->resume();
  ASSERT_TRUE(probe.waitValues(kItems));
  auto values = probe.values();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(values[i], i);
}

TEST(QueueTest, SyncOntoASuspendedQueueWaitsForResume) {
  auto q = Queue::serial("sync-suspended");
  q->suspend();
  std::atomic<bool> ran{false};
  // The caller blocks in sync while the queue is suspended; the join comes only after the resume
  // lets its work run.
  std::thread caller([&] { q->sync([&] { ran = true; }); });
  EXPECT_FALSE(ran);
  q->resume();
  caller.join();
  EXPECT_TRUE(ran);
}

// Items posted from a plain thread run only while runUntil turns the main run loop; onMain and
// current are written on the main thread alone.
TEST(QueueTest, MainQueueWorkRunsOnTheMainRunLoopInOrder) {
  Probe probe;
  std::vector<bool> onMain;
  std::vector<std::shared_ptr<Queue>> current;
  onPlainThread([&] {
    for (int i = 0; i < 100; ++i) {
      Queue::main()->async([&, i] {
        onMain.push_back(RunLoop::isMainThread());
        current.push_back(Queue::current());
        probe.add(i);
      });
    }
  });
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return probe.values().size() == 100; }));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(probe.values()[i], i);
    EXPECT_TRUE(onMain[i]);
    EXPECT_EQ(current[i], Queue::main());
  }
}

// The main thread turns its run loop here, which lets the other thread's sync onto the main queue
// run and return.
TEST(QueueTest, SyncOntoMainQueueFromAnotherThreadRunsOnTheMainThread) {
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  int value = 0;
  std::thread caller([&] {
    value = Queue::main()->syncValue([&] {
      ranOnMain = RunLoop::isMainThread();
      return 5;
    });
    done = true;
  });
  ASSERT_TRUE(RunLoop::main()->runUntilWatching([&] { return done.load(); }));
  caller.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(value, 5);
}

TEST(QueueTest, MainQueueSuspendHoldsBackWorkUntilResume) {
  Probe probe;
  Queue::main()->suspend();
  Queue::main()->async([&] { probe.add(1); });
  // Work posted to the run loop directly passes the held work.
  bool marker = false;
  // perform posts to the run loop directly, bypassing the suspended main queue, so marker is set
  // while item 1 stays held.
  RunLoop::main()->perform([&] { marker = true; });
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return marker; }));
  EXPECT_TRUE(probe.values().empty());
  Queue::main()->resume();
  Queue::main()->async([&] { probe.add(2); });
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return probe.values().size() == 2; }));
  EXPECT_EQ(probe.values(), (std::vector<int>{1, 2}));
}

// Main-queue work and work posted to the main run loop directly run in the order they were
// posted, also across posting threads that hand over to each other.
TEST(QueueTest, MainQueueWorkKeepsItsPlaceAmongTheRunLoopsOtherWork) {
  // Each round posts i to the main queue, i + 1 to the run loop, and i + 2 from a nested thread
  // that is joined before the next round; 100 rounds give 300 values, which must come out as 0 to
  // 299.
  std::vector<int> order;  // main thread only
  onPlainThread([&] {
    for (int i = 0; i < 300; i += 3) {
      Queue::main()->async([&, i] { order.push_back(i); });
      RunLoop::main()->perform([&, i] { order.push_back(i + 1); });
      onPlainThread([&, i] { Queue::main()->async([&, i] { order.push_back(i + 2); }); });
    }
  });
  ASSERT_TRUE(RunLoop::main()->runUntil([&] { return order.size() == 300; }));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(order[i], i);
}

TEST(QueueTest, OnceRunsOnceAcrossThreads) {
  OnceFlag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  // All eight threads call once on one flag; whichever order they race in, the work must run a
  // single time.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}
