#pragma once
// Driving the main run loop from a test: run it until something holds, with a generous limit
// so a regression fails instead of hanging.

#include <functional>

namespace testsupport {

// Runs the main run loop until `predicate` holds or `seconds` of real time pass; true when it
// held. The predicate is looked at only when the loop wakes (work posted to it, a timer, a
// source, a move of the clock), never on a schedule: what it watches must be announced to the
// main loop by a post, so a component that changes state without posting fails the wait at the
// limit.
bool runUntil(const std::function<bool()>& predicate, double seconds = 20);
// The same for a predicate over state that nobody posts about to the main loop (a test server's
// threads, a file a child process writes): it is also looked at every few milliseconds.
bool runUntilWatching(const std::function<bool()>& predicate, double seconds = 20);

}  // namespace testsupport
