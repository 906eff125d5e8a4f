#pragma once
// ChildProcess: this test program started again to run one test of its own as a separate
// process (the application whose end by kill or exit a road plays), and its end awaited. The
// parent ends its child in every case (by the kill its road plays, or once its wait for the end
// gives up), so a child waits for that without a limit of its own, which a loaded machine could
// reach before the parent's; and it ends with its parent, so it never outlives the test.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace studytimetest {

// Starts this program with "--gtest_filter=<test>" and `env` added to the environment; the
// child's id, 0 when it could not be started.
pid_t spawnSelf(const std::string& test, const std::vector<std::string>& env);
// Waits (real time, at most `seconds`) for `child` to end, running the main loop meanwhile; its
// wait status, or nothing when it did not end (it is then killed and reaped).
std::optional<int> awaitChild(pid_t child, double seconds = 60);
// In the child: runs the main loop until the parent ends this process. Ends the process at once
// when the parent is gone already.
[[noreturn]] void runUntilKilled();

}  // namespace studytimetest
