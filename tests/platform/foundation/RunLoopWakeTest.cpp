// Every way work reaches a run loop from another thread wakes the loop at once, asleep on its own
// wait or in poll(2) on its descriptor sources. A sleeping loop looks at nothing until woken, so a
// post that forgets to wake it leaves the work waiting, and the probe (tests/support/WakeProbe.h)
// reports it late, bringing the loop back by a way other than the one under test, instead of the
// test hanging.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "support/WakeProbe.h"

using namespace platform;
using testsupport::arrivesPromptly;
using testsupport::AsleepOn;
using testsupport::BlockedIn;

namespace {

using Arrive = std::function<void()>;

// A pipe whose read end the loop watches; both ends closed with it.
struct Pipe {
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2 failed";
  }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void fill() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  int readEnd() const { return fds[0]; }
  int fds[2] = {-1, -1};
};

// Where the loop's side finds the arrival the other thread hands over with its post.
class Arrival {
 public:
  void set(Arrive arrive) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    arrive_ = std::move(arrive);
  }
  void operator()() EXCLUDES(mutex_) {
    Arrive arrive;
    {
      MutexLock lock(mutex_);
      arrive = arrive_;
    }
    if (arrive) arrive();
  }

 private:
  Mutex mutex_;
  Arrive arrive_ GUARDED_BY(mutex_);
};

// A source on `pipe` that arrives once and then leaves the loop.
std::shared_ptr<RunLoopSource> arrivingSource(const Pipe& pipe, unsigned interest, Arrive arrive) {
  auto source = std::make_shared<std::shared_ptr<RunLoopSource>>();
  *source = RunLoopSource::create(pipe.readEnd(), interest, [source, arrive](unsigned) {
    (*source)->invalidate();
    arrive();
  });
  return *source;
}

struct Way {
  std::string name;
  // Prepares the loop on its own thread, and returns the post the other thread makes.
  std::function<std::function<void(Arrive)>(const std::shared_ptr<RunLoop>&, Pipe&)> prepare;
};

std::vector<Way> waysIntoTheLoop() {
  using Post = std::function<void(Arrive)>;
  return {
      {"perform",
       [](const std::shared_ptr<RunLoop>& loop, Pipe&) -> Post {
         return [loop](Arrive arrive) { loop->perform(std::move(arrive)); };
       }},
      {"perform in named modes",
       [](const std::shared_ptr<RunLoop>& loop, Pipe&) -> Post {
         return [loop](Arrive arrive) {
           loop->perform(std::move(arrive), RunLoopModes{kDefaultRunLoopMode, "other"});
         };
       }},
      {"performEach",
       [](const std::shared_ptr<RunLoop>& loop, Pipe&) -> Post {
         return [loop](Arrive arrive) {
           std::vector<std::function<void()>> works;
           works.push_back(std::move(arrive));
           loop->performEach(std::move(works));
         };
       }},
      {"performAndWait",
       [](const std::shared_ptr<RunLoop>& loop, Pipe&) -> Post {
         return [loop](Arrive arrive) { loop->performAndWait(arrive); };
       }},
      {"performAfter",
       [](const std::shared_ptr<RunLoop>& loop, Pipe&) -> Post {
         return [loop](Arrive arrive) { loop->performAfter(Duration::zero(), std::move(arrive)); };
       }},
      {"a timer added",
       [](const std::shared_ptr<RunLoop>& loop, Pipe&) -> Post {
         return [loop](Arrive arrive) {
           loop->addTimer(Timer::create(Duration::zero(), false,
                                        [arrive = std::move(arrive)](Timer&) { arrive(); }));
         };
       }},
      {"a ready source added",
       [](const std::shared_ptr<RunLoop>& loop, Pipe& pipe) -> Post {
         pipe.fill();
         return [loop, &pipe](Arrive arrive) {
           loop->addSource(arrivingSource(pipe, RunLoopSource::kReadable, std::move(arrive)));
         };
       }},
      {"a source's interest raised, then wakeUp",
       [](const std::shared_ptr<RunLoop>& loop, Pipe& pipe) -> Post {
         pipe.fill();
         auto arrival = std::make_shared<Arrival>();
         auto source = arrivingSource(pipe, 0, [arrival] { (*arrival)(); });
         loop->addSource(source);
         return [loop, source, arrival](Arrive arrive) {
           arrival->set(std::move(arrive));
           source->enable(RunLoopSource::kReadable);
           loop->wakeUp();
         };
       }},
      {"a watched descriptor becoming ready",
       [](const std::shared_ptr<RunLoop>& loop, Pipe& pipe) -> Post {
         auto arrival = std::make_shared<Arrival>();
         loop->addSource(
             arrivingSource(pipe, RunLoopSource::kReadable, [arrival] { (*arrival)(); }));
         return [&pipe, arrival](Arrive arrive) {
           arrival->set(std::move(arrive));
           pipe.fill();
         };
       }},
  };
}

void expectEveryWayWakes(BlockedIn blocked) {
  auto loop = RunLoop::main();
  for (AsleepOn asleepOn : {AsleepOn::ItsOwnWait, AsleepOn::Descriptors}) {
    for (const Way& way : waysIntoTheLoop()) {
      SCOPED_TRACE(way.name + (asleepOn == AsleepOn::Descriptors ? ", asleep in poll" : ""));
      Pipe pipe;
      auto post = way.prepare(loop, pipe);
      EXPECT_TRUE(arrivesPromptly(blocked, asleepOn, way.name, post));
    }
  }
}

TEST(RunLoopWakeTest, WorkFromAnotherThreadWakesALoopAsleepInRunOnce) {
  expectEveryWayWakes(BlockedIn::RunOnce);
}

TEST(RunLoopWakeTest, WorkFromAnotherThreadWakesALoopAsleepInRun) {
  expectEveryWayWakes(BlockedIn::Run);
}

// A timer waits for a manual clock; moving the clock from another thread wakes the loop to
// fire it.
TEST(RunLoopWakeTest, MovingAManualClockWakesTheLoopForItsTimer) {
  for (BlockedIn blocked : {BlockedIn::RunOnce, BlockedIn::Run}) {
    for (AsleepOn asleepOn : {AsleepOn::ItsOwnWait, AsleepOn::Descriptors}) {
      ScopedManualClock clock;
      auto arrival = std::make_shared<Arrival>();
      RunLoop::main()->addTimer(
          Timer::create(seconds(1), false, [arrival](Timer&) { (*arrival)(); }));
      EXPECT_TRUE(arrivesPromptly(blocked, asleepOn, "a manual clock moved", [&](Arrive arrive) {
        arrival->set(std::move(arrive));
        clock->advance(seconds(1));
      }));
    }
  }
}

// The opt-in re-check: a predicate over state another thread changes without posting is seen
// although nothing wakes the loop.
TEST(RunLoopWakeTest, RunUntilWatchingSeesStateNobodyPostsAbout) {
  std::atomic<bool> set{false};
  std::thread setter([&] {
    while (!RunLoop::main()->isWaiting()) std::this_thread::yield();
    set = true;
  });
  EXPECT_TRUE(RunLoop::main()->runUntilWatching([&] { return set.load(); }, seconds(10)));
  setter.join();
}

}  // namespace
