#pragma once
// ChildProcess: this test program started again to run one test of its own as a separate
// process (the application whose end by kill or exit a road plays), and its end awaited.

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

}  // namespace studytimetest
