/*
 * Turns a request target into a checked file path. relativePathOfURI drops the fragment, query,
 * scheme and authority. percentDecoded decodes escapes and rejects NUL bytes, broken escapes and
 * text that is not UTF-8. pathUnderRoot joins the result to the root, standardises it and refuses
 * anything outside the root, and pathBelowRoot returns the part below the root.
 */
#include "httpserver/core/RequestPath.h"

#include <algorithm>

#include "httpserver/core/StandardPath.h"
#include "platform/foundation/Utf8.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs without escapes are taken whole.
  std::size_t i = 0;
  while (i < text.size()) {
    // Past the last escape, find gives npos, which min turns into the text's end so the final run
    // is appended.
    const std::size_t percent = std::min(text.find('%', i), text.size());
    const std::string_view run = text.substr(i, percent - i);
    if (run.find('\0') != std::string_view::npos) return std::nullopt;
    out.append(run);
    if (percent == text.size()) break;
    // Two characters must follow '%': in "a%4" the '%' sits at 1 of 3, and 1 + 2 >= 3 rejects it.
    if (percent + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[percent + 1]);
    const int low = hexValue(text[percent + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;
    out += c;
    i = percent + 3;
  }
  if (!platform::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> relativePathOfURI(std::string_view target) {
  target = target.substr(0, target.find('#'));
  target = target.substr(0, target.find('?'));
  std::size_t colon = target.find(':');
  std::size_t slash = target.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    if (target.substr(colon + 1, 2) != "//") return std::nullopt;
    std::size_t pathStart = target.find('/', colon + 3);
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
  }
  return percentDecoded(target);
}

std::optional<std::string> pathUnderRoot(const std::string& root, const std::string& relativePath) {
  if (root.empty()) return std::nullopt;
  std::string fullPath;
  fullPath.reserve(root.size() + 1 + relativePath.size() + 1);
  fullPath.append(root).append("/").append(relativePath);
  standardizePathInPlace(fullPath);
  // Standardising drops a trailing separator, so it is put back for the root itself: root "/srv"
  // with "/" gives "/srv/".
  if (relativePath == "/") fullPath += "/";
  // The root followed by a separator: a sibling folder whose name merely begins with the root's
  // name (root ".../7", request for ".../77/x") stays outside.
  if (fullPath.compare(0, root.size(), root) != 0) return std::nullopt;
  if (root.back() != '/' && (fullPath.size() <= root.size() || fullPath[root.size()] != '/'))
    return std::nullopt;
  return fullPath;
}

std::string pathBelowRoot(const std::string& root, const std::string& fullPath) {
  std::string below = fullPath.substr(std::min(root.size(), fullPath.size()));
  below.erase(0, below.find_first_not_of('/'));
  while (!below.empty() && below.back() == '/') below.pop_back();
  return below;
}
