#include "platform/net/RelativeURL.h"

#include <cctype>
#include <string_view>

namespace platform {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool hasScheme(const std::string& s) {
  auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

}  // namespace

std::string RelativeURL::resolve(const std::string& base, const std::string& reference) {
  if (hasScheme(reference)) return reference;
  auto schemeEnd = base.find("://");
  if (schemeEnd == std::string::npos) return reference;
  if (startsWith(reference, "//")) return base.substr(0, schemeEnd + 1) + reference;

  auto authorityEnd = base.find_first_of("/?#", schemeEnd + 3);
  std::string origin = base.substr(0, authorityEnd);
  if (startsWith(reference, "/")) return origin + reference;
  if (authorityEnd == std::string::npos || base[authorityEnd] != '/')
    return origin + "/" + reference;

  std::string path = base.substr(0, base.find_first_of("?#", authorityEnd));
  return path.substr(0, path.rfind('/') + 1) + reference;
}

}  // namespace platform
