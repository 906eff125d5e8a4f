#pragma once
// MediaType: whether an answer can be one of a lecture's playlist files, judged as the player
// judges it: by its first bytes, probed by the player's own demuxer library (MediaProbe), not by
// its label. Servers label segments as whatever their
// type table says (text/plain, text/vnd.trolltech.linguist for ".ts", force-download types), so
// a label proves nothing either way, except the few that surely name a page. A captive portal or
// a server's error page answers with 200 and a page; stored under a segment's name it would make
// the lecture look downloaded while it cannot play.

#include <cstddef>
#include <string>
#include <string_view>

class MediaType {
 public:
  enum class Verdict {
    Undecided,  // too few bytes yet to tell
    Media,      // a stream a player reads, or a playlist
    NotMedia,   // anything else: a page, JSON, text, an image
  };

  static constexpr std::size_t kTransportPacketBytes = 188;

  // Judges the first bytes of a file (`whole` when no more will come). Media are what the
  // player's probe takes (MediaProbe), over as many bytes as its probe would read, and a
  // playlist ("#EXTM3U" after a byte-order mark and blanks). Undecided until the player's first
  // probe can be made, and while a larger one could still decide; nothing at all is never media.
  static Verdict judge(std::string_view head, bool whole);
  // The fewest bytes after which `judge` may decide differently than with `size` bytes: the
  // next probe size of the player.
  static std::size_t nextJudgement(std::size_t size);

  // Whether the bytes begin as a transport stream does.
  static bool startsAsTransportStream(std::string_view head);
};
