#pragma once
// DispatchReadBuffers: the buffers a socket's reads collect their bytes in when the caller gave
// none. A read hands its buffer to the delegate as SocketData, which the delegate may keep for as
// long as it likes, copy, or pass to another thread; the buffer comes back here only once its last
// holder lets it go, and the next read takes it, with the room it had, instead of allocating. So
// the bytes a delegate was given never change, and a socket whose delegate lets each read's
// bytes go (or writes them out and lets the write go) reads into the same buffer every time.
//
// A buffer's shared ownership comes back with it: its control block is kept too. Any thread: a
// buffer is taken on the thread that asks for a read and comes back on whichever lets it go last.
// Buffers out when the socket goes keep this object alive until they come back.
//
// The first buffer and control block live inside this object, which is made in one allocation
// with its own control block: a socket whose reads take one buffer at a time touches a line or
// two here per read instead of four blocks of its own across the heap. Further ones (a delegate
// that keeps what it was given) come from the heap, and the object's own are the ones kept.

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/foundation/Value.h"

class DispatchReadBuffers : public std::enable_shared_from_this<DispatchReadBuffers> {
  struct PassKey {
    explicit PassKey() = default;
  };

 public:
  static std::shared_ptr<DispatchReadBuffers> make();
  explicit DispatchReadBuffers(PassKey) {}  // for make's make_shared
  DispatchReadBuffers(const DispatchReadBuffers&) = delete;
  DispatchReadBuffers& operator=(const DispatchReadBuffers&) = delete;
  ~DispatchReadBuffers();

  // `length` zeroed bytes, in the buffer last given back when there is one.
  std::shared_ptr<platform::Bytes> take(std::size_t length);

 private:
  struct Returner;
  template <class T>
  struct BlockAllocator;

  void giveBack(platform::Bytes* bytes) noexcept;
  void* takeBlock();
  void giveBackBlock(void* block) noexcept;

  // Room for the control block of a buffer: its counts, the returner and the allocator.
  static constexpr std::size_t kBlockSize = 128;
  // A buffer grown past this by a long read is not kept: an idle connection would hold it.
  static constexpr std::size_t kLargestKept = 64 * 1024;

  // The object's own buffer and block, each either spare or in use by one buffer.
  platform::Bytes ownBytes_;
  alignas(std::max_align_t) unsigned char ownBlock_[kBlockSize];
  // At most one of each is kept: a socket has one read in flight at a time.
  std::atomic<platform::Bytes*> spareBytes_{&ownBytes_};
  std::atomic<void*> spareBlock_{ownBlock_};
};
