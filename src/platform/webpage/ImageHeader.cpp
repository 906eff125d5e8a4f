#include "platform/webpage/ImageHeader.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

unsigned big16(const Bytes& d, std::size_t at) { return d[at] << 8 | d[at + 1]; }
unsigned little16(const Bytes& d, std::size_t at) { return d[at] | d[at + 1] << 8; }
unsigned long big32(const Bytes& d, std::size_t at) {
  return static_cast<unsigned long>(big16(d, at)) << 16 | big16(d, at + 2);
}

bool startsWith(const Bytes& d, const char* signature, std::size_t length) {
  return d.size() >= length && std::memcmp(d.data(), signature, length) == 0;
}

}  // namespace

std::optional<ImageHeader::PixelSize> ImageHeader::pixelSize(const Bytes& data) {
  if (startsWith(data, "\x89PNG\r\n\x1a\n", 8)) return png(data);
  if (startsWith(data, "\xff\xd8", 2)) return jpeg(data);
  if (startsWith(data, "GIF87a", 6) || startsWith(data, "GIF89a", 6)) return gif(data);
  return std::nullopt;
}

// The first chunk is the header, with the width and height.
std::optional<ImageHeader::PixelSize> ImageHeader::png(const Bytes& data) {
  if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  return PixelSize{static_cast<long long>(big32(data, 16)),
                   static_cast<long long>(big32(data, 20))};
}

// Markers up to the first start of frame, which holds the height and the width.
std::optional<ImageHeader::PixelSize> ImageHeader::jpeg(const Bytes& data) {
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return std::nullopt;
    unsigned marker = data[at + 1];
    if (marker == 0xFF) {  // fill bytes before a marker
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    unsigned length = big16(data, at + 2);
    if (length < 2) return std::nullopt;
    bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (at + 9 > data.size()) return std::nullopt;
      return PixelSize{static_cast<long long>(big16(data, at + 7)),
                       static_cast<long long>(big16(data, at + 5))};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// The logical screen, then every block: a frame's extent may reach beyond the screen.
std::optional<ImageHeader::PixelSize> ImageHeader::gif(const Bytes& data) {
  if (data.size() < 13) return std::nullopt;
  PixelSize size{little16(data, 6), little16(data, 8)};
  std::size_t at = 13;
  if (data[10] & 0x80) at += 3u << ((data[10] & 0x07) + 1);  // the global colour table
  // Data sub-blocks: a length byte, that many bytes, until a zero length.
  auto skipSubBlocks = [&data](std::size_t* position) {
    while (*position < data.size()) {
      unsigned length = data[*position];
      *position += 1 + length;
      if (length == 0) return true;
    }
    return false;
  };
  while (at < data.size()) {
    unsigned char block = data[at];
    if (block == 0x3B) return size;  // the trailer
    if (block == 0x21) {             // an extension
      at += 2;
      if (!skipSubBlocks(&at)) return size;
      continue;
    }
    if (block != 0x2C || at + 10 > data.size()) return size;  // what decoders stop at
    long long left = little16(data, at + 1);
    long long top = little16(data, at + 3);
    size.width = std::max(size.width, left + little16(data, at + 5));
    size.height = std::max(size.height, top + little16(data, at + 7));
    unsigned char flags = data[at + 9];
    at += 10;
    if (flags & 0x80) at += 3u << ((flags & 0x07) + 1);  // a local colour table
    at += 1;                                             // the LZW code size
    if (!skipSubBlocks(&at)) return size;
  }
  return size;
}

}  // namespace platform
