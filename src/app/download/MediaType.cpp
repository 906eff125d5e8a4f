#include "download/MediaType.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "download/M3U8.h"

namespace {

std::string lowerCased(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view withoutParameters(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return type;
}

bool isTransportStream(std::string_view head) {
  for (std::size_t at = 0; at < head.size() && at < MediaType::kJudgedBytes;
       at += MediaType::kTransportPacketBytes) {
    if (static_cast<unsigned char>(head[at]) != 0x47) return false;
  }
  return true;
}

// An ISO base media file begins with a box: a 32-bit size, then its four-letter type.
bool isMp4Box(std::string_view head) {
  static constexpr std::array<std::string_view, 10> kTopLevelBoxes = {
      "ftyp", "styp", "moof", "moov", "sidx", "mdat", "free", "skip", "emsg", "prft"};
  if (head.size() < 8) return false;
  return std::find(kTopLevelBoxes.begin(), kTopLevelBoxes.end(), head.substr(4, 4)) !=
         kTopLevelBoxes.end();
}

// ADTS: twelve sync bits, then an MPEG version bit and the layer, which is always 0.
bool isAdts(std::string_view head) {
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
         (static_cast<unsigned char>(head[1]) & 0xF6) == 0xF0;
}

bool isId3(std::string_view head) { return head.substr(0, 3) == "ID3"; }

}  // namespace

bool MediaType::namesAPage(const std::string& mimeType) {
  const std::string type = lowerCased(withoutParameters(mimeType));
  return type == "text/html" || type == "application/xhtml+xml" || type == "application/json";
}

bool MediaType::startsAsTransportStream(std::string_view head) {
  return !head.empty() && static_cast<unsigned char>(head[0]) == 0x47;
}

MediaType::Verdict MediaType::judge(std::string_view head, bool whole) {
  if (!whole && head.size() < kJudgedBytes) return Verdict::Undecided;
  if (head.empty()) return Verdict::NotMedia;
  // A transport stream is whole packets: less than one is a letter "G", not a stream.
  if (startsAsTransportStream(head))
    return head.size() >= kTransportPacketBytes && isTransportStream(head) ? Verdict::Media
                                                                           : Verdict::NotMedia;
  // A page ("<!DOCTYPE", "<html", "{") matches none of these, whatever its label says.
  if (isMp4Box(head) || isAdts(head) || isId3(head) || M3U8::hasPlaylistHeader(head))
    return Verdict::Media;
  return Verdict::NotMedia;
}
