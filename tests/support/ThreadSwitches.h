#pragma once
// How often a thread of this process has given up its processor of its own accord: each sleep it
// wakes from counts once. A test that bounds a waiting thread's wake-ups by this count cannot be
// failed by a loaded machine, which only makes a waiting thread wake less often.

#include <sys/types.h>

namespace testsupport {

// The voluntary context switches of thread `thread` (a kernel thread id of this process) so far.
long voluntarySwitches(pid_t thread);

}  // namespace testsupport
