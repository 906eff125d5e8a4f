#include "platform/media/HLSPlaylistCut.h"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kMediaSequence = "#EXT-X-MEDIA-SEQUENCE:";

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The lines of `text`, without their ends.
std::vector<std::string_view> linesOf(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(trimmed(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool isSegment(std::string_view line) { return !line.empty() && line.front() != '#'; }

// The sequence number a "#EXT-X-MEDIA-SEQUENCE:" line gives; absent when it is no number.
std::optional<std::uint64_t> sequenceOf(std::string_view line) {
  std::string_view value = trimmed(line.substr(kMediaSequence.size()));
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

}  // namespace

bool HLSPlaylistCut::hasInitSection(std::string_view text) {
  for (std::string_view line : linesOf(text)) {
    if (line.starts_with("#EXT-X-MAP:")) return true;
  }
  return false;
}

std::optional<std::string> HLSPlaylistCut::from(std::string_view text, std::size_t first) {
  std::vector<std::string_view> lines = linesOf(text);
  std::uint64_t sequence = 0;
  std::size_t segments = 0;
  for (std::string_view line : lines) {
    if (line.starts_with("#EXT-X-BYTERANGE:")) return std::nullopt;
    if (line.starts_with(kMediaSequence)) {
      std::optional<std::uint64_t> number = sequenceOf(line);
      if (!number) return std::nullopt;
      sequence = *number;
    }
    segments += isSegment(line);
  }
  if (first >= segments) return std::nullopt;
  std::string cut;
  bool header = false;
  std::size_t segment = 0;
  std::vector<std::string_view> durations;  // the #EXTINF of the segment to come
  for (std::string_view line : lines) {
    if (line.starts_with(kMediaSequence)) continue;
    if (line.starts_with("#EXTINF:")) {
      durations.push_back(line);
      continue;
    }
    if (isSegment(line) && segment++ < first) {
      durations.clear();
      continue;
    }
    for (std::string_view duration : durations) cut.append(duration).append("\n");
    durations.clear();
    cut.append(line).append("\n");
    if (line == "#EXTM3U" && !std::exchange(header, true)) {
      cut.append(kMediaSequence).append(std::to_string(sequence + first)).append("\n");
    }
  }
  return cut;
}

}  // namespace platform
