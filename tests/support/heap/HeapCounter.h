#pragma once
// HeapCounter: the bytes this program holds through operator new, live now and at their peak, so
// that a test can hold a piece of work to the memory it may take. A program that links the
// `testsupport_heap` target counts every allocation of every thread, the libraries' C++
// allocations included (it replaces the global operator new and delete); only such programs run
// under it, so each is a test program of its own. What libraries allocate with malloc directly
// is not counted. Any thread may call it; the counts are atomic.

#include <cstddef>

namespace testsupport {

class HeapCounter {
 public:
  HeapCounter() = delete;

  // Bytes held now.
  static std::size_t live();
  // The most held at once since the last `resetPeak`.
  static std::size_t peak();
  // Starts a new peak from what is held now.
  static void resetPeak();
};

}  // namespace testsupport
