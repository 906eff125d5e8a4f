#pragma once
// MemoryInput: bytes held in memory as a demuxer's input, read through an AVIO context of their
// own (FFmpeg's libraries), which seeks within them and tells their size. The frame decoder hands
// its demuxer a checked playlist this way; the media probe, a segment it judges.
//
// Promises:
// - The context reads the bytes in order from where it stands, and ends with AVERROR_EOF.
// - It seeks to any position from 0 to the bytes' size (from the start, the current position or
//   the end) and tells that size; any other position or way is refused with AVERROR(EINVAL) and
//   leaves the position as it was.
// - `open` keeps a copy of the bytes: they may change or go once it is made.
// - Two views are read as one run of bytes, the first then the second, without joining them.
// Any thread; a context is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

struct AVIOContext;

namespace platform {

class MemoryInput {
 public:
  // A context reading `bytes`, which it keeps; null when memory runs out.
  static AVIOContext* open(std::string bytes);
  // A context reading `bytes`, which the caller keeps unchanged until `close`; null when memory
  // runs out.
  static AVIOContext* openView(std::string_view bytes);
  // A context reading `head` then `tail` as one run of bytes (an init segment and a fragment),
  // which the caller keeps unchanged until `close`; null when memory runs out.
  static AVIOContext* openView(std::string_view head, std::string_view tail);
  // Frees a context made by `open` or `openView`, and its bytes when it kept them.
  static void close(AVIOContext* context);

  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

 private:
  explicit MemoryInput(std::string bytes) : owned_(std::move(bytes)), head_(owned_) {}
  MemoryInput(std::string_view head, std::string_view tail) : head_(head), tail_(tail) {}

  static AVIOContext* contextFor(MemoryInput* input);
  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seekTo(void* opaque, int64_t offset, int whence);

  std::size_t size() const { return head_.size() + tail_.size(); }

  const std::string owned_;
  const std::string_view head_;
  const std::string_view tail_;
  std::size_t position_ = 0;
};

}  // namespace platform
