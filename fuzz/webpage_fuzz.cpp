// A notes page drawn as the web view draws it: in a renderer process of its own, under the
// view's limits (with a shorter deadline), then drawn again with the stylesheets it asked for,
// up to the rounds the view allows. The input is the page, then any number of sheets, each after
// a line "@@@ <name>" (served as http://notes.example/<name>; a sheet asked for but not in the
// input is one that could not be had). The renderer may crash, hang or grow until its limits end
// it; what is judged is this process (`ParentOracle`): its main loop keeps answering and its
// memory stays bounded, every renderer answers or fails, and what the renderer hands back is a
// drawing of the size asked for.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ParentOracle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/RendererProcess.h"
#include "platform/webpage/HTMLPageBounds.h"
#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"

namespace {

constexpr const char* kBase = "http://notes.example/";
constexpr const char* kMarker = "\n@@@ ";
constexpr int kRounds = 4;

// Splits the input into the page and its sheets by URL.
std::string splitSheets(const std::string& input, std::map<std::string, std::string>* sheets) {
  std::size_t first = input.find(kMarker);
  std::string page = input.substr(0, first);
  for (std::size_t at = first; at != std::string::npos;) {
    std::size_t nameAt = at + std::string(kMarker).size();
    std::size_t lineEnd = input.find('\n', nameAt);
    std::string name =
        input.substr(nameAt, lineEnd == std::string::npos ? std::string::npos : lineEnd - nameAt);
    std::size_t next =
        lineEnd == std::string::npos ? std::string::npos : input.find(kMarker, lineEnd);
    std::string text =
        lineEnd == std::string::npos
            ? std::string()
            : input.substr(lineEnd + 1,
                           next == std::string::npos ? std::string::npos : next - lineEnd - 1);
    (*sheets)[kBase + name] = text;
    at = next;
  }
  return page;
}

// One renderer run; absent when it failed.
std::optional<platform::PageRenderReply> render(const platform::PageRenderRequest& request) {
  platform::RendererLimits limits;
  limits.deadlineSeconds = 2;
  std::optional<platform::RendererProcess::Result> result;
  auto process = platform::RendererProcess::start(
      "", {std::make_shared<const platform::Bytes>(request.encode())},
      platform::PageRenderReply::maxBytes(request.pixelWidth, request.pixelHeight), limits,
      [&result](platform::RendererProcess::Result r) { result = std::move(r); });
  // The deadline ends every renderer; a completion that never comes is a finding.
  if (!platform::RunLoop::main()->runUntil([&result] { return result.has_value(); },
                                           platform::seconds(120))) {
    __builtin_trap();
  }
  if (!result->ok) return std::nullopt;
  return platform::PageRenderReply::decode(std::move(result->reply), request.pixelWidth,
                                           request.pixelHeight);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ParentOracle oracle;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> sheets;
  platform::PageRenderRequest request;
  request.pageURL = std::string(kBase) + "page.htm";
  request.html = splitSheets(input, &sheets);
  // The cheap first cut stays within its bytes whatever the page.
  if (platform::HTMLPageBounds::apply(request.html).html.size() >
      platform::HTMLPageBounds::kMaxBytes) {
    __builtin_trap();
  }
  request.viewportWidth = 320;
  request.viewportHeight = 212;
  request.viewWidth = 320;
  request.viewHeight = 212;
  request.matrix = {2, 0, 0, 2, 0, 0};
  request.pixelWidth = 640;
  request.pixelHeight = 424;
  for (int round = 0; round < kRounds; ++round) {
    auto reply = render(request);
    if (!reply) break;
    if (reply->pixels.size() != 640u * 424u * 4u) __builtin_trap();
    bool more = false;
    for (const auto& url : reply->wantedStylesheets) {
      auto it = sheets.find(url);
      more = more || !request.stylesheets.count(url);
      request.stylesheets[url] = it == sheets.end() ? std::string() : it->second;
    }
    for (const auto& url : reply->wantedImages) {
      more = more || !request.images.count(url);
      request.images[url] = {};
    }
    if (!more) break;
  }
  return 0;
}
