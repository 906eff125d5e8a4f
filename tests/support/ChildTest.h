#pragma once
// One test of this test program run again in a child process of its own, for what must not
// happen in the test's own process (ending it, confining it, lowering its limits): the child
// gets `variable` naming the write end of a pipe (and `extra` beside it), writes what it has to
// say there, and the parent reads it all once the child has closed its end.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"

namespace testsupport {

struct ChildSaid {
  std::string text;  // what the child wrote to the pipe
  int status = 0;    // its wait status
};

// Runs `testName` (as --gtest_filter takes it) in a child with `variable=<value>:<fd>` in its
// environment (`variable=<fd>` when `value` is empty), the child's standard output thrown away,
// and waits for it to end.
ChildSaid runTestInChild(const std::string& testName, const std::string& variable,
                         const std::string& value = "", const std::vector<std::string>& extra = {});

// In the child: the value `runTestInChild` gave it and the pipe to write to, read from
// `variable`; none in any other process.
struct ChildArgument {
  std::string value;
  int pipe = -1;
};
std::optional<ChildArgument> childArgument(const char* variable);

// In a child that stands for the application: tells it that it terminates (the terminate
// notification, on this thread) while time passes on `clock` (ClockInMotion); should the quit
// still wait after `kLongestQuit` of real time, `release` ends what it waits for. Writes to the
// child's pipe whether the quit returned first ("held") or only after that ("released"), and ends
// the process with `exit(0)`, as an application that quits, whatever its threads are doing.
constexpr std::chrono::seconds kLongestQuit{10};
[[noreturn]] void quitAndSay(const ChildArgument& child, platform::ManualClock& clock,
                             const std::function<void()>& release);

}  // namespace testsupport
