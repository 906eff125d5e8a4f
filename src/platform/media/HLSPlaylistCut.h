#pragma once
// HLSPlaylistCut: a media playlist as a demuxer is given it to start at a later segment. A
// stream of fragments (segments that begin from an init section, #EXT-X-MAP) cannot be sought
// within once read: the library's reader of fragments keeps the sample table of the fragment it
// read last and reads the next segment's boxes as samples. It is opened again instead, from the
// segment that holds the wanted time, by this cut.
//
// A lecture spliced from recordings (#EXT-X-DISCONTINUITY) is read one recording at a time, each
// from a cut that ends where the next begins: the timestamps within one go on from each other.
//
// The cut keeps every tag (the init section, the key, the playlist's header) and leaves out the
// segments outside it with their #EXTINF; the media sequence moves on by as many as it leaves out
// before it, so a key's initialisation vector, which defaults to a segment's sequence number,
// stays the segment's. Lines are read and segments counted as the playlist's reader
// (`HLSPlaylist`) reads and counts them, so segment `first` is the schedule's segment `first`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class HLSPlaylistCut {
 public:
  // Whether the playlist's segments begin from an init section.
  static bool hasInitSection(std::string_view text);

  // `text` starting at its segment `first` (0 for the first); absent when a segment's byte
  // range goes on from one left out, or `first` is not a segment of it.
  static std::optional<std::string> from(std::string_view text, std::size_t first);
  // `text` with its segments `first` up to, not including, `end` (beyond the last: to the end);
  // absent as for `from`, and when `end` is not after `first`.
  static std::optional<std::string> between(std::string_view text, std::size_t first,
                                            std::size_t end);
};

}  // namespace platform
