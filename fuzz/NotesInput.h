#pragma once
// The input of the notes page targets: the page, then any number of resources, each after a line
// "@@@ <name>" and served as http://notes.example/<name>, a sheet or a picture alike (one asked
// for and not in the input is one that could not be had).

#include <map>
#include <string>

#include "platform/webpage/PageRenderRequest.h"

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

// The request the view makes for the page of `input`, drawn in a 320 x 212 view at scale 2.
inline platform::PageRenderRequest request(const std::string& input,
                                           std::map<std::string, std::string>* resources) {
  platform::PageRenderRequest request;
  request.pageURL = std::string(kBase) + "page.htm";
  request.html = split(input, resources);
  request.viewportWidth = 320;
  request.viewportHeight = 212;
  request.viewWidth = 320;
  request.viewHeight = 212;
  request.matrix = {2, 0, 0, 2, 0, 0};
  request.pixelWidth = 640;
  request.pixelHeight = 424;
  return request;
}

}  // namespace notesinput
