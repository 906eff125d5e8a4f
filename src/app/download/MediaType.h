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
#include <vector>

class MediaType {
 public:
  enum class Verdict {
    Undecided,  // too few bytes yet to tell
    Media,      // a stream a player reads, or a playlist
    NotMedia,   // anything else: a page, JSON, text, an image
    // A whole file that leaves its stream's first probe undecided while more of the stream
    // follows: the player's probe reads on past its end into the next file, so it is kept and
    // judged with what follows (`Stream::pending`).
    Pending,
  };

  // Where a file stands in its lecture's stream.
  enum class Place {
    Last,      // the last (or only) entry: the player reads nothing of the stream past it
    Followed,  // an entry with more after it, which the player's first probe reads on into
    Init,      // an init segment, read before the entries
  };

  static constexpr std::size_t kTransportPacketBytes = 188;

  // What a lecture's first media file settled: the player's playlist reader hands every later
  // file to the demuxer that took the first, after the init segment in force.
  struct Stream {
    std::string format;  // the demuxer's name; empty while no file settled it
    std::string init;    // the init segment's bytes as the player reads them, empty for none
    // While no file settled the stream: the bytes of the files before, as the player reads
    // them (deciphered), which its first probe reads before the next file's; at most the
    // player's largest probe.
    std::string pending;
    // Where each file kept in `pending` ends in it, in order.
    std::vector<std::size_t> pendingEnds;
    // Once settled: what the demuxer keeps of the files read so far (StreamCarry), read before
    // a later file that gives a fresh demuxer nothing on its own.
    std::string carry;
  };
  struct Judgement {
    Verdict verdict = Verdict::Undecided;
    std::string format;  // of a file judged media
    // Of a stream file judged media: the stream's carry once the player has read it.
    std::string carry;
  };

  // Judges the first bytes of a file (`whole` when no more will come) as the player reads them.
  // The first file of a stream is taken as the player opens a stream: its probe (MediaProbe)
  // takes the bytes as a format, over as many bytes as the probe would read; the format must be
  // one the player's playlist reader takes for a segment, and the bytes must give that demuxer
  // an audio or video packet (an init segment, `isInit`, only its streams). A later file, once
  // `stream` is settled, must give the settled demuxer such a packet, read after the init
  // segment, or, when a fresh demuxer reads nothing of it, give the player something read after
  // the stream's carry (StreamCarry::readsOn); a later file of an AC-3, E-AC-3 or ADTS stream
  // must be a run of its frames that decode (`judgeFrames`). Undecided until the player's first
  // probe can be made, and while more bytes could still decide; nothing at all is never media.
  static Judgement judge(std::string_view head, bool whole, const Stream& stream,
                         bool isInit = false);
  // Judges a file of a lecture's stream (`stream` null for a file of no stream) as the player
  // reads it: an init segment on its own; a file after the one that settled the stream by
  // `stream`'s format; while none settled it, the file is read after the stream's pending bytes,
  // as the player's first probe reads across files, and a whole file that leaves that probe
  // undecided is Pending when more of the stream follows and is judged as all there is when it
  // is the last. The bytes that settle the stream must give the player a packet from within each
  // file kept pending: one that gives nothing (an error page answered for the first segment) is
  // no part of the stream, and the file that settles it is refused with it (NotMedia).
  static Judgement judgeInStream(std::string_view head, bool whole, const Stream& stream,
                                 Place place);
  // How many bytes judging a file of `headSize` bytes in the stream reads: 0 when it cannot
  // change the verdict the pending bytes got (a file that does not take them to the player's
  // next probe size), so a lecture of many short parts is probed at most once per probe size.
  static std::size_t judgedBytes(std::size_t headSize, bool whole, const Stream& stream,
                                 Place place);
  // Keeps the bytes of a file judged Pending (as the player reads them) for the next judgement.
  static void addPending(Stream& stream, std::string_view bytes);
  // A file judged media: the first settles the stream on its format (the pending bytes go), and
  // each takes the stream's carry on.
  static void settle(Stream& stream, const Judgement& judgement);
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

  // Whether the player's playlist reader opens a segment of a `format` stream both where the
  // lecture names it (`url`) and where its stored copy does (`storedName`, on the local media
  // server): it takes only names whose extension fits the format.
  static bool fitsSegmentName(const std::string& format, const std::string& url,
                              const std::string& storedName);

  // Whether the bytes begin as a transport stream does.
  static bool startsAsTransportStream(std::string_view head);

 private:
  // The frames of a file decoded before it is taken for sound the player plays.
  static constexpr int kFramesDecoded = 8;
  // A later file of an AC-3, E-AC-3 or ADTS stream (platform::ElementaryFrames): its own bytes
  // must be a run of that stream's frames to its end, and the frames that end in it must
  // decode. The run goes on from the frames of `before` (the end of the file before, as the
  // player reads it; the stream's carry) where it is one; else it begins within a frame's length
  // of the file's start. Undecided while a run may still begin, or no frame has ended in the
  // file yet, unless `allThereIs`.
  static Judgement judgeFrames(const std::string& format, std::string_view bytes, bool allThereIs,
                               std::string_view before);
};
