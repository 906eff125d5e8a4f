/*
 * Checks a thread's processor time against a limit counted from construction. `spent` reads both
 * clocks and sets `safeUntil_`, the monotonic time before which the limit cannot yet be reached;
 * `passed` reads the thread clock only once that point comes, and `setLimit` moves it using the
 * latest reading.
 */
#include "tagmanager/runtime/TAGThreadCpuLimit.h"

#include <time.h>

#include <algorithm>

namespace {

TAGThreadCpuLimit::Duration read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + TAGThreadCpuLimit::Duration(now.tv_nsec);
}

}  // namespace

TAGThreadCpuLimit::TAGThreadCpuLimit(Duration limit)
    : start_(threadTime()),
      limit_(limit),
      lastReading_(monotonicTime()),
      safeUntil_(lastReading_ + limit) {}

TAGThreadCpuLimit::Duration TAGThreadCpuLimit::threadTime() {
  return read(CLOCK_THREAD_CPUTIME_ID);
}

TAGThreadCpuLimit::Duration TAGThreadCpuLimit::monotonicTime() { return read(CLOCK_MONOTONIC); }

bool TAGThreadCpuLimit::passed() {
  // One thread cannot gain more processor time than the wall time that passes, so before
  // `safeUntil_` the limit is surely unmet.
  if (monotonicTime() < safeUntil_) return false;
  return spent() >= limit_;
}

TAGThreadCpuLimit::Duration TAGThreadCpuLimit::spent() {
  // The monotonic clock first: the thread's time read after it can only be later, so the time
  // left is never overstated.
  lastReading_ = monotonicTime();
  lastSpent_ = threadTime() - start_;
  // Once over the limit, the time left clamps to zero, so every later `passed` reads the thread
  // clock again.
  safeUntil_ = lastReading_ + std::max(limit_ - lastSpent_, Duration::zero());
  return lastSpent_;
}

void TAGThreadCpuLimit::setLimit(Duration limit) {
  limit_ = limit;
  safeUntil_ = lastReading_ + std::max(limit_ - lastSpent_, Duration::zero());
}
