#pragma once
// The input of the notes page targets: the page, then any number of resources, each after a line
// "@@@ <name>" and served as http://notes.example/<name>, a sheet or a picture alike (one asked
// for and not in the input is one that could not be had).

#include <map>
#include <string>

namespace notesinput {

inline constexpr const char* kBase = "http://notes.example/";

// Splits `input` into the page (answered) and its resources by URL.
inline std::string split(const std::string& input, std::map<std::string, std::string>* resources) {
  const std::string marker = "\n@@@ ";
  std::size_t first = input.find(marker);
  std::string page = input.substr(0, first);
  for (std::size_t at = first; at != std::string::npos;) {
    std::size_t nameAt = at + marker.size();
    std::size_t lineEnd = input.find('\n', nameAt);
    std::string name =
        input.substr(nameAt, lineEnd == std::string::npos ? std::string::npos : lineEnd - nameAt);
    std::size_t next =
        lineEnd == std::string::npos ? std::string::npos : input.find(marker, lineEnd);
    std::string text =
        lineEnd == std::string::npos
            ? std::string()
            : input.substr(lineEnd + 1,
                           next == std::string::npos ? std::string::npos : next - lineEnd - 1);
    (*resources)[kBase + name] = text;
    at = next;
  }
  return page;
}

}  // namespace notesinput
