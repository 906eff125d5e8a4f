#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/MainLoop.h"

extern char** environ;

namespace studytimetest {

pid_t spawnSelf(const std::string& test, const std::vector<std::string>& env) {
  std::string filter = "--gtest_filter=" + test;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
  std::vector<char*> argv = {self, filter.data(), nullptr};
  std::vector<std::string> all = env;
  for (char** e = environ; *e; ++e) all.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : all) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  return posix_spawn(&child, self, nullptr, nullptr, argv.data(), envp.data()) == 0 ? child : 0;
}

std::optional<int> awaitChild(pid_t child, double seconds) {
  int status = 0;
  if (testsupport::runUntilWatching([&] { return waitpid(child, &status, WNOHANG) == child; },
                                    seconds))
    return status;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return std::nullopt;
}

}  // namespace studytimetest
