/*
 * Implements the read-ahead buffer as two pointers over one storage, either the heap block made at
 * construction or anonymous pages it grew to. `ensureCapacityForWrite` moves onto pages, copying
 * the written prefix, or remaps them larger, keeping offsets. `didRead` and `reset` return to the
 * heap block and unmap any pages once nothing is unread.
 */
#include "sockets/dispatch/DispatchSocketPreBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Rounds up to whole pages, the unit `mmap` and `mremap` work in; with a 4096-byte page, 5000
// becomes 8192.
std::size_t pageRounded(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

// A zero capacity still allocates one byte so `malloc` cannot return null for it, while
// `preBufferSize` stays 0, so the first write grows onto pages.
DispatchSocketPreBuffer::DispatchSocketPreBuffer(std::size_t capacity)
    : firstBuffer_(static_cast<std::uint8_t*>(std::malloc(capacity > 0 ? capacity : 1))),
      preBuffer(firstBuffer_),
      preBufferSize(capacity),
      initialSize(capacity),
      readPointer(preBuffer),
      writePointer(preBuffer) {
  if (!firstBuffer_) throw std::bad_alloc();
}

DispatchSocketPreBuffer::~DispatchSocketPreBuffer() {
  if (preBuffer != firstBuffer_) ::munmap(preBuffer, preBufferSize);
  std::free(firstBuffer_);
}

void DispatchSocketPreBuffer::ensureCapacityForWrite(std::size_t length) {
  std::size_t space = availableSpace();
  if (length <= space) return;
  // Grows by the shortfall only, and consumed bytes before `readPointer` still count as used: size
  // 4096, write offset 4000, length 200 gives 4096+104=4200, rounded to 8192.
  const std::size_t newSize = pageRounded(preBufferSize + (length - space));
  const std::size_t readOffset = static_cast<std::size_t>(readPointer - preBuffer);
  const std::size_t writeOffset = static_cast<std::size_t>(writePointer - preBuffer);
  const bool mapped = preBuffer != firstBuffer_;
  void* pages =
      mapped ? ::mremap(preBuffer, preBufferSize, newSize, MREMAP_MAYMOVE)
             : ::mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  // Leaving the heap block needs a copy up to the write pointer, since `mremap` carries mapped
  // bytes itself; the heap block stays for the next rewind.
  if (!mapped && writeOffset > 0) std::memcpy(pages, preBuffer, writeOffset);
  preBuffer = static_cast<std::uint8_t*>(pages);
  preBufferSize = newSize;
  readPointer = preBuffer + readOffset;
  writePointer = preBuffer + writeOffset;
}

void DispatchSocketPreBuffer::getReadBuffer(std::uint8_t** bufferPtr,
                                            std::size_t* availableBytesPtr) const {
  if (bufferPtr) *bufferPtr = readPointer;
  if (availableBytesPtr) *availableBytesPtr = availableBytes();
}

void DispatchSocketPreBuffer::didRead(std::size_t length) {
  readPointer += length;
  // Drained: rewind, so the whole storage is free for the next read-ahead.
  if (readPointer == writePointer) rewind();
}

void DispatchSocketPreBuffer::getWriteBuffer(std::uint8_t** bufferPtr,
                                             std::size_t* availableSpacePtr) const {
  if (bufferPtr) *bufferPtr = writePointer;
  if (availableSpacePtr) *availableSpacePtr = availableSpace();
}

void DispatchSocketPreBuffer::didWrite(std::size_t length) { writePointer += length; }

void DispatchSocketPreBuffer::reset() { rewind(); }

void DispatchSocketPreBuffer::rewind() {
  if (preBuffer != firstBuffer_) {
    ::munmap(preBuffer, preBufferSize);
    preBuffer = firstBuffer_;
    preBufferSize = initialSize;
  }
  readPointer = preBuffer;
  writePointer = preBuffer;
}
