#include "support/WakeProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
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

// A descriptor source on a pipe nobody writes, scheduled on the main loop while it lives, so the
// loop sleeps in poll(2). A byte written to the pipe (`rouse`) wakes that poll whatever the
// loop's own wake-up does.
class Doorbell {
 public:
  Doorbell() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    const int readEnd = fds_[0];
    source_ = platform::RunLoopSource::create(readEnd, platform::RunLoopSource::kReadable,
                                              [readEnd](unsigned) {
                                                char byte;
                                                while (::read(readEnd, &byte, 1) > 0) {
                                                }
                                              });
    platform::RunLoop::main()->addSource(source_);
  }
  ~Doorbell() {
    if (source_) {
      platform::RunLoop::main()->removeSource(source_);
      source_->invalidate();
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  bool ready() const { return source_ != nullptr; }
  void rouse() const { [[maybe_unused]] ssize_t n = ::write(fds_[1], "x", 1); }

 private:
  int fds_[2] = {-1, -1};
  std::shared_ptr<platform::RunLoopSource> source_;
};

}  // namespace

bool arrivesPromptly(BlockedIn blocked, AsleepOn asleepOn,
                     const std::function<void(std::function<void()>)>& post) {
  auto loop = platform::RunLoop::main();
  std::optional<Doorbell> doorbell;
  if (asleepOn == AsleepOn::Descriptors && !doorbell.emplace().ready()) return false;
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
      // A stop wakes the loop whatever the post forgot; in poll(2), the doorbell's byte does.
      loop->stop();
      if (doorbell) doorbell->rouse();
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
