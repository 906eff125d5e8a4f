#include "platform/net/RelativeURL.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace platform {

namespace {

// A URL reference cut into its five parts. Absent and empty differ: "http://h?" has an empty
// query, "http://h" none; "file:///x" an empty authority, "mailto:x" none.
struct Parts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

bool isSchemeByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The length of the scheme `text` starts with (up to its ':'), or 0 when it starts with none:
// a letter, then letters, digits, '+', '-' and '.', before any '/', '?' or '#'.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ':') return i;
    if (!isSchemeByte(text[i])) return 0;
  }
  return 0;
}

Parts split(std::string_view text) {
  Parts parts;
  if (std::size_t length = schemeLength(text)) {
    parts.scheme = text.substr(0, length);
    text.remove_prefix(length + 1);
  }
  if (text.starts_with("//")) {
    std::size_t end = std::min(text.find_first_of("/?#", 2), text.size());
    parts.authority = text.substr(2, end - 2);
    text.remove_prefix(end);
  }
  std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// Drops the last segment of `out` and the '/' before it.
void dropLastSegment(std::string& out) {
  std::size_t slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// `path` without its "." and ".." segments, each ".." taking the segment before it along (none at
// the root). Each byte is looked at a bounded number of times: what is dropped is dropped once.
std::string withoutDotSegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./") || path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../")) {
      path.remove_prefix(3);
      dropLastSegment(out);
    } else if (path == "/..") {
      path = "/";
      dropLastSegment(out);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      std::size_t end = std::min(path.find('/', 1), path.size());
      out.append(path.substr(0, end));
      path.remove_prefix(end);
    }
  }
  return out;
}

// A reference's relative path read from the folder of the base's path.
std::string merged(const Parts& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  std::size_t slash = base.path.rfind('/');
  std::string out(slash == std::string_view::npos ? std::string_view()
                                                  : base.path.substr(0, slash + 1));
  out.append(path);
  return out;
}

std::string joined(const Parts& parts, const std::string& path) {
  std::string out(*parts.scheme);
  out += ':';
  if (parts.authority) {
    out += "//";
    out.append(*parts.authority);
  } else if (path.starts_with("//")) {
    // Without an authority a path must not start with "//", or it would be read as one: "/."
    // keeps it a path, naming the same resource.
    out += "/.";
  }
  out += path;
  if (parts.query) {
    out += '?';
    out.append(*parts.query);
  }
  if (parts.fragment) {
    out += '#';
    out.append(*parts.fragment);
  }
  return out;
}

// A path that does not start at a root (the text of "data:", "mailto:" or "javascript:") is
// opaque: it has no segments to remove.
std::string withoutDotSegmentsIfRooted(std::string_view path) {
  return path.starts_with("/") ? withoutDotSegments(path) : std::string(path);
}

bool isRawInURL(unsigned char byte) {
  return byte <= 0x20 || byte >= 0x7F || byte == '"' || byte == '<' || byte == '>';
}

}  // namespace

std::string RelativeURL::resolve(const std::string& base, const std::string& reference) {
  Parts ref = split(reference);
  if (ref.scheme) return joined(ref, withoutDotSegmentsIfRooted(ref.path));
  Parts target = split(base);
  if (!target.scheme) return reference;
  target.fragment = ref.fragment;
  if (ref.authority) {
    target.authority = ref.authority;
    target.query = ref.query;
    return joined(target, withoutDotSegments(ref.path));
  }
  if (ref.path.empty()) {
    if (ref.query) target.query = ref.query;
    return joined(target, std::string(target.path));
  }
  target.query = ref.query;
  if (ref.path.starts_with("/")) return joined(target, withoutDotSegments(ref.path));
  return joined(target, withoutDotSegments(merged(target, ref.path)));
}

std::string RelativeURL::escaped(const std::string& url) {
  std::string_view text(url);
  std::size_t start = 0;
  if (std::size_t length = schemeLength(text)) start = length + 1;
  if (text.substr(start).starts_with("//")) {
    start = std::min(text.find_first_of("/?#", start + 2), text.size());
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(text.substr(0, start));
  out.reserve(url.size());
  for (char c : text.substr(start)) {
    auto byte = static_cast<unsigned char>(c);
    if (!isRawInURL(byte)) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace platform
