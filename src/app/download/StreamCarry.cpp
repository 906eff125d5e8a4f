#include "download/StreamCarry.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "download/MediaType.h"
#include "platform/media/MediaProbe.h"

namespace {

constexpr const char* kTransportFormat = "mpegts";
// The library's demuxer of MP4 and its kin, fragmented MP4 included.
constexpr const char* kBoxFormat = "mov,mp4,m4a,3gp,3g2,mj2";
// More packets than a carry's bytes can give.
constexpr int kCarryPacketLimit = 1 << 16;
// The packets after the carry handed to the decoder before a file is found to give nothing (a
// part's first bytes may finish a frame the carry does not hold, or be a tag).
constexpr int kPacketsTried = 8;
constexpr std::size_t kCheckedPacketBytes = 204;
constexpr unsigned char kSyncByte = 0x47;

// What a transport stream packet begins, as far as the demuxer's state goes.
enum class Kind { Other, ProgramAssociation, ProgramMap, PesStart };

struct Kept {
  Kind kind;
  unsigned pid;
  std::string_view packet;
};

unsigned pidOf(std::string_view packet) {
  return (static_cast<unsigned char>(packet[1]) & 0x1fu) << 8 |
         static_cast<unsigned char>(packet[2]);
}

Kind kindOf(std::string_view packet) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(packet[at]); };
  const std::size_t size = MediaType::kTransportPacketBytes;
  // Only a packet where a unit starts, and that has a payload, can begin a table or a PES.
  if (!(byte(1) & 0x40)) return Kind::Other;
  const unsigned control = (byte(3) >> 4) & 3u;
  if (!(control & 1u)) return Kind::Other;
  std::size_t at = 4;
  if (control & 2u) at += 1 + byte(4);
  if (at + 3 > size) return Kind::Other;
  if (byte(at) == 0 && byte(at + 1) == 0 && byte(at + 2) == 1) return Kind::PesStart;
  const std::size_t table = at + 1 + byte(at);
  if (table >= size) return Kind::Other;
  if (pidOf(packet) == 0 && byte(table) == 0x00) return Kind::ProgramAssociation;
  if (byte(table) == 0x02) return Kind::ProgramMap;
  return Kind::Other;
}

// Keeps the packet in place of the one of its kind and PID, or beside them while there is room.
void keep(std::vector<Kept>& kept, std::string_view packet) {
  const Kind kind = kindOf(packet);
  if (kind == Kind::Other) return;
  const unsigned pid = pidOf(packet);
  for (auto& entry : kept) {
    if (entry.kind == kind && entry.pid == pid) {
      entry.packet = packet;
      return;
    }
  }
  if (kept.size() < StreamCarry::kMostPids) kept.push_back({kind, pid, packet});
}

// Calls `visit` with each whole packet of `bytes` in `packetBytes`, finding the sync byte again
// past bytes that are no packet.
template <typename Visit>
void forEachPacket(std::string_view bytes, std::size_t packetBytes, Visit visit) {
  std::size_t at = 0;
  while (at + packetBytes <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != kSyncByte) {
      at = bytes.find(static_cast<char>(kSyncByte), at + 1);
      if (at == std::string_view::npos) return;
      continue;
    }
    visit(bytes.substr(at, packetBytes));
    at += packetBytes;
  }
}

}  // namespace

std::string StreamCarry::after(const std::string& format, std::string_view carry,
                               std::string_view bytes) {
  if (format == kTransportFormat) return transportAfter(carry, bytes);
  if (format == kBoxFormat) return {};
  // The demuxer has read past the stream's ID3 tag (a cover picture may make it large): the
  // frames after it are what it keeps reading.
  if (carry.empty()) bytes.remove_prefix(std::min(id3TagBytes(bytes), bytes.size()));
  std::string kept(carry.substr(0, kElementaryBytes));
  if (kept.size() < kElementaryBytes) kept.append(bytes.substr(0, kElementaryBytes - kept.size()));
  return kept;
}

std::size_t StreamCarry::id3TagBytes(std::string_view bytes) {
  constexpr std::size_t kHeader = 10;
  if (bytes.size() < kHeader || bytes.substr(0, 3) != "ID3") return 0;
  std::size_t size = 0;
  for (std::size_t at = 6; at < kHeader; ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    // Seven bits a byte; a set top bit is no tag's size.
    if (byte & 0x80) return 0;
    size = size << 7 | byte;
  }
  const bool footer = static_cast<unsigned char>(bytes[5]) & 0x10;
  return kHeader + size + (footer ? kHeader : 0);
}

std::string StreamCarry::transportAfter(std::string_view carry, std::string_view bytes) {
  // A carry holds whole packets of the stream's size: at most 16, so no count of both sizes.
  const std::size_t packetBytes =
      carry.empty()
          ? MediaType::transportPacketBytes(bytes)
          : (carry.size() % MediaType::kTransportPacketBytes == 0 ? MediaType::kTransportPacketBytes
                                                                  : kCheckedPacketBytes);
  std::vector<Kept> kept;
  auto take = [&](std::string_view packet) { keep(kept, packet); };
  forEachPacket(carry, packetBytes, take);
  forEachPacket(bytes, packetBytes, take);
  // The demuxer learns the programs from the PAT, their streams from the PMTs, and only then
  // takes the PES packets of those streams.
  std::string out;
  for (Kind kind : {Kind::ProgramAssociation, Kind::ProgramMap, Kind::PesStart})
    for (const auto& entry : kept)
      if (entry.kind == kind) out.append(entry.packet);
  return out;
}

bool StreamCarry::readsOn(const std::string& format, std::string_view carry,
                          std::string_view bytes) {
  if (carry.empty() || bytes.empty() || format == kBoxFormat) return false;
  if (format == kTransportFormat) return transportReadsOn(format, carry, bytes);
  return elementaryReadsOn(format, carry, bytes);
}

bool StreamCarry::transportReadsOn(const std::string& format, std::string_view carry,
                                   std::string_view bytes) {
  // The bytes continue a PES the carry began (the packet it ends with grows) or begin new ones
  // (more packets); bytes of no stream the tables name leave the reading as it was.
  const auto before = platform::MediaProbe::read(format, {}, carry, kCarryPacketLimit);
  const auto after = platform::MediaProbe::read(format, carry, bytes, before.packets + 1);
  return after.packets > before.packets || after.bytes > before.bytes;
}

bool StreamCarry::elementaryReadsOn(const std::string& format, std::string_view carry,
                                    std::string_view bytes) {
  platform::MediaProbe::ReadOptions all;
  all.packetLimit = kCarryPacketLimit;
  all.spans = true;
  all.spansUntil = std::numeric_limits<std::int64_t>::max();
  const auto before = platform::MediaProbe::read(format, {}, carry, all);
  // The carry's last frame may be cut where the carry was: it is read up to that frame's start,
  // so the bytes after it are read as after whole frames.
  std::string_view whole = carry;
  int packets = before.packets;
  if (packets > 0 && before.spans.back().from > 0) {
    whole = carry.substr(0, static_cast<std::size_t>(before.spans.back().from));
    --packets;
  }
  // An elementary stream's parser makes a packet of whatever bytes follow, a page's or noise's:
  // only one the decoder takes is something the player plays.
  platform::MediaProbe::ReadOptions decoding;
  decoding.packetLimit = packets + kPacketsTried;
  decoding.decodeFrom = packets;
  return platform::MediaProbe::read(format, whole, bytes, decoding).decoded > 0;
}
