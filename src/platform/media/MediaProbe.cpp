#include "platform/media/MediaProbe.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace platform {

std::size_t MediaProbe::probeSizeFor(std::size_t available, bool whole) {
  if (whole) return std::min(available, kMaxProbeBytes);
  if (available < kFirstProbeBytes) return 0;
  std::size_t size = kFirstProbeBytes;
  while (size * 2 <= available && size < kMaxProbeBytes) size *= 2;
  return size;
}

MediaProbe::Result MediaProbe::probe(std::string_view bytes, bool whole) {
  Result result;
  const std::size_t size = std::min(bytes.size(), kMaxProbeBytes);
  if (size == 0) return result;
  // The demuxers may read a little past the end of what they are given: the library asks for
  // zeroed padding after the bytes.
  std::vector<unsigned char> buffer(size + AVPROBE_PADDING_SIZE, 0);
  std::memcpy(buffer.data(), bytes.data(), size);
  AVProbeData data{};
  // No name: a server names a page "0.ts" as readily as a segment, so only the bytes count.
  data.filename = "";
  data.buf = buffer.data();
  data.buf_size = static_cast<int>(size);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
  result.score = score;
  if (format) result.format = format->name;
  // Input shorter than the first probe is all the player will ever probe of it.
  const bool allThereIs = whole && size < kFirstProbeBytes;
  result.isMedia = format && score > (allThereIs ? 0 : AVPROBE_SCORE_RETRY);
  return result;
}

}  // namespace platform
