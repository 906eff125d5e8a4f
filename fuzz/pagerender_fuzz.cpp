// The renderer's own work in this process: a notes page (the input as `NotesInput.h` splits it,
// every section handed in as a sheet and as a picture) parsed, laid out and drawn by
// `PageRenderer::render`, as the renderer process does, without a process around it, so that
// the fuzzer sees deep into the parser, the layout and the picture decoders and runs fast. What
// is judged is time and memory (`ResourceOracle`) and the drawing's size; a crash is a finding.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "NotesInput.h"
#include "ResourceOracle.h"
#include "platform/webpage/PageRenderer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceOracle oracle(size);
  std::string input(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> resources;
  platform::PageRenderRequest request = notesinput::request(input, &resources);
  for (const auto& [url, bytes] : resources) {
    request.stylesheets[url] = bytes;
    request.images[url] = platform::Bytes(bytes.begin(), bytes.end());
  }
  platform::PageRenderReply reply = platform::PageRenderer::render(request);
  if (reply.pixels.size() != 640u * 424u * 4u) __builtin_trap();
  return 0;
}
