#include "download/MediaType.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "download/LectureURL.h"
#include "download/StreamCarry.h"
#include "platform/media/ElementaryFrames.h"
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

MediaType::Judgement MediaType::judge(std::string_view head, bool whole, const Stream& stream,
                                      bool isInit) {
  using platform::MediaProbe;
  if (whole && head.empty()) return {Verdict::NotMedia, {}, {}};
  const std::size_t largest = MediaProbe::probeSizeFor(head.size(), whole);
  if (largest == 0) return {};
  // The player reads more when its probe is unsure, up to its largest probe.
  const Judgement unread{
      whole || largest >= MediaProbe::kMaxProbeBytes ? Verdict::NotMedia : Verdict::Undecided,
      {},
      {}};
  auto reads = [&](const std::string& format) {
    auto reading = MediaProbe::read(format, stream.init, head.substr(0, largest), 1);
    return reading.packets > 0 || (isInit && reading.streams > 0);
  };
  if (!stream.format.empty() && platform::ElementaryFrames::isFramed(stream.format))
    return judgeFrames(stream.format, head.substr(0, largest),
                       whole || largest >= MediaProbe::kMaxProbeBytes, stream.carry);
  if (!stream.format.empty()) {
    // The player's demuxer has read the files before: what it keeps of them may be what these
    // bytes need (the tables of a transport stream, the frames before a last short one).
    const bool played = reads(stream.format) ||
                        StreamCarry::readsOn(stream.format, stream.carry, head.substr(0, largest));
    return played ? Judgement{Verdict::Media, stream.format, {}} : unread;
  }
  // The player's probes in its order, smallest first: it takes the first that decides.
  std::string format;
  for (std::size_t size = MediaProbe::kFirstProbeBytes; size < largest && format.empty();
       size *= 2) {
    auto probed = MediaProbe::probe(head.substr(0, size), false);
    if (probed.isMedia) format = probed.format;
  }
  if (format.empty()) {
    auto probed = MediaProbe::probe(head.substr(0, largest), whole);
    if (!probed.isMedia) return unread;
    format = probed.format;
  }
  // Taken as a format no segment is, the bytes are no lecture whatever more of them says.
  if (!MediaProbe::isSegmentFormat(format)) return {Verdict::NotMedia, {}, {}};
  return reads(format) ? Judgement{Verdict::Media, format, {}} : unread;
}

MediaType::Judgement MediaType::judgeFrames(const std::string& format, std::string_view bytes,
                                            bool allThereIs, std::string_view before) {
  using platform::ElementaryFrames;
  using platform::MediaProbe;
  // The library's parser of such a stream cuts a packet of whatever bytes follow (a page's,
  // noise's), and its decoder makes sound of a cut frame: the file's own bytes must be frames,
  // each where the one before ends, and those that end in it must decode. Read after the end of
  // the file before, the frame that file left cut tells where this one's first frame begins.
  std::string joined;
  if (!before.empty()) {
    joined.reserve(before.size() + bytes.size());
    joined.append(before).append(bytes);
  }
  const std::string_view read = before.empty() ? bytes : std::string_view(joined);
  const auto run = ElementaryFrames::runOf(format, read, before.size());
  // The end of the file before may be no run of its own (a file of no frame start): this file
  // is then read alone.
  if (!run.holds && !before.empty()) return judgeFrames(format, bytes, allThereIs, {});
  const bool moreMayTell =
      !allThereIs && (run.holds || bytes.size() < ElementaryFrames::mostFrameBytes(format));
  if (!run.holds || run.wholeEnd <= std::max(run.first, before.size()))
    return {moreMayTell ? Verdict::Undecided : Verdict::NotMedia, {}, {}};
  MediaProbe::ReadOptions decoding;
  decoding.packetLimit = static_cast<int>(run.wholeBefore) + kFramesDecoded;
  decoding.decodeFrom = static_cast<int>(run.wholeBefore);
  const auto reading =
      MediaProbe::read(format, {}, read.substr(run.first, run.wholeEnd - run.first), decoding);
  if (reading.decoded == 0) return {Verdict::NotMedia, {}, {}};
  return {Verdict::Media, format, {}};
}

std::size_t MediaType::judgedBytes(std::size_t headSize, bool whole, const Stream& stream,
                                   Place place) {
  using platform::MediaProbe;
  if (place == Place::Init || !stream.format.empty() || stream.pending.empty())
    return std::min(headSize, MediaProbe::kMaxProbeBytes);
  const std::size_t joined = std::min(stream.pending.size() + headSize, MediaProbe::kMaxProbeBytes);
  // The pending bytes left the probe undecided at the largest size the player probed them at;
  // until the file reaches the next size, its probes read only what they read, and decide alike.
  const bool allThereIs = whole && place == Place::Last;
  if (!allThereIs && joined < MediaProbe::kMaxProbeBytes &&
      MediaProbe::probeSizeFor(stream.pending.size(), false) ==
          MediaProbe::probeSizeFor(joined, false))
    return 0;
  return joined;
}

