/*
 * Cuts playlist text in two passes over the lines that HLSPlaylist::lines gives. The first pass
 * counts segments and reads the media sequence; it refuses a byte range when segments would be
 * left out before it, and refuses a sequence that is not a number. The second pass copies lines,
 * holding each #EXTINF until the segment line after it shows whether that segment is kept. It also
 * writes a new media sequence right after the first header.
 */
#include "platform/media/HLSPlaylistCut.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/media/HLSPlaylist.h"

namespace platform {

namespace {

constexpr std::string_view kMediaSequence = "#EXT-X-MEDIA-SEQUENCE:";

// Blanks about a value within a line (the line itself is trimmed by the playlist's reader).
std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

// The sequence number a "#EXT-X-MEDIA-SEQUENCE:" line gives; absent when it is no number.
std::optional<std::uint64_t> sequenceOf(std::string_view line) {
  // The tag's prefix is skipped and blanks around the number are dropped before it is parsed.
  std::string_view value = trimmed(line.substr(kMediaSequence.size()));
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // A sign, a trailing character or a number too large for 64 bits leaves from_chars short of the
  // end or in error, so the line is refused.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

}  // namespace

bool HLSPlaylistCut::hasInitSection(std::string_view text) {
  for (std::string_view line : HLSPlaylist::lines(text)) {
    if (line.starts_with("#EXT-X-MAP:")) return true;
  }
  return false;
}

std::optional<std::string> HLSPlaylistCut::from(std::string_view text, std::size_t first) {
  // The largest size_t means no end, so every segment from `first` on is kept.
  return between(text, first, std::numeric_limits<std::size_t>::max());
}

std::optional<std::string> HLSPlaylistCut::between(std::string_view text, std::size_t first,
                                                   std::size_t end) {
  std::vector<std::string_view> lines = HLSPlaylist::lines(text);
  std::uint64_t sequence = 0;
  std::size_t segments = 0;
  for (std::string_view line : lines) {
    // Only a cut that drops earlier segments is refused, whichever segment the range belongs to.
    if (first > 0 && line.starts_with("#EXT-X-BYTERANGE:")) return std::nullopt;
    if (line.starts_with(kMediaSequence)) {
      std::optional<std::uint64_t> number = sequenceOf(line);
      if (!number) return std::nullopt;
      // When the tag appears more than once, the last value is used.
      sequence = *number;
    }
    segments += HLSPlaylist::isSegmentLine(line);
  }
  // With 3 segments, a `first` of 3 names no segment, and an `end` of 2 with a `first` of 2 keeps
  // none.
  if (first >= segments || end <= first) return std::nullopt;
  std::string cut;
  bool header = false;
  std::size_t segment = 0;
  std::vector<std::string_view> durations;  // the #EXTINF of the segment to come
  for (std::string_view line : lines) {
    // The original tag is dropped because a moved-on sequence is written after the header.
    if (line.starts_with(kMediaSequence)) continue;
    if (line.starts_with("#EXTINF:")) {
      durations.push_back(line);
      continue;
    }
    if (HLSPlaylist::isSegmentLine(line)) {
      // With `first` 1 and `end` 3, segments 1 and 2 are kept out of 0 to 4.
      const bool kept = segment >= first && segment < end;
      ++segment;
      if (!kept) {
        // A segment that is left out takes its held #EXTINF lines with it.
        durations.clear();
        continue;
      }
    }
    // A tag or kept segment line writes the held #EXTINF lines ahead of itself, in their order.
    for (std::string_view duration : durations) cut.append(duration).append("\n");
    durations.clear();
    cut.append(line).append("\n");
    if (line == "#EXTM3U" && !std::exchange(header, true)) {
      // A sequence of 10 with `first` 3 gives 13, so each kept segment keeps its own number.
      cut.append(kMediaSequence).append(std::to_string(sequence + first)).append("\n");
    }
  }
  return cut;
}

}  // namespace platform
