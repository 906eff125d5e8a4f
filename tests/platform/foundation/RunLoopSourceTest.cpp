/*
 * These tests cover run-loop sources for file descriptors, work posted across threads, and how
 * modes filter sources, posted work and timers. Each test watches one end of a nonblocking Unix
 * socket pair and drives the current thread's loop with runUntil, runFor or runOnce. Sources are
 * created through watch, so TearDown can invalidate every one of them and then run the loop until
 * no work is pending, leaving a clean loop for the next test. The last test uses a manual clock so
 * timer deadlines pass without real waiting.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

using namespace platform;

namespace {

constexpr const char* kOtherMode = "OtherMode";

// A connected pair of stream sockets, closed at the end of the test.
struct SocketPair {
  // Nonblocking sockets let a callback's read return at once when nothing is left, instead of
  // hanging the loop thread.
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) ::close(fd);
  }
  int fds[2] = {-1, -1};
};

class RunLoopSourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Invalidating first stops the sources' callbacks. The loop then runs for up to five seconds
    // until pendingCount reaches zero.
    for (auto& source : sources_) source->invalidate();
    loop_->runUntil([&] { return loop_->pendingCount() == 0; }, seconds(5));
  }
  std::shared_ptr<RunLoopSource> watch(int fd, unsigned interest, RunLoopSource::Callback cb) {
    auto source = RunLoopSource::create(fd, interest, std::move(cb));
    sources_.push_back(source);
    return source;
  }

  // This is the test thread's own loop, so every callback is expected to run on that thread.
  std::shared_ptr<RunLoop> loop_ = RunLoop::current();
  std::vector<std::shared_ptr<RunLoopSource>> sources_;
};

TEST_F(RunLoopSourceTest, ReadableSourceFiresOnTheLoopThreadUntilItLowersItsInterest) {
  SocketPair pair;
  std::string received;
  int calls = 0;
  std::shared_ptr<RunLoopSource> source;
  // source is captured by reference and assigned before addSource, so the callback always sees it
  // set.
  source = watch(pair.fds[0], RunLoopSource::kReadable, [&](unsigned events) {
    EXPECT_TRUE(loop_->isCurrent());
    EXPECT_EQ(events, RunLoopSource::kReadable);
    ++calls;
    char buf[16];
    ssize_t n = ::read(pair.fds[0], buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<std::size_t>(n));
    // Once "ping" has fully arrived, dropping read interest means the later "more" must not call
    // back, even though the data remains unread.
    if (received == "ping") source->disable(RunLoopSource::kReadable);
  });
  loop_->addSource(source);
  // Written from another thread while the loop sleeps in poll.
  auto writer = Thread::start("writer", [&] { ASSERT_EQ(::write(pair.fds[1], "ping", 4), 4); });
  EXPECT_TRUE(loop_->runUntil([&] { return received == "ping"; }));
  writer->join();
  int seen = calls;
  ASSERT_EQ(::write(pair.fds[1], "more", 4), 4);
  loop_->runFor(std::chrono::milliseconds(20));
  EXPECT_EQ(calls, seen) << "a source without interest is not called";
  loop_->removeSource(source);
}

TEST_F(RunLoopSourceTest, WritableAndHangUpAreReported) {
  SocketPair pair;
  unsigned seen = 0;
  auto source = watch(pair.fds[0], RunLoopSource::kReadable | RunLoopSource::kWritable,
                      [&](unsigned events) { seen |= events; });
  loop_->addSource(source);
  // The socket starts empty and open, so only writable fires at first.
  EXPECT_TRUE(loop_->runUntil([&] { return seen == RunLoopSource::kWritable; }));
  seen = 0;
  source->setInterest(RunLoopSource::kReadable);
  ::shutdown(pair.fds[1], SHUT_RDWR);
  // After the peer shuts down, the closed end reads as end of file, which is reported as readable.
  EXPECT_TRUE(loop_->runUntil([&] { return seen == RunLoopSource::kReadable; }));
  loop_->removeSource(source);
}

TEST_F(RunLoopSourceTest, WorkPostedFromAnotherThreadWakesALoopWaitingOnSources) {
  SocketPair pair;
  auto source = watch(pair.fds[0], RunLoopSource::kReadable, [](unsigned) {});
  loop_->addSource(source);
  bool ran = false;
  // The post meets a loop already asleep in poll(2): only its wake-up brings the loop back.
  auto poster = Thread::start("poster", [&] {
    while (!loop_->isWaiting()) std::this_thread::yield();
    loop_->perform([&] { ran = true; });
  });
  // One run call that sleeps until something happens: only the posted work can end it, long
  // before the deadline (a post that forgot the wake-up is found only when poll times out).
  const MonoTime deadline = Clock::shared()->monotonicNow() + seconds(10);
  EXPECT_TRUE(loop_->runOnce(deadline));
  EXPECT_TRUE(ran);
  EXPECT_LT(Clock::shared()->monotonicNow(), deadline) << "the work waited for the poll's deadline";
  poster->join();
  loop_->removeSource(source);
}

TEST_F(RunLoopSourceTest, SourcesWorkAndTimersFireOnlyInTheirModes) {
  SocketPair pair;
  ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
  std::vector<std::string> fired;
  auto source = watch(pair.fds[0], RunLoopSource::kReadable, [&](unsigned) {
    fired.push_back("source");
    char c;
    (void)::read(pair.fds[0], &c, 1);
  });
  loop_->addSource(source, kOtherMode);
  loop_->perform([&] { fired.push_back("other work"); }, {kOtherMode});
  loop_->perform([&] { fired.push_back("default work"); });
  loop_->perform([&] { fired.push_back("both"); }, {kDefaultRunLoopMode, kOtherMode});
  auto timer = Timer::create(Duration::zero(), false, [&](Timer&) { fired.push_back("timer"); });
  loop_->addTimer(timer, kOtherMode);

  loop_->runFor(std::chrono::milliseconds(20));
  // A default-mode run executes only the work tagged for the default mode. The source, the timer
  // and "other work" wait for OtherMode.
  EXPECT_EQ(fired, (std::vector<std::string>{"default work", "both"}));
  EXPECT_EQ(loop_->currentMode(), kDefaultRunLoopMode);

  fired.clear();
  std::string modeInside;
  loop_->perform([&] { modeInside = loop_->currentMode(); }, {kOtherMode});
  // "both" has already run, so three entries are expected in OtherMode, in the order timer,
  // source, then posted work.
  EXPECT_TRUE(loop_->runUntil([&] { return fired.size() == 3; }, seconds(10), kOtherMode));
  EXPECT_EQ(fired, (std::vector<std::string>{"timer", "source", "other work"}));
  // This extra run lets the modeInside work, queued after the others, run before modeInside is
  // checked.
  loop_->runFor(std::chrono::milliseconds(5), kOtherMode);
  EXPECT_EQ(modeInside, kOtherMode);
  EXPECT_EQ(loop_->currentMode(), kDefaultRunLoopMode);
  EXPECT_TRUE(loop_->containsSource(source, kOtherMode));
  EXPECT_FALSE(loop_->containsSource(source, kDefaultRunLoopMode));
  loop_->removeSource(source, kOtherMode);
  EXPECT_FALSE(loop_->containsSource(source, kOtherMode));
}

TEST_F(RunLoopSourceTest, ATimerTakenOutOfItsOnlyModeStaysValidButDoesNotFire) {
  ScopedManualClock clock;
  int fired = 0;
  auto timer = Timer::create(seconds(1), false, [&](Timer&) { ++fired; });
  loop_->addTimer(timer, kOtherMode);
  loop_->addTimer(timer, kDefaultRunLoopMode);
  // The timer is now registered only in OtherMode, so two seconds in the default mode, past its
  // one-second fire time, leave it unfired but still valid.
  loop_->removeTimer(timer, kDefaultRunLoopMode);
  loop_->runFor(seconds(2));
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(timer->isValid());
  loop_->runFor(seconds(1), kOtherMode);
  EXPECT_EQ(fired, 1);
}

}  // namespace
