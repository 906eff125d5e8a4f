#pragma once
// AllocationCount: what this program holds through `operator new`, which it replaces for the
// whole program (every thread, the libraries' C++ allocations included): the bytes live now, and
// the most that were live at once since the last `resetPeak`. Linked only into the memory test
// program, so that no other test runs under it.

#include <cstddef>

namespace memorytest {

class AllocationCount {
 public:
  static std::size_t live();
  static std::size_t peak();
  // The peak starts again from what is live now.
  static void resetPeak();
};

}  // namespace memorytest