namespace {

// Whether the demuxer `format`, reading `bytes` (after `init`), gives a packet whose bytes it read
// from within each of the first files of `bytes`, which end at `ends`.
bool eachFileGivesAPacket(const std::string& format, std::string_view init, std::string_view bytes,
                          const std::vector<std::size_t>& ends) {
  using platform::MediaProbe;
  if (ends.empty()) return true;
  MediaProbe::ReadOptions options;
  options.packetLimit = std::numeric_limits<int>::max();
  options.spans = true;
  options.spansUntil = static_cast<std::int64_t>(ends.back());
  const auto reading = MediaProbe::read(format, init, bytes, options);
  std::int64_t start = 0;
  for (std::size_t end : ends) {
    const auto last = static_cast<std::int64_t>(end);
    const bool gives =
        std::any_of(reading.spans.begin(), reading.spans.end(),
                    [&](const auto& span) { return span.from < last && span.to > start; });
    if (!gives) return false;
    start = last;
  }
  return true;
}

}  // namespace

MediaType::Judgement MediaType::judgeInStream(std::string_view head, bool whole,
                                              const Stream& stream, Place place) {
  using platform::MediaProbe;
  if (place == Place::Init) return judge(head, whole, {}, true);
  if (!stream.format.empty()) {
    auto judgement = judge(head, whole, stream);
    if (judgement.verdict == Verdict::Media)
      judgement.carry = StreamCarry::after(judgement.format, stream.carry,
                                           head.substr(0, MediaProbe::kMaxProbeBytes));
    return judgement;
  }
  const bool followed = place == Place::Followed;
  // Nothing new for the probe to read: undecided as the files before it left it.
  if (judgedBytes(head.size(), whole, stream, place) == 0 && !stream.pending.empty())
    return {whole && followed ? Verdict::Pending : Verdict::Undecided, {}, {}};
  // The player's first probe reads the files before this one first, and on past this one's
  // end while more follow.
  std::string joined;
  std::string_view bytes = head;
  if (!stream.pending.empty()) {
    const std::size_t room =
        MediaProbe::kMaxProbeBytes - std::min(stream.pending.size(), MediaProbe::kMaxProbeBytes);
    joined.reserve(stream.pending.size() + std::min(room, head.size()));
    joined.append(stream.pending).append(head.substr(0, room));
    bytes = joined;
  }
  Stream opening;
  opening.init = stream.init;
  auto judgement = judge(bytes, whole && !followed, opening);
  if (whole && followed && judgement.verdict == Verdict::Undecided)
    judgement.verdict = Verdict::Pending;
  if (judgement.verdict != Verdict::Media) return judgement;
  // Settled over the files kept pending: each must be part of what the player plays.
  if (!eachFileGivesAPacket(judgement.format, stream.init, bytes, stream.pendingEnds))
    return {Verdict::NotMedia, {}, {}};
  judgement.carry = StreamCarry::after(judgement.format, {}, bytes);
  return judgement;
}

void MediaType::addPending(Stream& stream, std::string_view bytes) {
  using platform::MediaProbe;
  if (!stream.format.empty()) return;
  const std::size_t room =
      MediaProbe::kMaxProbeBytes - std::min(stream.pending.size(), MediaProbe::kMaxProbeBytes);
  if (room == 0) return;
  stream.pending.append(bytes.substr(0, room));
  stream.pendingEnds.push_back(stream.pending.size());
}

void MediaType::settle(Stream& stream, const Judgement& judgement) {
  if (judgement.verdict != Verdict::Media || judgement.format.empty()) return;
  if (stream.format.empty()) {
    stream.format = judgement.format;
    std::string().swap(stream.pending);
    stream.pendingEnds.clear();
  }
  stream.carry = judgement.carry;
}

bool MediaType::fitsSegmentName(const std::string& format, const std::string& url,
                                const std::string& storedName) {
  using platform::MediaProbe;
  // The stored playlist names the copy by its escaped name, which the player asks the local
  // media server for.
  return MediaProbe::isSegmentURL(format, url) &&
         MediaProbe::isSegmentURL(format,
                                  "http://localhost/" + LectureURL::escapedForPath(storedName));
}

bool MediaType::beginsAsStream(std::string_view head) {
  using platform::MediaProbe;
  auto probed = MediaProbe::probe(head, true);
  return probed.isMedia && MediaProbe::isSegmentFormat(probed.format);
}

std::size_t MediaType::transportPacketBytes(std::string_view head) {
  // The demuxer tells the packet size by where the sync bytes stand.
  constexpr std::size_t kCheckedPacketBytes = 204;
  auto syncsEvery = [&](std::size_t size) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < head.size() && count < 8; at += size, ++count)
      if (static_cast<unsigned char>(head[at]) != 0x47) return false;
    return count > 1;
  };
  return !syncsEvery(kTransportPacketBytes) && syncsEvery(kCheckedPacketBytes)
             ? kCheckedPacketBytes
             : kTransportPacketBytes;
}
