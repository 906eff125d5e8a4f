/*
 * Each open wraps a heap MemoryInput in an AVIO context with a 4 KiB buffer, whose read and seek
 * callbacks find the input again through the context's opaque pointer. Reads copy from `head_` and
 * then `tail_` at the shared `position_`, and seeks move it. `close` frees the input, the buffer
 * and the context together.
 */
#include "platform/media/MemoryInput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr int kBufferBytes = 4096;

}  // namespace

AVIOContext* MemoryInput::open(std::string bytes) {
  return contextFor(new MemoryInput(std::move(bytes)));
}

AVIOContext* MemoryInput::openView(std::string_view bytes) {
  return contextFor(new MemoryInput(bytes, {}));
}

AVIOContext* MemoryInput::openView(std::string_view head, std::string_view tail) {
  return contextFor(new MemoryInput(head, tail));
}

AVIOContext* MemoryInput::contextFor(MemoryInput* input) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  AVIOContext* context =
      buffer ? avio_alloc_context(buffer, kBufferBytes, 0, input, &readPacket, nullptr, &seekTo)
             : nullptr;
  // When either allocation fails, the input is deleted here, so the caller gets null with nothing
  // left to free.
  if (!context) {
    av_free(buffer);
    delete input;
  }
  return context;
}

void MemoryInput::close(AVIOContext* context) {
  delete static_cast<MemoryInput*>(context->opaque);
  // The buffer is freed apart from the context, and through the context's field.
  av_freep(&context->buffer);
  avio_context_free(&context);
}

int MemoryInput::readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* input = static_cast<MemoryInput*>(opaque);
  std::size_t count = 0;
  const auto wanted = static_cast<std::size_t>(std::max(size, 0));
  // This may cross from head to tail in one call. With a 3-byte head, a 5-byte tail, position 2
  // and 4 wanted, 1 byte comes from the head and 3 from the tail, leaving the position at 6.
  while (count < wanted && input->position_ < input->size()) {
    const std::size_t at = input->position_;
    const std::string_view piece = at < input->head_.size()
                                       ? input->head_.substr(at)
                                       : input->tail_.substr(at - input->head_.size());
    const std::size_t part = std::min(piece.size(), wanted - count);
    std::memcpy(buffer + count, piece.data(), part);
    count += part;
    input->position_ += part;
  }
  // This covers both reading at the end and a non-positive `size`.
  if (count == 0) return AVERROR_EOF;
  return static_cast<int>(count);
}

int64_t MemoryInput::seekTo(void* opaque, int64_t offset, int whence) {
  auto* input = static_cast<MemoryInput*>(opaque);
  const auto size = static_cast<int64_t>(input->size());
  int64_t base = 0;
  // `AVSEEK_FORCE` is masked off. `AVSEEK_SIZE` answers the size without moving.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(input->position_);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // With size 10 and `SEEK_CUR` at 4, offsets from -4 to 6 pass. The check never adds `base +
  // offset`, so an extreme offset is refused before it could overflow.
  if (offset < -base || offset > size - base) return AVERROR(EINVAL);
  input->position_ = static_cast<std::size_t>(base + offset);
  return base + offset;
}

}  // namespace platform
