#pragma once
// WriteCharge: one count that several sockets add their queued writes to, as each counts them
// for itself (`DispatchSocket::bytesQueuedForWriting`: the bytes not yet sent and a request's
// cost for each write waiting), so that their owner can bound what all of them together hold for
// peers that do not read. A socket charged to it adds as a write is asked for and takes back as
// bytes leave, as writes are dropped and when it goes. Any thread (relaxed atomics: a figure to
// bound by, not to order with).

#include <atomic>
#include <cstddef>

class WriteCharge {
 public:
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  void add(std::size_t count) { bytes_.fetch_add(count, std::memory_order_relaxed); }
  void take(std::size_t count) { bytes_.fetch_sub(count, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> bytes_{0};
};
