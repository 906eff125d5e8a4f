#pragma once
// MediaProbe: whether bytes are a stream the movie player reads, asked of the very library its
// demuxer comes from, with the player's own rule. The player opens a stream by probing its
// first bytes with every demuxer it has: it reads 2 KiB, then twice as much each time no
// demuxer is sure enough, up to 1 MiB. It takes a format only when its score passes the
// library's "retry" mark, but for input that ends within its first probe, where any score at
// all will do. Transport streams, MPEG audio of any layer with or without an
// ID3 tag, AC-3 and E-AC-3, ADTS, fragmented and whole MP4, and whatever else the library reads
// pass; a page, a document or text scores nothing.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class MediaProbe {
 public:
  // The bytes the player's first probe reads, and the most any of its probes reads.
  static constexpr std::size_t kFirstProbeBytes = 2048;
  static constexpr std::size_t kMaxProbeBytes = std::size_t{1} << 20;

  struct Result {
    // The score passed the player's mark for the probe: the player takes the bytes as `format`.
    bool isMedia = false;
    // The demuxer's name ("mpegts", "mp3", "mov,mp4,m4a,3gp,3g2,mj2", ...); empty when none
    // scored at all.
    std::string format;
    int score = 0;
  };

  // Probes `bytes` (at most `kMaxProbeBytes` of them) as the player's probe of that size would;
  // `whole` when nothing follows them.
  static Result probe(std::string_view bytes, bool whole);

  // Whether the player's playlist reader takes a stream of `format` for a segment at all: the
  // library's HLS reader takes those of its allowed segment extensions only (a picture, a
  // subtitle or a page is none of them, whatever it scores).
  static bool isSegmentFormat(const std::string& format);

  // What the demuxer `format` reads from `bytes` read after `init` (a stream's init segment,
  // empty for none), as the player's playlist reader hands it a segment: whether it opens them,
  // how many audio and video streams it finds and how many of their packets it reads, counting
  // up to `packetLimit`. The demuxer opens nothing else: whatever the bytes name stays unread.
  struct Reading {
    bool opened = false;
    int streams = 0;
    int packets = 0;
  };
  static Reading read(const std::string& format, std::string_view init, std::string_view bytes,
                      int packetLimit);

  // The size of the largest probe the player makes over a file of which `available` bytes are
  // known, `whole` when no more will come; 0 while the first probe cannot be made yet.
  static std::size_t probeSizeFor(std::size_t available, bool whole);
};

}  // namespace platform
