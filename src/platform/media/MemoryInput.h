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
  // Frees a context made by `open` or `openView`, and its bytes when it kept them.
  static void close(AVIOContext* context);

  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

 private:
  explicit MemoryInput(std::string bytes) : owned_(std::move(bytes)), bytes_(owned_) {}
  explicit MemoryInput(std::string_view bytes) : bytes_(bytes) {}

  static AVIOContext* contextFor(MemoryInput* input);
  static int readPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t seekTo(void* opaque, int64_t offset, int whence);

  const std::string owned_;
  const std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace platform
