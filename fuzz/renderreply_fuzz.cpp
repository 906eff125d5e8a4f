// The application's reader of what a renderer answers (`PageRenderReply::decode`), on arbitrary
// bytes: the first two bytes choose the drawing's size asked for (1 ... 256 pixels a side), the
// rest is the answer. A renderer taken over by its page writes anything; the reader must never
// crash, must hand back a drawing of exactly the size asked for and a reason that is the
// application's own text (no control byte, at most `kMaxReasonBytes`), and what it accepts must
// be what the same reply writes, once its reason is read so.

#include <cstddef>
#include <cstdint>

#include "platform/webpage/PageRenderReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  int width = data[0] + 1;
  int height = data[1] + 1;
  platform::Bytes bytes(data + 2, data + size);
  auto reply = platform::PageRenderReply::decode(platform::Bytes(bytes), width, height);
  if (!reply) return 0;
  if (reply->pixelWidth != width || reply->pixelHeight != height ||
      reply->pixels.size() != static_cast<std::size_t>(width) * height * 4) {
    __builtin_trap();
  }
  if (reply->unconfined.size() > platform::PageRenderReply::kMaxReasonBytes) __builtin_trap();
  for (char c : reply->unconfined) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
  }
  platform::Bytes written = reply->encode();
  auto again = platform::PageRenderReply::decode(platform::Bytes(written), width, height);
  if (!again || again->encode() != written) __builtin_trap();
  return 0;
}
