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

  // What a lecture's first media file settled: the player's playlist reader hands every later
  // file to the demuxer that took the first, after the init segment in force.
  struct Stream {
    std::string format;  // the demuxer's name; empty while no file settled it
    std::string init;    // the init segment's bytes as the player reads them, empty for none
  };
  struct Judgement {
    Verdict verdict = Verdict::Undecided;
    std::string format;  // of a file judged media
  };

  // Judges the first bytes of a file (`whole` when no more will come) as the player reads them.
  // The first file of a stream is taken as the player opens a stream: its probe (MediaProbe)
  // takes the bytes as a format, over as many bytes as the probe would read; the format must be
  // one the player's playlist reader takes for a segment, and the bytes must give that demuxer
  // an audio or video packet (an init segment, `isInit`, only its streams). A later file, once
  // `stream` is settled, must give the settled demuxer such a packet, read after the init
  // segment. Undecided until the player's first probe can be made, and while more bytes could
  // still decide; nothing at all is never media.
  static Judgement judge(std::string_view head, bool whole, const Stream& stream,
                         bool isInit = false);
  // The first file of a stream.
  static Verdict judge(std::string_view head, bool whole) { return judge(head, whole, {}).verdict; }
  // Whether `head`, a file's kept beginning, could begin a stream: the player's probe takes it,
  // taken as a whole, as a format a segment may be.
  static bool beginsAsStream(std::string_view head);
  // The bytes a transport stream beginning with `head` is read in: 188 or, where its packets
  // carry 16 bytes of check data, 204.
  static std::size_t transportPacketBytes(std::string_view head);
  // The fewest bytes after which `judge` may decide differently than with `size` bytes: the
  // next probe size of the player.
  static std::size_t nextJudgement(std::size_t size);

  // Whether the bytes begin as a transport stream does.
  static bool startsAsTransportStream(std::string_view head);
};
