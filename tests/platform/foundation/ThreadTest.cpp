/*
 * Tests of Thread: its name and id on the main and started threads, the 15-byte kernel copy of
 * long names, and threads that own a run loop receiving work and timers and ending on stop,
 * destruction or detach. Each test that posts to a thread's loop goes through `onLoop`,
 * `performAndWaitOn` or `servedPromptly` directly, so the test thread blocks only inside the
 * probe. There it waits for the loop's result, a round trip or the thread's end.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "platform/foundation/Thread.h"
#include "support/WakeProbe.h"

using namespace platform;
using testsupport::servedPromptly;

namespace {

// Bounds how long the timer test keeps polling for a firing that comes after the clock moves.
constexpr auto kPatience = std::chrono::seconds(10);

// Runs `work` on `loop` by `perform` and hands back what it returned. A thread's loop that the
// post does not wake fails the test, or ends it naming the lost wake-up (`servedPromptly`).
template <class F>
auto onLoop(const std::shared_ptr<RunLoop>& loop, F work) {
  // The queued closure holds its own reference to the promise, so it stays valid even if the work
  // runs after onLoop has returned.
  auto promise = std::make_shared<std::promise<decltype(work())>>();
  auto future = promise->get_future();
  EXPECT_TRUE(servedPromptly("work performed on a thread's loop", loop, [&] {
    loop->perform([promise, work] { promise->set_value(work()); });
    future.wait();
  }));
  return future.get();
}

void performAndWaitOn(const std::shared_ptr<RunLoop>& loop, const std::function<void()>& work) {
  EXPECT_TRUE(servedPromptly("performAndWait on a thread's loop", loop,
                             [&] { loop->performAndWait(work); }));
}

std::string kernelNameOfCurrentThread() {
  // Zeroed so the name is terminated even if the call writes nothing; the kernel name takes at
  // most 16 bytes with its terminator.
  char buffer[32] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

TEST(ThreadTest, MainThreadIsNamedMain) {
  EXPECT_TRUE(Thread::isMainThread());
  EXPECT_EQ(Thread::currentName(), "main");
  // On Linux the main thread's kernel id equals the process id, so currentId is checked against
  // getpid().
  EXPECT_EQ(Thread::currentId(), static_cast<long>(getpid()));
}

TEST(ThreadTest, BodyThreadRunsNamedAndEnds) {
  std::string name;
  long id = 0;
  bool main = true;
  auto thread = Thread::start("AnalyticsThread", [&] {
    name = Thread::currentName();
    id = Thread::currentId();
    main = Thread::isMainThread();
  });
  thread->join();
  EXPECT_EQ(thread->name(), "AnalyticsThread");
  // A thread started with a body alone has no run loop.
  EXPECT_EQ(thread->runLoop(), nullptr);
  EXPECT_EQ(name, "AnalyticsThread");
  EXPECT_NE(id, Thread::currentId());
  EXPECT_GT(id, 0);
  EXPECT_FALSE(main);
}

TEST(ThreadTest, LongNamesAreKeptWhileTheKernelGetsAPrefix) {
  struct Case {
    std::string name;
    std::string kernel;
  };
  // The third name keeps its first 15 bytes; the fourth, 18 bytes of 3-byte characters, keeps 15
  // (five characters); the fifth, "ab" plus 15 bytes, keeps 2 + 12 = 14, since one more character
  // would reach 17.
  const Case cases[] = {
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"com.chengheng.service-publishing", "com.chengheng.s"},
      // Three-byte characters: the kernel name stops before a character that would not fit.
      {"\xe5\x88\x86\xe6\x9e\x90\xe7\xba\xbf\xe7\xa8\x8b\xe5\x90\x8d\xe5\xad\x97",
       "\xe5\x88\x86\xe6\x9e\x90\xe7\xba\xbf\xe7\xa8\x8b\xe5\x90\x8d"},
      {"ab\xe5\x88\x86\xe6\x9e\x90\xe7\xba\xbf\xe7\xa8\x8b\xe5\x90\x8d",
       "ab\xe5\x88\x86\xe6\x9e\x90\xe7\xba\xbf\xe7\xa8\x8b"},
  };
  for (const auto& c : cases) {
    std::string ours;
    std::string kernel;
    // The name is set inside a fresh thread so the test thread keeps the name "main".
    Thread::start("unnamed", [&] {
      Thread::setCurrentName(c.name);
      ours = Thread::currentName();
      kernel = kernelNameOfCurrentThread();
    })->join();
    EXPECT_EQ(ours, c.name);
    EXPECT_EQ(kernel, c.kernel) << c.name;
  }
}

TEST(ThreadTest, RunLoopThreadReceivesWork) {
  auto thread = Thread::startWithRunLoop("worker");
  auto loop = thread->runLoop();
  ASSERT_NE(loop, nullptr);
  EXPECT_FALSE(loop->isCurrent());
  EXPECT_EQ(onLoop(loop, [] { return Thread::currentName(); }), "worker");
  EXPECT_EQ(onLoop(loop, [loop] { return RunLoop::current() == loop && loop->isCurrent(); }), true);
  int value = 0;
  performAndWaitOn(loop, [&] { value = 42; });
  EXPECT_EQ(value, 42);
}

TEST(ThreadTest, RunLoopThreadFiresTimersWhenTheManualClockMoves) {
  ScopedManualClock clock;
  auto thread = Thread::startWithRunLoop("timers");
  std::atomic<int> fired{0};
  auto timer = Timer::create(seconds(1), true, [&](Timer&) { ++fired; });
  thread->runLoop()->addTimer(timer);
  // The timer repeats every second, so at half a second nothing is due yet.
  clock->advanceSeconds(0.5);
  // A no-op round trip shows the loop looked at the clock and found nothing due.
  performAndWaitOn(thread->runLoop(), [] {});
  EXPECT_EQ(fired.load(), 0);
  clock->advanceSeconds(0.5);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Firing happens on the loop's thread after the clock moves, so each round trip gives the loop a
  // pass until the count shows it or patience runs out.
  while (fired.load() < 1 && std::chrono::steady_clock::now() < deadline) {
    performAndWaitOn(thread->runLoop(), [] {});
  }
  EXPECT_EQ(fired.load(), 1);
  // The repeating timer's callback refers to the local `fired`, so it is invalidated before the
  // test returns.
  timer->invalidate();
}

TEST(ThreadTest, DestroyingTheThreadStopsItsLoop) {
  auto thread = Thread::startWithRunLoop("short-lived");
  std::weak_ptr<RunLoop> loop = thread->runLoop();
  // Dropping the only handle must stop the loop and end the thread, freeing the loop.
  EXPECT_TRUE(servedPromptly("a thread destroyed", loop, [&] { thread.reset(); }))
      << "destroying the thread did not stop its loop";
  EXPECT_TRUE(loop.expired()) << "the thread ended but its loop lives on";
}

TEST(ThreadTest, StopEndsTheThreadEvenInsideANestedRun) {
  auto thread = Thread::startWithRunLoop("nested");
  auto loop = thread->runLoop();
  std::promise<void> entered;
  auto enteredFuture = entered.get_future();
  std::atomic<bool> nestedReturned{false};
  EXPECT_TRUE(servedPromptly("work performed on a thread's loop", loop, [&] {
    loop->perform([&] {
      entered.set_value();
      RunLoop::current()->runOnce(std::nullopt);  // consumes the stop meant for the thread
      nestedReturned = true;
    });
    enteredFuture.wait();
  }));
  // The first stop is taken by the nested runOnce; the thread must still end once that work item
  // returns.
  EXPECT_TRUE(servedPromptly("a stop of a thread inside a nested run", loop, [&] {
    thread->stop();
    thread->join();
  })) << "the stop did not end the thread";
  EXPECT_TRUE(nestedReturned);
}

TEST(ThreadTest, StopBeforeTheLoopRunsIsNotLost) {
  // The stop may land before the new thread's loop has started running, and must end it all the
  // same.
  auto thread = Thread::startWithRunLoop("quick");
  std::weak_ptr<RunLoop> loop = thread->runLoop();
  EXPECT_TRUE(servedPromptly("a stop before the thread's loop runs", loop, [&] {
    thread->stop();
    thread->join();
    thread.reset();
  })) << "a stop made before the loop ran was lost";
  EXPECT_TRUE(loop.expired());
}

TEST(ThreadTest, DetachedThreadRunsOn) {
  auto thread = Thread::startWithRunLoop("detached");
  auto loop = thread->runLoop();
  // Detached and with its handle dropped, the thread keeps serving work through the loop pointer
  // still held.
  thread->detach();
  thread.reset();
  EXPECT_EQ(onLoop(loop, [] { return Thread::currentName(); }), "detached");
}

}  // namespace
