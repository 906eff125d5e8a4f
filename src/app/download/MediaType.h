#pragma once
// MediaType: whether an answer can be one of a lecture's playlist files, judged as a player
// judges it: by its first bytes, not by its label. Servers label segments as whatever their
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

  // The bytes `judge` needs before it decides on a file that goes on.
  static constexpr std::size_t kJudgedBytes = 3 * 188 + 1;
  static constexpr std::size_t kTransportPacketBytes = 188;

  // True for the types that surely name a page (text/html, application/xhtml+xml,
  // application/json), whatever their parameters and case: such an answer fails at once.
  static bool namesAPage(const std::string& mimeType);

  // Judges the first bytes of a file (`whole` when no more will come). Media are an MPEG
  // transport stream (sync byte 0x47 at each 188-byte packet seen, one packet at least), an MP4
  // box, ADTS audio, an ID3 header (packed audio) and a playlist ("#EXTM3U" after a byte-order mark
  // and blanks). Nothing, or a page ("<!DOCTYPE", "<html", "{"), is never media.
  static Verdict judge(std::string_view head, bool whole);

  // Whether the bytes begin as a transport stream does.
  static bool startsAsTransportStream(std::string_view head);
};
