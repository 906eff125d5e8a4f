#include "httpserver/core/StandardPath.h"

#include <cstring>

namespace {

// Where the joined path in `path[0, length)` ends without its last component (and the separator
// before it).
std::size_t withoutLastComponent(const std::string& path, std::size_t length) {
  const std::size_t slash = path.rfind('/', length == 0 ? 0 : length - 1);
  return slash == std::string::npos ? 0 : slash;
}

}  // namespace

// The components are written back over the path itself: every component kept is preceded by at
// least one separator in the input (but a relative path's first), so what is written never
// overtakes what is still to be read.
void standardizePathInPlace(std::string& path) {
  if (path.empty()) return;
  const bool absolute = path.front() == '/';
  const std::size_t size = path.size();
  std::size_t written = 0;
  std::size_t components = 0;
  // ".." can only stay at the start of a relative path: these lead the components kept.
  std::size_t leadingUps = 0;
  std::size_t start = 0;
  while (start <= size) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = size;
    const std::size_t partStart = start;
    const std::size_t partLength = slash - start;
    const std::string_view part(path.data() + partStart, partLength);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (components > leadingUps) {
        written = withoutLastComponent(path, written);
        --components;
        continue;
      }
      if (absolute) continue;
      ++leadingUps;
    }
    if (absolute || written > 0) path[written++] = '/';
    std::memmove(path.data() + written, path.data() + partStart, partLength);
    written += partLength;
    ++components;
  }
  if (written == 0) {
    path.assign(1, absolute ? '/' : '.');
    return;
  }
  path.resize(written);
}

std::string standardizePath(std::string_view path) {
  std::string out(path);
  standardizePathInPlace(out);
  return out;
}
