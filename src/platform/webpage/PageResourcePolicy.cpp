/*
 * Decides which URLs a page may load, and maps file URLs to local paths. A remote page may reach
 * only http or https URLs. A file page may reach only files in its own folder or below it: both
 * URLs are turned into decoded paths by filePath, and pathBelow checks that the resource's path
 * starts with the folder and that the rest never climbs out. A URL longer than kMaxURLBytes is
 * refused before anything else.
 */
#include "platform/webpage/PageResourcePolicy.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Compares the lowercased bytes of `s` with `prefix` as given, so `prefix` must already be
// lowercase.
bool hasPrefixIgnoringCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes every %HH. A % not followed by two hex digits makes the whole path absent, so "a%2" and
// "a%zz" are refused rather than kept.
std::optional<std::string> percentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int high = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
    int low = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
    // A NUL would cut the path short at the system call: refuse it with the malformed escapes.
    if (high < 0 || low < 0 || high * 16 + low == 0) return {};
    // A decoded "%2F" becomes a real slash and "%2e%2e" a real "..", and staysBelow sees both
    // after this.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Whether `relative` names something below its folder as written: ".." never climbs above it,
// and it ends in a name, not in the folder or a step up.
bool staysBelow(const std::string& relative) {
  // Depth counts named steps below the folder; "." and the empty steps from doubled slashes leave
  // it unchanged.
  int depth = 0;
  std::size_t start = 0;
  std::string component;
  // The <= runs one more pass after the last slash, so a trailing slash gives an empty last
  // component.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    component = relative.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  // For example, "img/../a.png" goes to depth 1, 0, 1 and ends in a name, so it passes;
  // "../a.png", "img/" and "img/.." fail.
  return depth > 0 && !component.empty() && component != "." && component != "..";
}

// A byte no URL carries unescaped, or none a path can hold (NUL).
bool hasControlByte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

bool PageResourcePolicy::isRemote(const std::string& url) {
  return hasPrefixIgnoringCase(url, "http:") || hasPrefixIgnoringCase(url, "https:");
}

bool PageResourcePolicy::isFile(const std::string& url) {
  return hasPrefixIgnoringCase(url, "file:");
}

bool PageResourcePolicy::allows(const std::string& pageURL, const std::string& url) {
  if (url.size() > kMaxURLBytes) return false;
  // A remote page gets only remote URLs, and a file page is never given http ones.
  if (isRemote(pageURL)) return isRemote(url);
  auto folder = folderOf(pageURL);
  return folder && pathBelow(*folder, url).has_value();
}

std::optional<std::string> PageResourcePolicy::folderOf(const std::string& pageURL) {
  auto page = filePath(pageURL);
  if (!page) return {};
  return page->substr(0, page->rfind('/') + 1);
}

std::optional<std::string> PageResourcePolicy::pathBelow(const std::string& folder,
                                                         const std::string& url) {
  auto resource = filePath(url);
  // The folder must end in '/', so "/notes/" cannot match "/notesX/a.png" by prefix.
  if (!resource || folder.empty() || folder.back() != '/' || !resource->starts_with(folder)) {
    return {};
  }
  std::string relative = resource->substr(folder.size());
  if (!staysBelow(relative)) return {};
  return relative;
}

std::optional<std::string> PageResourcePolicy::filePath(const std::string& url) {
  if (!hasPrefixIgnoringCase(url, "file:") || hasControlByte(url)) return {};
  std::string rest = url.substr(5);
  // The query and fragment are dropped before the host and path are read.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    auto pathStart = rest.find('/', 2);
    std::string host =
        rest.substr(2, pathStart == std::string::npos ? std::string::npos : pathStart - 2);
    bool local = host.empty() || (host.size() == 9 && hasPrefixIgnoringCase(host, "localhost"));
    if (!local) return {};
    rest = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  }
  // Checked before decoding, so the decoded path also starts with '/'.
  if (rest.empty() || rest.front() != '/') return {};
  return percentDecode(rest);
}

}  // namespace platform
