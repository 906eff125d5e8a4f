#pragma once
// MovieTimeline: a movie's playlist as the frame decoder places and seeks its frames, on the
// playlist's own clock: each segment starts at the sum of the #EXTINF durations before it. A
// lecture spliced from recordings (#EXT-X-DISCONTINUITY between them) has timestamps that start
// again, or jump, at each splice; its recordings are the timeline's parts, and the demuxer reads
// one part at a time from a cut of the playlist that ends where the next part begins, so the
// timestamps it reads go on from each other and each part starts at its place on the clock.
//
// Promises:
// - A playlist without a discontinuity is one part, and the demuxer is given it whole when it
//   starts at the first segment.
// - The demuxer starts only where the playlist can be cut (`HLSPlaylistCut`): a playlist that
//   cannot be cut after its first segment is read as one part from its start.
// - Every text the demuxer is given ends (#EXT-X-ENDLIST), so it never waits for a reload.
// A value; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class MovieTimeline {
 public:
  // One recording: segments `first` up to, not including, `end`, starting at `start` seconds.
  struct Part {
    std::size_t first = 0;
    std::size_t end = 0;
    double start = 0;
  };

  // The timeline of the media playlist `text`; absent when the player's reader refuses it.
  static std::optional<MovieTimeline> read(std::string_view text);

  const std::vector<Part>& parts() const { return parts_; }
  // The playlist's duration (the sum of its #EXTINF, as the player counts it), and its longest
  // segment's.
  double duration() const { return duration_; }
  double longestSegment() const { return longest_; }
  // Whether the segments begin from an init section (#EXT-X-MAP): fragments.
  bool isFragmented() const { return fragmented_; }
  // Where segment `segment` starts, in seconds from the movie's start.
  double segmentStart(std::size_t segment) const { return starts_.at(segment); }
  // The segment that holds `seconds` (the first for a time before the movie, the last after it).
  std::size_t segmentAt(double seconds) const;
  // The part that holds segment `segment`.
  std::size_t partOf(std::size_t segment) const;
  // The segment the demuxer can start at to read `segment`: itself where the playlist can be
  // cut there, else the first.
  std::size_t startFor(std::size_t segment) const;
  // The playlist as the demuxer is given it to read from segment `first` (a `startFor` answer)
  // to the end of its part.
  std::string played(std::size_t first) const;

 private:
  std::string text_;
  std::vector<double> starts_;
  std::vector<Part> parts_;
  double duration_ = 0;
  double longest_ = 0;
  bool fragmented_ = false;
  bool cuttable_ = false;
};

}  // namespace platform
