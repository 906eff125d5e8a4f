/*
 * Reads a thread's voluntary context switch count from its status file under /proc/self/task,
 * recording a test failure and giving 0 when none is found.
 */
#include "support/ThreadSwitches.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace testsupport {

long voluntarySwitches(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is 24 characters long; stol skips the whitespace before the number.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  ADD_FAILURE() << "no switch count for thread " << thread;
  return 0;
}

}  // namespace testsupport
