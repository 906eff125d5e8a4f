// A notes page drawn as the web view draws it: in a renderer process of its own, under the
// view's limits (with a shorter deadline), then drawn again with the stylesheets and pictures it
// asked for, up to the rounds the view allows (the input as `NotesInput.h` splits it: pictures
// get the bytes of their section, so the decoders are fuzzed too). The renderer may hang or grow
// until its limits end it; what is judged is this process (`ParentOracle`): its main loop keeps
// answering and its memory stays bounded, every renderer answers or fails, and what the renderer
// hands back is a drawing of the size asked for. A sanitizer's report in the renderer (its own
// exit status) is a finding as well.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "NotesInput.h"
#include "ParentOracle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/RendererProcess.h"
#include "platform/webpage/HTMLPageBounds.h"
#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"

namespace {

constexpr int kRounds = 4;
// A sanitizer's report in the renderer ends it with this status (set for the renderers through
// the environment they inherit), which is a finding; a renderer ended by its limits is not, nor
// is an allocation beyond what can be had (it fails as it does in the application).
constexpr int kSanitizerStatus = 86;

void reportSanitizerFindingsByStatus() {
  static const bool set = [] {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      std::string options = std::string(old ? old : "") + (old && *old ? ":" : "") +
                            "halt_on_error=1:allocator_may_return_null=1:exitcode=" +
                            std::to_string(kSanitizerStatus);
      ::setenv(name, options.c_str(), 1);
    }
    return true;
  }();
  (void)set;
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
  if (result->reason == "the page renderer ended with status " + std::to_string(kSanitizerStatus)) {
    __builtin_trap();
  }
  if (!result->ok) return std::nullopt;
  return platform::PageRenderReply::decode(std::move(result->reply), request.pixelWidth,
                                           request.pixelHeight);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reportSanitizerFindingsByStatus();
  ParentOracle oracle;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> sheets;
  platform::PageRenderRequest request = notesinput::request(input, &sheets);
  // The cheap first cut stays within its bytes whatever the page.
  if (platform::HTMLPageBounds::apply(request.html).html.size() >
      platform::HTMLPageBounds::kMaxBytes) {
    __builtin_trap();
  }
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
      auto it = sheets.find(url);
      more = more || !request.images.count(url);
      request.images[url] = it == sheets.end()
                                ? platform::Bytes()
                                : platform::Bytes(it->second.begin(), it->second.end());
    }
    if (!more) break;
  }
  return 0;
}
