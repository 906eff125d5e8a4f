/*
 * Counting semaphore under one mutex: `wait` sleeps on the condition variable while no unit is
 * left, counted in `sleepers_` and marked as blocking to the worker pool, and `signal` adds a unit
 * and wakes one waiter.
 */
#include "platform/dispatch/Semaphore.h"

#include "platform/dispatch/WorkerPool.h"

namespace platform::dispatch {

bool Semaphore::wait(std::optional<Duration> timeout) {
  MutexLock lock(mutex_);
  if (value_ <= 0) {
    std::optional<MonoTime> deadline;
    // The deadline is fixed once, so spurious wake-ups never stretch the wait past `timeout`.
    if (timeout) deadline = Clock::shared()->monotonicNow() + *timeout;
    WorkerPool::BlockingScope blocking;
    ++sleepers_;
    const bool woken =
        waitUntil(cv_, lock.native(), deadline, [this]() REQUIRES(mutex_) { return value_ > 0; });
    --sleepers_;
    // A timed-out wait leaves `value_` untouched.
    if (!woken) return false;
  }
  --value_;
  return true;
}

int Semaphore::sleepers() const {
  MutexLock lock(mutex_);
  return sleepers_;
}

void Semaphore::signal() {
  MutexLock lock(mutex_);
  ++value_;
  cv_.notify_one();
}

}  // namespace platform::dispatch
