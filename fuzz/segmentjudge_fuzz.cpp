// The judge of a lecture's segments on arbitrary bytes: the input is the lecture's files as the
// player reads them, parted by lines "@@@", judged one after the other as the downloader judges
// them as they arrive (the last as all there is): kept pending while the player's first probe
// is undecided, settling the stream, then read by the settled demuxer after what it keeps of
// the files before (StreamCarry). It must not crash nor take longer or hold more than the
// input's size allows; what it keeps between files stays within its bounds, a settled stream
// keeps no pending bytes, and a later file is judged only by the format that settled it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ResourceOracle.h"
#include "download/MediaType.h"
#include "download/StreamCarry.h"
#include "platform/media/MediaProbe.h"

namespace {

std::vector<std::string_view> filesOf(std::string_view input) {
  std::vector<std::string_view> files;
  constexpr std::string_view kParting = "\n@@@\n";
  while (true) {
    const auto at = input.find(kParting);
    files.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return files;
    input.remove_prefix(at + kParting.size());
  }
}

void checkBounds(const MediaType::Stream& stream) {
  if (stream.pending.size() > platform::MediaProbe::kMaxProbeBytes) __builtin_trap();
  if (!stream.format.empty() && (!stream.pending.empty() || !stream.pendingEnds.empty()))
    __builtin_trap();
  const std::size_t carried =
      stream.format == "mpegts" ? StreamCarry::kMostPids * 204 : StreamCarry::kElementaryBytes;
  if (stream.carry.size() > carried) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceOracle oracle(size);
  const auto files = filesOf(std::string_view(reinterpret_cast<const char*>(data), size));
  MediaType::Stream stream;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto place = i + 1 < files.size() ? MediaType::Place::Followed : MediaType::Place::Last;
    const std::string settled = stream.format;
    const auto judgement = MediaType::judgeInStream(files[i], true, stream, place);
    if (!settled.empty() && judgement.verdict == MediaType::Verdict::Media &&
        judgement.format != settled)
      __builtin_trap();
    if (judgement.verdict == MediaType::Verdict::Pending) {
      if (!settled.empty()) __builtin_trap();
      MediaType::addPending(stream, files[i]);
    } else if (judgement.verdict == MediaType::Verdict::Media) {
      MediaType::settle(stream, judgement);
    } else {
      // Refused (or, as the last file, left undecided): the lecture ends here.
      break;
    }
    checkBounds(stream);
  }
  return 0;
}
