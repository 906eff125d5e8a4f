#include "httpserver/core/StandardPath.h"

namespace {

// Takes the last component (and the separator before it) off a joined path.
void dropLastComponent(std::string& path) {
  const std::size_t slash = path.rfind('/');
  path.erase(slash == std::string::npos ? 0 : slash);
}

}  // namespace

// Built in place, component by component, so a path costs one allocation at most.
std::string standardizePath(std::string_view path) {
  if (path.empty()) return {};
  const bool absolute = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  std::size_t components = 0;
  // ".." can only stay at the start of a relative path: these lead the components kept.
  std::size_t leadingUps = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (components > leadingUps) {
        dropLastComponent(out);
        --components;
        continue;
      }
      if (absolute) continue;
      ++leadingUps;
    }
    if (absolute || !out.empty()) out += '/';
    out.append(part);
    ++components;
  }
  if (out.empty()) return absolute ? "/" : ".";
  return out;
}
