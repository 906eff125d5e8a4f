#pragma once
// StreamCarry: what the player's demuxer keeps of a lecture's files once it has read them, kept
// as bytes to read again before a later file. The player's playlist reader hands every segment to
// the one demuxer the first opened, so a later file is played with what the files before it
// left: a transport stream's tables (its PAT and PMTs) and the packets its open PES packets
// began with, or the first frames of an elementary audio stream (past its ID3 tag). A file a fresh
// demuxer reads nothing of (five packets without their own tables, a last part of one frame) is
// read after the carry instead, and taken when it adds to what the demuxer gives: more packets, or
// more bytes in them, for a transport stream; an audio packet the stream's decoder takes, for the
// others. Fragmented MP4 carries nothing: its init segment is its state, and each fragment stands
// alone.
//
// A carry holds at most 16 tables and PES starts of 204 bytes each (a transport stream) or 4 KiB
// (the others). Pure functions of their arguments: any thread.

#include <cstddef>
#include <string>
#include <string_view>

class StreamCarry {
 public:
  // The most bytes of an elementary stream's beginning kept.
  static constexpr std::size_t kElementaryBytes = 4096;
  // The most transport stream PIDs whose tables or PES starts are kept.
  static constexpr std::size_t kMostPids = 16;

  // The carry once the demuxer `format` has read `bytes` (the stream's bytes as the player reads
  // them, deciphered) after `carry`.
  static std::string after(const std::string& format, std::string_view carry,
                           std::string_view bytes);
  // Whether the demuxer `format`, having read `carry`, gives the player something of `bytes`.
  static bool readsOn(const std::string& format, std::string_view carry, std::string_view bytes);

 private:
  // The bytes of the ID3 tag `bytes` begin with, header and footer included; 0 for none.
  static std::size_t id3TagBytes(std::string_view bytes);
  static std::string transportAfter(std::string_view carry, std::string_view bytes);
  static bool transportReadsOn(const std::string& format, std::string_view carry,
                               std::string_view bytes);
  static bool elementaryReadsOn(const std::string& format, std::string_view carry,
                                std::string_view bytes);
};
