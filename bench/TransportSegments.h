#pragma once
// Segments of a transport stream the player plays, for the benches that download or judge them:
// a source made once with ffmpeg, and segments cut from it as a lecture's would be (the source's
// tables, then whole packets of it from a place that moves with the segment's index, so segments
// differ).

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

// MPEG audio in a transport stream, a PES packet per frame so that any few kilobytes of it hold
// whole frames; empty when ffmpeg fails.
inline std::string makeTransportSource(const std::string& folder) {
  const std::string path = folder + "/source.ts";
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=30 -c:a mp2 "
      "-b:a 128k -pes_payload_size 0 -f mpegts '" +
      path + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Segment `index` of at most `size` bytes cut from `source`: its service, program association
// and map tables, then whole packets.
inline std::string transportSegment(const std::string& source, std::size_t size,
                                    std::size_t index) {
  constexpr std::size_t kPacket = 188;
  constexpr std::size_t kTablePackets = 3;
  const std::size_t sourcePackets = source.size() / kPacket - kTablePackets;
  std::string bytes = source.substr(0, kTablePackets * kPacket);
  std::size_t at = (index * 7) % sourcePackets;
  while (bytes.size() + kPacket <= size) {
    bytes.append(source, (kTablePackets + at) * kPacket, kPacket);
    at = (at + 1) % sourcePackets;
  }
  return bytes;
}

}  // namespace bench
