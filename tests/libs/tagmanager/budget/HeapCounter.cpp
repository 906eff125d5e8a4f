/*
 * Counts the bytes held through the replaceable global operator new and delete, keeping a running
 * total and its high-water mark in two process-wide atomics. Each allocation mallocs a header in
 * front of the caller's block and records the requested size there, so release can subtract
 * exactly what was added without being told a size. Every replaced new and delete form below goes
 * through the same allocate and release pair. The HeapCounter accessors only read the two atomics,
 * or reseed the peak from the current total.
 */
#include "tagmanager/budget/HeapCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gCurrent{0};
std::atomic<std::size_t> gPeak{0};

// Each block carries its size in front of it, at the alignment operator new promises.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) noexcept {
  void* block = std::malloc(size + kHeader);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  // fetch_add returns the total from before the add, so adding size again gives this allocation's
  // new total: 100 bytes held plus a 40-byte request gives now = 140.
  const std::size_t now = gCurrent.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = gPeak.load(std::memory_order_relaxed);
  // A failed compare_exchange_weak reloads peak with the stored value, so the loop retries only
  // while no other thread has already recorded a peak at least as high.
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) noexcept {
  if (!pointer) return;
  // Steps back over the header that allocate wrote; the recorded size sits there.
  void* block = static_cast<char*>(pointer) - kHeader;
  gCurrent.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

void* allocateOrThrow(std::size_t size) {
  if (void* pointer = allocate(size)) return pointer;
  throw std::bad_alloc();
}

}  // namespace

namespace testsupport {

std::size_t HeapCounter::current() { return gCurrent.load(); }
std::size_t HeapCounter::peak() { return gPeak.load(); }
void HeapCounter::resetPeak() { gPeak.store(gCurrent.load()); }

}  // namespace testsupport

// The replaceable global forms without an alignment argument; the aligned ones keep their own
// pair, which never meets these.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
