/*
 * Starts this test program again as a child that runs one test, waits for that child while the
 * main loop keeps running, and in the child blocks until it is killed. spawnSelf adds the parent's
 * pid under kParent, and runUntilKilled compares it with getppid after asking for SIGKILL on the
 * parent's death.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/MainLoop.h"

extern char** environ;

namespace studytimetest {

namespace {

// The process that started the child, which is to end it.
constexpr const char* kParent = "CHENGHENG_ROADS_CHILD_PARENT";

}  // namespace

pid_t spawnSelf(const std::string& test, const std::vector<std::string>& env) {
  std::string filter = "--gtest_filter=" + test;
  char self[4096] = {};
  // readlink writes no terminating NUL; the zeroed buffer and the size less one keep the path
  // terminated.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
  std::vector<char*> argv = {self, filter.data(), nullptr};
  // The caller's entries are placed ahead of the inherited environment.
  std::vector<std::string> all = env;
  all.push_back(std::string(kParent) + "=" + std::to_string(getpid()));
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
  // When the wait gives up, the child is killed and reaped with a blocking waitpid, so no zombie
  // is left.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return std::nullopt;
}

void runUntilKilled() {
  const char* parent = std::getenv(kParent);
  // A parent gone before the child asked to end with it leaves nobody to end it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || !parent || getppid() != std::atoi(parent))
    std::_Exit(EXIT_FAILURE);
  while (true) testsupport::runUntil([] { return false; }, 3600);
}

}  // namespace studytimetest
