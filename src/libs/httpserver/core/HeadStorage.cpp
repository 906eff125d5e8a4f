/*
 * Keeps one growable byte buffer that lives in a heap block up to kMappedFrom bytes and in
 * anonymous pages from mmap beyond that. Every growth goes through reserve, which doubles the
 * capacity and picks either the heap or pages. append, appendCopy and reserveMore throw bad_alloc
 * when reserve fails. mapped_ records which allocator owns data_, so release frees it with the
 * matching free or munmap. Copies rebuild the bytes through append; moves hand the pointer over
 * and leave the source empty.
 */
#include "httpserver/core/HeadStorage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

std::size_t pageRounded(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  return (size + page - 1) / page * page;
}

}  // namespace

HeadStorage::~HeadStorage() { release(); }

HeadStorage::HeadStorage(const HeadStorage& other) {
  if (other.size_ > 0) append(other.view(0, other.size_));
}

HeadStorage& HeadStorage::operator=(const HeadStorage& other) {
  if (this != &other) {
    // The copy is made first and then moved in, so if the copy throws bad_alloc this storage is
    // left as it was.
    HeadStorage copy(other);
    *this = std::move(copy);
  }
  return *this;
}

HeadStorage::HeadStorage(HeadStorage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

HeadStorage& HeadStorage::operator=(HeadStorage&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

std::size_t HeadStorage::append(std::string_view bytes) {
  const std::size_t offset = size_;
  if (bytes.empty()) return offset;
  if (size_ + bytes.size() > capacity_ && !reserve(size_ + bytes.size())) throw std::bad_alloc();
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return offset;
}

std::size_t HeadStorage::appendCopy(std::size_t offset, std::size_t length) {
  const std::size_t copy = size_;
  if (length == 0) return copy;
  reserveMore(length);
  // Taken only after the storage has grown: growing may move the bytes.
  std::memcpy(data_ + size_, data_ + offset, length);
  size_ += length;
  return copy;
}

void HeadStorage::reserveMore(std::size_t extra) {
  if (size_ + extra > capacity_ && !reserve(size_ + extra)) throw std::bad_alloc();
}

bool HeadStorage::reserve(std::size_t capacity) {
  // Doubles from the current capacity, or from 256 when empty: 300 bytes wanted from nothing gives
  // 512.
  std::size_t wanted = capacity_ ? capacity_ : 256;
  while (wanted < capacity) wanted *= 2;
  // Mapped storage always has a capacity above kMappedFrom, so once mapped this branch is never
  // taken and realloc never receives a mapped pointer.
  if (wanted <= kMappedFrom) {
    void* grown = std::realloc(data_, wanted);
    if (!grown) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return true;
  }
  wanted = pageRounded(wanted);
  void* pages =
      mapped_ ? ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
              : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return false;
  if (!mapped_) {
    if (size_ > 0) std::memcpy(pages, data_, size_);
    std::free(data_);
  }
  data_ = static_cast<char*>(pages);
  capacity_ = wanted;
  mapped_ = true;
  return true;
}

void HeadStorage::release() {
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  mapped_ = false;
}
