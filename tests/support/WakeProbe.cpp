#include "support/WakeProbe.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"

namespace testsupport {

namespace {

// What the poster, the watchdog and the loop's thread share.
struct Handover {
  platform::Mutex mutex;
  std::condition_variable changed;
  bool posting GUARDED_BY(mutex) = false;
  bool arrived GUARDED_BY(mutex) = false;
  bool late GUARDED_BY(mutex) = false;

  void set(bool Handover::*flag) EXCLUDES(mutex) {
    platform::MutexLock lock(mutex);
    this->*flag = true;
    changed.notify_all();
  }
  bool get(bool Handover::*flag) EXCLUDES(mutex) {
    platform::MutexLock lock(mutex);
    return this->*flag;
  }
};

}  // namespace

bool arrivesPromptly(BlockedIn blocked, const std::function<void(std::function<void()>)>& post) {
  auto loop = platform::RunLoop::main();
  Handover handover;
  std::atomic<bool> running{true};
  auto arrive = [&, loop] {
    handover.set(&Handover::arrived);
    // `run` ends only by a stop; `runOnce` ends with the work it ran.
    if (blocked == BlockedIn::Run && running.load()) loop->stop();
  };

  std::thread poster([&] {
    // Spins rather than sleeps: the post must meet a loop that is already asleep.
    while (!loop->isWaiting()) std::this_thread::yield();
    handover.set(&Handover::posting);
    post(arrive);
  });
  std::thread watchdog([&] {
    platform::MutexLock lock(handover.mutex);
    handover.changed.wait(lock.native(),
                          [&]() REQUIRES(handover.mutex) { return handover.posting; });
    bool arrived = handover.changed.wait_for(
        lock.native(), kWakeBound, [&]() REQUIRES(handover.mutex) { return handover.arrived; });
    if (!arrived) {
      handover.late = true;
      // A stop wakes the loop whatever the post forgot.
      loop->stop();
    }
  });

  if (blocked == BlockedIn::RunOnce) {
    loop->runOnce(std::nullopt);
  } else {
    loop->run();
  }
  running = false;
  // Late work still runs here, while what it refers to lives (a blocked poster waits for it).
  loop->runUntil([&] { return handover.get(&Handover::arrived); }, kWakeBound);
  watchdog.join();
  poster.join();
  // A stop left over (the watchdog's, or one the late work made) must not end a later run.
  loop->runOnce(platform::Clock::shared()->monotonicNow());
  return handover.get(&Handover::arrived) && !handover.get(&Handover::late);
}

}  // namespace testsupport
