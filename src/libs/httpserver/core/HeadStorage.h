#pragma once
// HeadStorage: the bytes of one message head kept together, so that a head leaves the process
// whole when its message goes. A small head lives in one heap block; past 4 KiB the bytes move
// to pages of their own taken from the kernel (`mmap`, grown by `mremap`) and given back with
// them (`munmap`). Heaps keep what was freed among blocks still in use: a long head spread over
// many heap blocks would stay resident long after its connection ended.
//
// Bytes are appended and found again by their offset, which stays valid while the storage lives
// (the bytes may move as it grows). A value type, used on one thread at a time.

#include <cstddef>
#include <string_view>

class HeadStorage {
 public:
  // The size past which the bytes live in pages of their own.
  static constexpr std::size_t kMappedFrom = 4 * 1024;

  HeadStorage() = default;
  ~HeadStorage();
  HeadStorage(const HeadStorage& other);
  HeadStorage& operator=(const HeadStorage& other);
  HeadStorage(HeadStorage&& other) noexcept;
  HeadStorage& operator=(HeadStorage&& other) noexcept;

  // Appends `bytes`, which must not lie in this storage; their offset.
  std::size_t append(std::string_view bytes);
  // Appends a copy of `length` bytes it holds at `offset`; the copy's offset.
  std::size_t appendCopy(std::size_t offset, std::size_t length);
  // Room for `extra` more bytes taken at once, so that the appends filling it do not grow it
  // step by step.
  void reserveMore(std::size_t extra);
  std::string_view view(std::size_t offset, std::size_t length) const {
    return {data_ + offset, length};
  }
  std::size_t size() const { return size_; }
  // Drops the bytes and keeps the storage for the next ones.
  void clear() { size_ = 0; }
  // Whether the bytes live in pages of their own.
  bool isMapped() const { return mapped_; }

 private:
  // Room for `capacity` bytes at least, the bytes kept; false when memory ran out.
  bool reserve(std::size_t capacity);
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};
