/*
 * Turns playlist text into an ordered list of segments and a total duration. lines() drops a
 * byte-order mark, splits the text on LF and trims each line. parse() then checks that the first
 * non-blank line is the header and walks the remaining lines, giving each #EXTINF duration to the
 * next segment line and carrying any discontinuity flag forward onto that same segment. Every
 * refusal goes through fail, which writes the reason only when the caller passed somewhere to keep
 * it.
 */
#include "platform/media/HLSPlaylist.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/net/RelativeURL.h"

namespace platform {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The duration of an "#EXTINF:<seconds>[,<title>]" line, at most kMaxDuration; absent when it
// is not a finite, non-negative number.
std::optional<double> extinfDuration(std::string_view line) {
  // The line begins with "#EXTINF:", so a colon is always found; for "#EXTINF: 4.5 ,Intro" the
  // value is cut at the comma and trimmed to "4.5".
  auto value = trim(line.substr(line.find(':') + 1));
  value = trim(value.substr(0, value.find(',')));
  double seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // from_chars must use up the whole value, so "4.5s" stops at the 's' and is refused, as is an
  // empty value.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return {};
  if (!std::isfinite(seconds) || seconds < 0) return {};
  return std::min(seconds, HLSPlaylist::kMaxDuration);
}

std::optional<HLSPlaylist> fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return {};
}

}  // namespace

std::vector<std::string_view> HLSPlaylist::lines(std::string_view text) {
  if (startsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    // Trimming also removes the CR of a CRLF ending.
    out.push_back(trim(text.substr(0, end)));
    // A last line without a newline still counts as a line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<HLSPlaylist> HLSPlaylist::parse(std::string_view text, std::string* error) {
  auto all = lines(text);
  std::size_t i = 0;
  while (i < all.size() && all[i].empty()) ++i;
  if (i == all.size() || all[i] != "#EXTM3U") return fail(error, "not an HLS playlist");

  HLSPlaylist playlist;
  // The duration of the #EXTINF waiting for its segment line, when `hasPending`.
  double pending = 0;
  bool hasPending = false;
  bool discontinuity = false;  // since the last segment
  for (++i; i < all.size(); ++i) {
    auto line = all[i];
    if (line.empty()) continue;
    if (startsWith(line, "#EXT-X-STREAM-INF")) return fail(error, "a master playlist");
    if (startsWith(line, "#EXTINF:")) {
      auto duration = extinfDuration(line);
      if (!duration) return fail(error, "an #EXTINF duration that is not a number");
      // A second #EXTINF before any segment line replaces the first.
      pending = *duration;
      hasPending = true;
      continue;
    }
    // The tag is not a segment line, so the flag waits for the next segment; several tags in a row
    // still give one flag.
    if (line == "#EXT-X-DISCONTINUITY") discontinuity = true;
    if (!isSegmentLine(line)) continue;  // other tags and comments
    if (!hasPending) return fail(error, "a segment without #EXTINF");
    // The exchange clears the flag, so it marks only this segment.
    playlist.segments_.push_back({std::string(line), pending, std::exchange(discontinuity, false)});
    // The total is capped as it grows, so a long list of week-long segments stays at kMaxDuration.
    playlist.duration_ = std::min(playlist.duration_ + pending, kMaxDuration);
    hasPending = false;
  }
  if (playlist.segments_.empty()) return fail(error, "a playlist without segments");
  return playlist;
}

std::string HLSPlaylist::resolve(const std::string& base, const std::string& reference) {
  return RelativeURL::resolve(base, reference);
}

}  // namespace platform
