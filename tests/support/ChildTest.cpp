/*
 * Runs one test of this same program in a child process and collects what it wrote to a pipe. The
 * parent passes the pipe's write-end number in an environment variable, reads until end of file,
 * then waits for the child. In the child, `childArgument` parses that variable and `quitAndSay`
 * posts the terminate notification, reports "held" or "released" on the pipe, and exits.
 */
#include "support/ChildTest.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/ClockInMotion.h"

extern char** environ;

namespace testsupport {

ChildSaid runTestInChild(const std::string& testName, const std::string& variable,
                         const std::string& value, const std::vector<std::string>& extra) {
  ChildSaid said;
  int pipe[2];
  // On failure the result has empty text and status 0.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return said;
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  // With `variable` "X", `value` "a" and write end 7 this adds "X=a:7"; with an empty value it
  // adds "X=7".
  environment.push_back(variable + "=" + (value.empty() ? "" : value + ":") +
                        std::to_string(pipe[1]));
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  // `envp` points into `environment`'s strings, so they must outlive the spawn.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=" + testName;
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], pipe[1]);  // kept across the exec
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned == 0) {
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
      said.text.append(buffer, static_cast<std::size_t>(n));
    ::waitpid(child, &said.status, 0);
  }
  ::close(pipe[0]);
  return said;
}

std::optional<ChildArgument> childArgument(const char* variable) {
  const char* set = std::getenv(variable);
  if (!set) return std::nullopt;
  const std::string text = set;
  // Splits at the last colon, so "a:b:7" gives value "a:b" and pipe 7; with no colon the whole
  // text is the pipe.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return ChildArgument{"", std::atoi(text.c_str())};
  return ChildArgument{text.substr(0, colon), std::atoi(text.c_str() + colon + 1)};
}

void quitAndSay(const ChildArgument& child, platform::ManualClock& clock,
                const std::function<void()>& release) {
  // Atomic because the clock thread sets it while this thread reads it.
  std::atomic<bool> released{false};
  {
    ClockInMotion time(clock, [&](auto sinceStart) {
      // `exchange` makes `release` run at most once, however many steps pass the limit.
      if (sinceStart > kLongestQuit && !released.exchange(true)) release();
    });
    // Leaving this block joins the clock thread, so `released` is final when read below.
    platform::NotificationCenter::defaultCenter().post(
        platform::kApplicationWillTerminateNotification);
  }
  const std::string said = released ? "released" : "held";
  if (::write(child.pipe, said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
    // Exit status 3 tells the parent the report was cut short.
    std::exit(3);
  }
  std::exit(0);
}

}  // namespace testsupport
