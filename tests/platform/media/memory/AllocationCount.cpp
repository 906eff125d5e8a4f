/*
 * Replaces the global operator new and delete for the whole program, so every allocation updates a
 * count of live bytes and a high-water mark that AllocationCount reads. Each block gets a size
 * header in front, so release subtracts exactly what allocate added.
 */
#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

// Each block carries its size ahead of it, so that every delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) noexcept {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  std::size_t live = liveBytes.fetch_add(size) + size;
  std::size_t peak = peakBytes.load();
  // On failure compare_exchange_weak reloads peak, so the loop stops once another thread has
  // recorded an equal or higher value.
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

void release(void* p) noexcept {
  if (!p) return;
  // Steps back over the header that allocate placed ahead of the pointer it returned.
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  liveBytes.fetch_sub(size);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace memorytest {

std::size_t AllocationCount::live() { return liveBytes.load(); }

std::size_t AllocationCount::peak() { return peakBytes.load(); }

// With 100 bytes live and a peak of 300, the peak becomes 100.
void AllocationCount::resetPeak() { peakBytes = liveBytes.load(); }

}  // namespace memorytest
