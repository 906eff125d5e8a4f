#pragma once
// RingQueue: a FIFO kept in one block that wraps around and doubles when full, and keeps its size
// when it empties. A queue that cycles a few items at a time, as the queues' and the pool's
// FIFOs do on every step, then allocates nothing, where a std::deque takes and frees a block
// every few items. Items are taken from the front and may be put back there. An emptied ring
// starts over at its first slot: a queue that holds an item or two at a time keeps using the same
// one or two cache lines, where walking the whole block would make all of it part of what each
// owner keeps warm (a thousand sockets' queues, each a block of slots).
//
// Not thread-safe: guarded by its owner's lock.

#include <cstddef>
#include <utility>
#include <vector>

namespace platform::dispatch {

template <class T>
class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  // The item `i` places behind the front.
  const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

  void push_back(T item) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = std::move(item);
    ++count_;
  }
  void push_front(T item) {
    if (count_ == slots_.size()) grow();
    head_ = (head_ + slots_.size() - 1) % slots_.size();
    slots_[head_] = std::move(item);
    ++count_;
  }
  // Keeps the block for what comes next.
  void clear() {
    while (!empty()) pop_front();
  }
  // The slot is emptied too: what the item holds goes now, not when the slot is next used.
  void pop_front() {
    slots_[head_] = T();
    --count_;
    head_ = count_ == 0 ? 0 : (head_ + 1) % slots_.size();
  }

 private:
  static constexpr std::size_t kFirstSize = 8;

  void grow() {
    std::vector<T> larger(slots_.empty() ? kFirstSize : 2 * slots_.size());
    for (std::size_t i = 0; i < count_; ++i)
      larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_.swap(larger);
    head_ = 0;
  }

  // The count first: an owner that mostly asks whether the ring is empty reads its first word.
  std::size_t count_ = 0;
  std::size_t head_ = 0;
  std::vector<T> slots_;
};

}  // namespace platform::dispatch
