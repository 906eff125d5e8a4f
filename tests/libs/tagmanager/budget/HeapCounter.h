#pragma once
// HeapCounter: the bytes this program holds through operator new, now and at their peak. The
// program that links HeapCounter.cpp counts every allocation of every thread (it replaces the
// global operator new and delete), so the tests in it can hold a piece of work to the memory it
// may take. What libraries allocate with malloc directly is not counted.

#include <cstddef>

namespace testsupport {

class HeapCounter {
 public:
  HeapCounter() = delete;

  // Bytes held now.
  static std::size_t current();
  // The most held at once since the last `resetPeak`.
  static std::size_t peak();
  // Starts a new peak from what is held now.
  static void resetPeak();
};

}  // namespace testsupport
