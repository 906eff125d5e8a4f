#include "download/MediaType.h"

#include "download/M3U8.h"
#include "platform/media/MediaProbe.h"

bool MediaType::startsAsTransportStream(std::string_view head) {
  return !head.empty() && static_cast<unsigned char>(head[0]) == 0x47;
}

std::size_t MediaType::nextJudgement(std::size_t size) {
  using platform::MediaProbe;
  std::size_t next = MediaProbe::kFirstProbeBytes;
  while (next <= size && next < MediaProbe::kMaxProbeBytes) next *= 2;
  return next;
}

MediaType::Verdict MediaType::judge(std::string_view head, bool whole) {
  using platform::MediaProbe;
  if (whole && head.empty()) return Verdict::NotMedia;
  const std::size_t largest = MediaProbe::probeSizeFor(head.size(), whole);
  if (largest == 0) return Verdict::Undecided;
  // A nested playlist is read by the player's playlist reader, not probed as a stream.
  if (M3U8::hasPlaylistHeader(head)) return Verdict::Media;
  // The player's probes in its order, smallest first: it takes the first that decides.
  for (std::size_t size = MediaProbe::kFirstProbeBytes; size < largest; size *= 2) {
    if (MediaProbe::probe(head.substr(0, size), false).isMedia) return Verdict::Media;
  }
  if (MediaProbe::probe(head.substr(0, largest), whole).isMedia) return Verdict::Media;
  // The player reads more when its probe is unsure, up to its largest probe.
  return whole || largest >= MediaProbe::kMaxProbeBytes ? Verdict::NotMedia : Verdict::Undecided;
}
