// Making references absolute (`RelativeURL`) on arbitrary bytes: the input up to its first line
// break is a base, the rest a reference, which is also read against a page's and a downloaded
// page's URL. Judged by time and memory (`ResourceOracle`: both functions are linear), and by
// what comes out: made against those two, a URL with an authority has no "." or ".." segment
// left and stands as it is when read again against any base; escaping leaves no byte a request URL
// cannot carry in its path, query or fragment, and escaping again changes nothing.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ResourceOracle.h"
#include "platform/net/RelativeURL.h"

namespace {

// The length of the scheme `url` starts with, before its ':'; 0 when it has none.
std::size_t schemeLength(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    if (url[i] == ':') return i;
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Where the path of `url` starts: after its scheme and authority, each when it has one.
// `withAuthority` receives whether it has both.
std::size_t pathStart(const std::string& url, bool* withAuthority) {
  std::size_t scheme = schemeLength(url);
  std::size_t start = scheme > 0 ? scheme + 1 : 0;
  *withAuthority = false;
  if (url.compare(start, 2, "//") != 0) return start;
  *withAuthority = scheme > 0;
  std::size_t end = url.find_first_of("/?#", start + 2);
  return end == std::string::npos ? url.size() : end;
}

bool hasDotSegment(std::string_view path) {
  while (!path.empty()) {
    path.remove_prefix(1);  // the '/' before the segment
    std::string_view segment = path.substr(0, path.find('/'));
    if (segment == "." || segment == "..") return true;
    path.remove_prefix(segment.size());
  }
  return false;
}

void checkResolved(const std::string& url) {
  bool withAuthority = false;
  std::size_t start = pathStart(url, &withAuthority);
  if (!withAuthority) return;
  std::string_view rest(url);
  rest.remove_prefix(start);
  if (hasDotSegment(rest.substr(0, rest.find_first_of("?#")))) __builtin_trap();
  if (platform::RelativeURL::resolve("http://other.example/x/y", url) != url) __builtin_trap();
}

void checkEscaped(const std::string& url) {
  std::string once = platform::RelativeURL::escaped(url);
  if (platform::RelativeURL::escaped(once) != once) __builtin_trap();
  bool withAuthority = false;
  for (std::size_t i = pathStart(once, &withAuthority); i < once.size(); ++i) {
    auto byte = static_cast<unsigned char>(once[i]);
    if (byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '<' || byte == '>') __builtin_trap();
  }
}

// A base of the input's may hold dot segments of its own, which a reference of no path keeps;
// the fixed bases hold none, so what is made against them holds none either.
void read(const std::string& base, const std::string& reference, bool cleanBase) {
  std::string url = platform::RelativeURL::resolve(base, reference);
  if (cleanBase) checkResolved(url);
  checkEscaped(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceOracle oracle(size);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  std::string base(input.substr(0, split));
  std::string reference(split == std::string_view::npos ? "" : input.substr(split + 1));
  read(base, reference, false);
  read("http://notes.example/notes/page.htm?x=1#top", reference, true);
  read("file:///home/learner/notes/page.htm", reference, true);
  checkEscaped(base);
  return 0;
}
