#include "sockets/dispatch/DispatchReadBuffers.h"

#include <new>
#include <utility>

// Called by the last holder of a buffer instead of deleting it. A plain pointer: the allocator
// beside it in the control block holds this object until the block itself goes.
struct DispatchReadBuffers::Returner {
  DispatchReadBuffers* buffers;
  void operator()(platform::Bytes* bytes) const noexcept { buffers->giveBack(bytes); }
};

// Makes the control block of a buffer in the block last given back.
template <class T>
struct DispatchReadBuffers::BlockAllocator {
  using value_type = T;

  explicit BlockAllocator(std::shared_ptr<DispatchReadBuffers> owner) : buffers(std::move(owner)) {}
  template <class U>
  BlockAllocator(const BlockAllocator<U>& other) : buffers(other.buffers) {}  // NOLINT: rebinds

  T* allocate(std::size_t n) {
    if (n * sizeof(T) > kBlockSize || alignof(T) > alignof(std::max_align_t))
      return std::allocator<T>().allocate(n);
    return static_cast<T*>(buffers->takeBlock());
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) > kBlockSize || alignof(T) > alignof(std::max_align_t))
      return std::allocator<T>().deallocate(p, n);
    buffers->giveBackBlock(p);
  }
  template <class U>
  bool operator==(const BlockAllocator<U>& other) const {
    return buffers == other.buffers;
  }

  std::shared_ptr<DispatchReadBuffers> buffers;
};

std::shared_ptr<DispatchReadBuffers> DispatchReadBuffers::make() {
  return std::make_shared<DispatchReadBuffers>(PassKey());
}

DispatchReadBuffers::~DispatchReadBuffers() {
  if (platform::Bytes* bytes = spareBytes_.load(std::memory_order_acquire); bytes != &ownBytes_)
    delete bytes;
  if (void* block = spareBlock_.load(std::memory_order_acquire); block != ownBlock_)
    ::operator delete(block);
}

std::shared_ptr<platform::Bytes> DispatchReadBuffers::take(std::size_t length) {
  platform::Bytes* bytes = spareBytes_.exchange(nullptr, std::memory_order_acquire);
  if (!bytes) bytes = new platform::Bytes;
  bytes->assign(length, 0);
  return std::shared_ptr<platform::Bytes>(bytes, Returner{this},
                                          BlockAllocator<platform::Bytes>(shared_from_this()));
}

// The exchanges order what the last holder did with the bytes before the next read's writes. The
// object's own buffer is never deleted: displaced from the spare slot, it goes back in, and what
// it displaces in turn is let go.
void DispatchReadBuffers::giveBack(platform::Bytes* bytes) noexcept {
  if (bytes->capacity() > kLargestKept) {
    if (bytes != &ownBytes_) {
      delete bytes;
      return;
    }
    platform::Bytes().swap(*bytes);
  }
  platform::Bytes* displaced = spareBytes_.exchange(bytes, std::memory_order_acq_rel);
  if (displaced == &ownBytes_)
    displaced = spareBytes_.exchange(displaced, std::memory_order_acq_rel);
  if (displaced != &ownBytes_) delete displaced;
}

void* DispatchReadBuffers::takeBlock() {
  if (void* block = spareBlock_.exchange(nullptr, std::memory_order_acquire)) return block;
  return ::operator new(kBlockSize);
}

// As giveBack, for the object's own block.
void DispatchReadBuffers::giveBackBlock(void* block) noexcept {
  void* displaced = spareBlock_.exchange(block, std::memory_order_acq_rel);
  if (displaced == ownBlock_)
    displaced = spareBlock_.exchange(displaced, std::memory_order_acq_rel);
  if (displaced != ownBlock_) ::operator delete(displaced);
}
