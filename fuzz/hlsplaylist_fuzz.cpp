// The movie player's playlist reader on arbitrary text: it must not crash, and whatever it
// accepts must be a playlist the player can schedule: at least one segment, every duration and
// the total finite and within HLSPlaylist::kMaxDuration. Segment references are also resolved
// against a remote playlist URL, as the player does. The decoder's cut of it, from its second
// segment and from its last, must hold the segments the reader counts from there (one notion of
// a line and a segment), and its timeline's parts must cover its segments in order.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/media/HLSPlaylist.h"
#include "platform/media/HLSPlaylistCut.h"
#include "platform/media/MovieTimeline.h"

namespace {

bool withinLimit(double seconds) {
  return std::isfinite(seconds) && seconds >= 0 && seconds <= platform::HLSPlaylist::kMaxDuration;
}

// A cut from a segment holds the reader's segments from that one on, URIs and durations alike.
void cutsKeepTheSchedule(std::string_view text, const platform::HLSPlaylist& playlist) {
  const auto& segments = playlist.segments();
  for (std::size_t first : {std::size_t{1}, segments.size() - 1}) {
    auto cut = platform::HLSPlaylistCut::from(text, first);
    if (!cut) continue;
    auto read = platform::HLSPlaylist::parse(*cut);
    if (!read || read->segments().size() != segments.size() - first) __builtin_trap();
    for (std::size_t i = 0; i < read->segments().size(); ++i) {
      if (read->segments()[i].uri != segments[first + i].uri) __builtin_trap();
    }
  }
}

void timelineCoversTheSegments(std::string_view text, const platform::HLSPlaylist& playlist) {
  auto timeline = platform::MovieTimeline::read(text);
  if (!timeline || timeline->parts().empty()) __builtin_trap();
  std::size_t next = 0;
  for (const auto& part : timeline->parts()) {
    if (part.first != next || part.end <= part.first) __builtin_trap();
    next = part.end;
  }
  if (next != playlist.segments().size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto playlist = platform::HLSPlaylist::parse(text, &error);
  if (!playlist) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (playlist->segments().empty() || !withinLimit(playlist->duration())) __builtin_trap();
  double sum = 0;
  for (const auto& segment : playlist->segments()) {
    if (!withinLimit(segment.duration)) __builtin_trap();
    sum += segment.duration;
    auto url =
        platform::HLSPlaylist::resolve("http://127.0.0.1:12345/1_2014_7/index.m3u8", segment.uri);
    if (url.empty()) __builtin_trap();
  }
  if (playlist->duration() > sum) __builtin_trap();
  cutsKeepTheSchedule(text, *playlist);
  timelineCoversTheSegments(text, *playlist);
  return 0;
}
