#include "support/WakeProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"

namespace testsupport {

namespace {

// When the probe's own timer brings back a loop that its wake-ups failed.
constexpr auto kRescueAfter = kWakeBound + std::chrono::seconds(1);

// What the poster, the watchdog and the loop's thread share.
struct Handover {
  platform::Mutex mutex;
  std::condition_variable changed;
  bool posting GUARDED_BY(mutex) = false;
  bool arrived GUARDED_BY(mutex) = false;
  bool late GUARDED_BY(mutex) = false;
  // The loop's run call has returned.
  bool back GUARDED_BY(mutex) = false;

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

// Hands `post` to the loop once it sleeps (or is back already, so as never to wait for ever).
std::thread postOnceAsleep(Handover& handover, platform::RunLoop& loop,
                           std::function<void()> post) {
  return std::thread([&handover, &loop, post = std::move(post)] {
    // Spins rather than sleeps: the post must meet a loop that is already asleep.
    while (!loop.isWaiting() && !handover.get(&Handover::back)) std::this_thread::yield();
    handover.set(&Handover::posting);
    post();
  });
}

// The watchdog: once the post is made, waits the bound for `done`; when it does not come, counts
// the post late and tries `rescue`, waiting `rescued` for the loop to be back, or ends the process
// naming `way` when nothing brings it back.
std::thread watchOver(Handover& handover, bool Handover::*done, std::function<void()> rescue,
                      std::chrono::seconds rescued, std::string way) {
  return std::thread([&handover, done, rescue = std::move(rescue), rescued, way = std::move(way)] {
    platform::MutexLock lock(handover.mutex);
    handover.changed.wait(lock.native(),
                          [&]() REQUIRES(handover.mutex) { return handover.posting; });
    if (handover.changed.wait_for(lock.native(), kWakeBound,
                                  [&]() REQUIRES(handover.mutex) { return handover.*done; }))
      return;
    handover.late = true;
    rescue();
    if (handover.changed.wait_for(lock.native(), rescued,
                                  [&]() REQUIRES(handover.mutex) { return handover.back; }))
      return;
    std::fprintf(stderr,
                 "%s: the loop was not woken, and nothing brought it back: its wake-up "
                 "is lost\n",
                 way.c_str());
    std::_Exit(EXIT_FAILURE);
  });
}

// Brings the main loop back without its wake-up where it can: a stop wakes the loop unless the lost
// wake-up is its own; in poll(2), the doorbell's byte does in any case; on its own wait, the
// probe's timer ends the wait at its fire date under the system clock.
std::thread watchOverMain(Handover& handover, bool Handover::*done, platform::RunLoop& loop,
                          const Doorbell* doorbell, std::string way) {
  return watchOver(
      handover, done,
      [&loop, doorbell] {
        loop.stop();
        if (doorbell) doorbell->rouse();
      },
      kRescueAfter + kWakeBound, std::move(way));
}

}  // namespace

bool arrivesPromptly(BlockedIn blocked, AsleepOn asleepOn, const std::string& way,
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
  // Due a little after the watchdog's bound: a wait the post forgot to wake ends at this fire
  // date (under the system clock), without any wake-up. A stop from the loop's own thread needs
  // none either.
  auto rescue = platform::Timer::create(kRescueAfter, false, [&, loop](platform::Timer&) {
    if (blocked == BlockedIn::Run) loop->stop();
  });
  loop->addTimer(rescue);

  std::thread poster = postOnceAsleep(handover, *loop, [&] { post(arrive); });
  std::thread watchdog =
      watchOverMain(handover, &Handover::arrived, *loop, doorbell ? &*doorbell : nullptr,
                    way + ", work handed to the loop asleep " +
                        (asleepOn == AsleepOn::Descriptors ? "in poll(2)" : "on its own wait") +
                        " in " + (blocked == BlockedIn::Run ? "run" : "runOnce"));
  if (blocked == BlockedIn::RunOnce) {
    loop->runOnce(std::nullopt);
  } else {
    loop->run();
  }
  running = false;
  handover.set(&Handover::back);
  // Until the watchdog has judged (the loop may be back early, by its rescue, before a slow
  // poster posted); the re-check needs no wake-up.
  loop->runUntilWatching(
      [&] { return handover.get(&Handover::arrived) || handover.get(&Handover::late); },
      kRescueAfter + kWakeBound);
  // Late work still runs here, while what it refers to lives (a blocked poster waits for it).
  loop->runUntilWatching([&] { return handover.get(&Handover::arrived); }, kWakeBound);
  watchdog.join();
  poster.join();
  rescue->invalidate();
  // A stop left over (the watchdog's, the rescue's, or one the late work made) must not end a
  // later run.
  loop->runOnce(platform::Clock::shared()->monotonicNow());
  return handover.get(&Handover::arrived) && !handover.get(&Handover::late);
}

bool returnsPromptly(const std::string& way, const std::function<void()>& run,
                     const std::function<void()>& wake) {
  auto loop = platform::RunLoop::main();
  Handover handover;
  std::thread waker = postOnceAsleep(handover, *loop, wake);
  std::thread watchdog = watchOverMain(handover, &Handover::back, *loop, nullptr, way);
  run();
  handover.set(&Handover::back);
  watchdog.join();
  waker.join();
  // A stop left over by the watchdog must not end a later run.
  loop->runOnce(platform::Clock::shared()->monotonicNow());
  return !handover.get(&Handover::late);
}

bool servedPromptly(const std::string& way, const std::weak_ptr<platform::RunLoop>& loop,
                    const std::function<void()>& call) {
  Handover handover;
  handover.set(&Handover::posting);
  // Only the loop's own wake-ups reach it: the stop tried here brings it back only when the lost
  // wake-up is another's. The thread's last owner may let the loop go as `call` returns, so the
  // stop never keeps it nor reaches it once gone.
  std::thread watchdog = watchOver(
      handover, &Handover::back,
      [loop] {
        if (auto alive = loop.lock()) alive->stop();
      },
      kWakeBound, way);
  call();
  handover.set(&Handover::back);
  watchdog.join();
  return !handover.get(&Handover::late);
}

}  // namespace testsupport
