#include "download/MediaType.h"

#include <array>
#include <string_view>

bool MediaType::isMedia(const std::string& mimeType) {
  if (mimeType.empty()) return true;
  const std::string_view type = mimeType;
  if (type.starts_with("video/") || type.starts_with("audio/")) return true;
  static constexpr std::array<std::string_view, 6> kMediaApplicationTypes = {
      "application/octet-stream", "binary/octet-stream", "application/vnd.apple.mpegurl",
      "application/x-mpegurl",    "application/mp2t",    "application/mp4"};
  for (auto known : kMediaApplicationTypes) {
    if (type == known) return true;
  }
  return false;
}
