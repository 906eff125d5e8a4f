#pragma once
// Semaphore: a counting semaphore. `wait` takes one unit, blocking while there is none; `signal`
// returns one and wakes a waiter for it. Any thread.

#include <condition_variable>
#include <optional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"

namespace platform::dispatch {

class Semaphore {
 public:
  explicit Semaphore(long value = 0) : value_(value) {}

  // True when a unit was taken; false when `timeout` of clock time passed first (absent: no
  // limit).
  bool wait(std::optional<Duration> timeout = std::nullopt) EXCLUDES(mutex_);
  // Returns one unit, waking one waiter.
  void signal() EXCLUDES(mutex_);
  // Threads asleep in `wait` (tests of the wake-up): counted under the lock they sleep on, so a
  // `signal` made once a waiter is counted finds that waiter asleep.
  int sleepers() const EXCLUDES(mutex_);

 private:
  // Guarded by mutex_.
  mutable Mutex mutex_;
  std::condition_variable cv_;
  long value_ GUARDED_BY(mutex_);
  int sleepers_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform::dispatch
