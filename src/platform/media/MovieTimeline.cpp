/*
 * Reads a media playlist once into per-segment starts (running sums of #EXTINF) and parts split at
 * discontinuities, but only where the playlist can be cut. The lookups search these vectors by
 * binary search. `played` then gives the demuxer the text from a start segment to its part's end,
 * always closed with an end tag.
 */
#include "platform/media/MovieTimeline.h"

#include <algorithm>

#include "platform/media/HLSPlaylist.h"
#include "platform/media/HLSPlaylistCut.h"

namespace platform {

namespace {

// The playlist as the player plays it: the segments it lists now, and no more. A playlist
// without its end would have the demuxer wait for reloads, for as long as it says.
std::string asPlayed(std::string text) {
  if (text.find("#EXT-X-ENDLIST") == std::string::npos) text += "\n#EXT-X-ENDLIST\n";
  return text;
}

}  // namespace

std::optional<MovieTimeline> MovieTimeline::read(std::string_view text) {
  std::optional<HLSPlaylist> playlist = HLSPlaylist::parse(text);
  if (!playlist) return std::nullopt;
  MovieTimeline timeline;
  timeline.text_ = std::string(text);
  timeline.fragmented_ = HLSPlaylistCut::hasInitSection(text);
  timeline.duration_ = playlist->duration();
  const std::vector<HLSSegment>& segments = playlist->segments();
  // A one-segment playlist is never cuttable, so every segment stays in part 0.
  timeline.cuttable_ = segments.size() > 1 && HLSPlaylistCut::from(text, 1).has_value();
  double start = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Example: durations 4, 4, 4, a discontinuity on segment 2 and a cuttable playlist give parts
    // {0,2,0} and {2,3,8}.
    bool splice = i > 0 && segments[i].discontinuity && timeline.cuttable_;
    if (i == 0 || splice) timeline.parts_.push_back({i, i, start});
    timeline.parts_.back().end = i + 1;
    timeline.starts_.push_back(start);
    timeline.longest_ = std::max(timeline.longest_, segments[i].duration);
    start += segments[i].duration;
  }
  return timeline;
}

std::size_t MovieTimeline::segmentAt(double seconds) const {
  auto after = std::upper_bound(starts_.begin(), starts_.end(), seconds);
  // With starts 0, 4, 8, a time of 5 gives segment 1; -1 finds no earlier start and gives 0.
  return after == starts_.begin() ? 0 : static_cast<std::size_t>(after - starts_.begin() - 1);
}

std::size_t MovieTimeline::partOf(std::size_t segment) const {
  auto after = std::upper_bound(parts_.begin(), parts_.end(), segment,
                                [](std::size_t s, const Part& part) { return s < part.first; });
  // The first part always begins at segment 0, so the bound lies past it and subtracting one
  // cannot underflow.
  return static_cast<std::size_t>(after - parts_.begin() - 1);
}

std::size_t MovieTimeline::startFor(std::size_t segment) const {
  return cuttable_ && segment < starts_.size() ? segment : 0;
}

std::string MovieTimeline::played(std::size_t first) const {
  const Part& part = parts_[partOf(first)];
  // Reading one whole part from its start needs no cut.
  if (first == 0 && part.end == starts_.size()) return asPlayed(text_);
  std::optional<std::string> cut = HLSPlaylistCut::between(text_, first, part.end);
  return asPlayed(cut ? std::move(*cut) : text_);
}

}  // namespace platform
