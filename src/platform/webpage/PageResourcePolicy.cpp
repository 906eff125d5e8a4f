#include "platform/webpage/PageResourcePolicy.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace platform {

namespace {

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
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The folder a file lies in, and whether a path lies inside it, both lexically: ".." is taken
// apart before the comparison, so a reference cannot climb out of the folder.
std::filesystem::path folderOf(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().parent_path();
}

bool isInside(const std::filesystem::path& folder, const std::string& path) {
  auto normal = std::filesystem::path(path).lexically_normal();
  auto [end, inside] = std::mismatch(folder.begin(), folder.end(), normal.begin(), normal.end());
  return end == folder.end() && inside != normal.end();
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
  if (isRemote(pageURL)) return isRemote(url);
  auto page = filePath(pageURL);
  auto resource = filePath(url);
  return page && resource && isInside(folderOf(*page), *resource);
}

std::optional<std::string> PageResourcePolicy::filePath(const std::string& url) {
  if (!hasPrefixIgnoringCase(url, "file:")) return {};
  std::string rest = url.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    auto pathStart = rest.find('/', 2);
    std::string host =
        rest.substr(2, pathStart == std::string::npos ? std::string::npos : pathStart - 2);
    bool local = host.empty() || (host.size() == 9 && hasPrefixIgnoringCase(host, "localhost"));
    if (!local) return {};
    rest = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  }
  if (rest.empty() || rest.front() != '/') return {};
  return percentDecode(rest);
}

}  // namespace platform
