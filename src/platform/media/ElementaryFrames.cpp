#include "platform/media/ElementaryFrames.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/ac3_parser.h>
#include <libavcodec/adts_parser.h>
}

namespace platform {

namespace {

// AC-3 frames hold at most 1,920 16-bit words (3,840 bytes), E-AC-3 frames 2,048 (4,096); an
// ADTS frame says its length in 13 bits.
constexpr std::size_t kMostAc3FrameBytes = 4096;
constexpr std::size_t kMostAdtsFrameBytes = (std::size_t{1} << 13) - 1;
// The AC-3 header's fields the parser reads lie in its first 8 bytes (E-AC-3's too); ADTS's
// fixed and variable headers are 7 bytes.
constexpr std::size_t kAc3HeaderBytes = 8;
constexpr std::size_t kAdtsHeaderBytes = 7;

const std::uint8_t* bytesOf(std::string_view bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

}  // namespace

bool ElementaryFrames::isFramed(const std::string& format) { return kindOf(format) != Kind::None; }

std::size_t ElementaryFrames::mostFrameBytes(const std::string& format) {
  const Kind kind = kindOf(format);
  return kind == Kind::None ? 0 : mostFrameBytes(kind);
}

ElementaryFrames::Kind ElementaryFrames::kindOf(const std::string& format) {
  if (format == "ac3" || format == "eac3") return Kind::Ac3;
  if (format == "aac") return Kind::Adts;
  return Kind::None;
}

std::size_t ElementaryFrames::mostFrameBytes(Kind kind) {
  return kind == Kind::Ac3 ? kMostAc3FrameBytes : kMostAdtsFrameBytes;
}

std::size_t ElementaryFrames::headerBytes(Kind kind) {
  return kind == Kind::Ac3 ? kAc3HeaderBytes : kAdtsHeaderBytes;
}

bool ElementaryFrames::beginsSync(Kind kind, std::string_view bytes) {
  const std::uint8_t* at = bytesOf(bytes);
  if (bytes.empty()) return true;
  if (kind == Kind::Ac3) return at[0] == 0x0b && (bytes.size() < 2 || at[1] == 0x77);
  return at[0] == 0xff && (bytes.size() < 2 || (at[1] & 0xf6) == 0xf0);
}

std::size_t ElementaryFrames::frameLength(Kind kind, std::string_view bytes) {
  const std::uint8_t* at = bytesOf(bytes);
  if (!beginsSync(kind, bytes.substr(0, 2))) return 0;
  if (kind == Kind::Ac3) {
    std::uint8_t bitstreamId = 0;
    std::uint16_t length = 0;
    if (av_ac3_parse_header(at, kAc3HeaderBytes, &bitstreamId, &length) < 0) return 0;
    return length;
  }
  std::uint32_t samples = 0;
  std::uint8_t frames = 0;
  if (av_adts_header_parse(at, &samples, &frames) < 0) return 0;
  const std::size_t length =
      (std::size_t{at[3]} & 0x03) << 11 | std::size_t{at[4]} << 3 | std::size_t{at[5]} >> 5;
  // Without protection the header is 7 bytes, with it 9: a frame holds at least its header.
  const std::size_t header = (at[1] & 0x01) ? kAdtsHeaderBytes : kAdtsHeaderBytes + 2;
  return length >= header ? length : 0;
}

ElementaryFrames::Run ElementaryFrames::runOf(const std::string& format, std::string_view bytes,
                                              std::size_t boundary) {
  Run run;
  const Kind kind = kindOf(format);
  if (kind == Kind::None) return run;
  const std::size_t reach = std::min(bytes.size(), mostFrameBytes(kind));
  // Positions from which the frames were found not to hold: a run from another start that
  // reaches one fails there too, so no position is walked twice.
  std::vector<bool> broken(bytes.size(), false);
  std::vector<std::size_t> walked;
  for (std::size_t start = 0; start < reach; ++start) {
    if (broken[start]) continue;
    const std::string_view from = bytes.substr(start);
    if (from.size() >= headerBytes(kind) ? frameLength(kind, from) == 0 : !beginsSync(kind, from))
      continue;
    walked.clear();
    std::size_t at = start;
    std::size_t wholeEnd = start;
    std::size_t wholeBefore = 0;
    bool holds = false;
    while (!broken[at]) {
      walked.push_back(at);
      const std::string_view rest = bytes.substr(at);
      if (rest.size() < headerBytes(kind)) {
        holds = beginsSync(kind, rest);
        break;
      }
      const std::size_t length = frameLength(kind, rest);
      if (length == 0) break;
      if (length > rest.size()) {
        holds = true;
        break;
      }
      wholeEnd = at + length;
      if (wholeEnd <= boundary) ++wholeBefore;
      if (wholeEnd == bytes.size()) {
        holds = true;
        break;
      }
      at = wholeEnd;
    }
    if (holds && wholeEnd > start) {
      run.holds = true;
      run.first = start;
      run.wholeEnd = wholeEnd;
      run.wholeBefore = wholeBefore;
      return run;
    }
    // A sync word inside the frame the file begins in may read as a header of a frame longer
    // than the rest of the bytes: only where no run of whole frames begins is that all there is.
    if (holds) {
      if (!run.holds) run = Run{true, start, start, 0};
      continue;
    }
    for (std::size_t position : walked) broken[position] = true;
  }
  return run;
}

}  // namespace platform
