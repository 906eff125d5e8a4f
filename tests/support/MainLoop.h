#pragma once
// Driving the main run loop from a test: run it until something holds, with a generous limit
// so a regression fails instead of hanging.

#include <functional>

namespace testsupport {

// Runs the main run loop until `predicate` holds or `seconds` of real time pass; true when it
// held. A test's predicate may watch anything (a server thread's count, a worker's queue), so it
// is also looked at every few milliseconds (`RunLoop::runUntilWatching`); whether each way into
// the loop wakes it is for the wake tests (WakeProbe.h) to show.
bool runUntil(const std::function<bool()>& predicate, double seconds = 20);

}  // namespace testsupport
