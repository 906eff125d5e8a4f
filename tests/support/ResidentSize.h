#pragma once
// What a memory test reads of its own process: the resident size, and whether a sanitizer's
// allocator (which holds freed memory back on purpose) makes that figure say nothing of ours.

#include <unistd.h>

#include <fstream>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// This process's resident size in bytes, from /proc/self/statm.
inline long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace testsupport
