#pragma once
// TAGThreadCpuLimit: whether the processor time the calling thread has spent since the limit was
// made has reached a limit, cheap enough to ask at every step of an evaluation. The thread's own
// clock (CLOCK_THREAD_CPUTIME_ID) is a system call of a few hundred nanoseconds, so it is read
// only once the monotonic clock (a few tens of nanoseconds, no system call) says the limit may
// have been reached: a thread cannot spend more processor time than the time that passes. The
// answer is the thread clock's, never an estimate: `passed()` is true from the first question
// asked after the thread's time reached the limit, whatever the machine's load.
//
// One thread: made, asked and moved on the thread whose time it measures.

#include <chrono>

class TAGThreadCpuLimit {
 public:
  using Duration = std::chrono::nanoseconds;

  explicit TAGThreadCpuLimit(Duration limit);

  // Whether the thread's time since the limit was made has reached the limit.
  bool passed();
  // The thread's time since the limit was made, read now.
  Duration spent();
  // Moves the limit, further or back.
  void setLimit(Duration limit);
  Duration limit() const { return limit_; }

  // The calling thread's processor time, and the monotonic clock.
  static Duration threadTime();
  static Duration monotonicTime();

 private:
  const Duration start_;
  Duration limit_;
  // The thread's time and the monotonic time when the thread's clock was last read.
  Duration lastSpent_{0};
  Duration lastReading_;
  // The monotonic time before which the limit cannot have been reached.
  Duration safeUntil_;
};
