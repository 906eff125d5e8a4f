#pragma once
// MediaProbe: whether bytes are a stream the movie player reads, asked of the very library its
// demuxer comes from, with the player's own rule. The player opens a stream by probing its
// first bytes with every demuxer it has: it reads 2 KiB, then twice as much each time no
// demuxer is sure enough, up to 1 MiB. It takes a format only when its score passes the
// library's "retry" mark, but for input that ends within its first probe, where any score at
// all will do. Transport streams, MPEG audio of any layer with or without an
// ID3 tag, AC-3 and E-AC-3, ADTS, fragmented and whole MP4, and whatever else the library reads
// pass; a page, a document or text scores nothing. A reading tells what the demuxer gives of
// bytes (where each packet came from, and whether the decoder takes an audio packet), and a
// segment's name is judged by the rule the library's playlist reader applies to it. Any thread:
// each call opens its own demuxer and decoders over the bytes it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // subtitle or a page is none of them, whatever it scores). Whether it takes one under a given
  // name is `isSegmentURL`.
  static bool isSegmentFormat(const std::string& format);

  // What the demuxer `format` reads from `bytes` read after `init` (a stream's init segment, or
  // what the demuxer read before them; empty for none), as the player's playlist reader hands it
  // a segment: whether it opens them, how many audio and video streams it finds, and how many of
  // their packets it reads (and how many bytes they hold), up to `packetLimit` packets. The
  // demuxer opens nothing else: whatever the bytes name stays unread.
  struct Span {
    // Where a packet's bytes begin in `bytes` (negative: within `init`) and how far the demuxer
    // had read when it gave the packet: the packet came of the input between them.
    std::int64_t from = 0;
    std::int64_t to = 0;
  };
  struct Reading {
    bool opened = false;
    int streams = 0;
    int packets = 0;
    std::int64_t bytes = 0;
    // With `ReadOptions::spans`: each packet's span, in order.
    std::vector<Span> spans;
    // With `ReadOptions::decodeFrom`: how many audio packets from that one on the decoder took.
    int decoded = 0;
  };
  struct ReadOptions {
    int packetLimit = 1;
    // Keep each packet's span, and stop once the demuxer has read past `spansUntil` of `bytes`.
    bool spans = false;
    std::int64_t spansUntil = 0;
    // Hand the audio packets from this one on (counting from 0) to the stream's decoder, as the
    // player does, and stop at the first it takes; -1 for none.
    int decodeFrom = -1;
  };
  static Reading read(const std::string& format, std::string_view init, std::string_view bytes,
                      const ReadOptions& options);
  static Reading read(const std::string& format, std::string_view init, std::string_view bytes,
                      int packetLimit) {
    return read(format, init, bytes, ReadOptions{packetLimit});
  }

  // Whether the player's playlist reader takes a segment of `format` at `url` (an address of
  // http or https): the library's reader takes a segment only when the URL's extension is one
  // of its allowed segment extensions and fits the format the stream was opened as (a transport
  // stream named ".aac", MPEG audio named ".ts" or a segment with no extension are refused).
  static bool isSegmentURL(const std::string& format, const std::string& url);

  // The size of the largest probe the player makes over a file of which `available` bytes are
  // known, `whole` when no more will come; 0 while the first probe cannot be made yet.
  static std::size_t probeSizeFor(std::size_t available, bool whole);
};

}  // namespace platform
