/*
 * Plays a movie twice through the player's frame decoder, first for the frame at its start and
 * then for a full playthrough, running the main loop until each answer comes or its time limit
 * passes. `playByPlayer` fills `drewFrame` and `playthrough` only once both answers are in, and
 * sets `answered` last, so a timeout leaves it false. `clockFault` checks the picture times of a
 * playthrough against the playlist's duration, with the longest segment as slack, and `operator<<`
 * folds that fault into its one-line summary.
 */
#include "support/media/PlayedByPlayer.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/ui/Image.h"
#include "support/MainLoop.h"

namespace testsupport {

namespace {

std::string asPath(const std::string& url) {
  bool plainPath = !url.empty() && url.front() == '/';
  return plainPath ? "file://" + url : url;
}

}  // namespace

PlayedByPlayer playByPlayer(const std::string& url, double seconds) {
  PlayedByPlayer played;
  // Each look on a decoder of its own, as the player opens one per movie.
  std::optional<std::shared_ptr<platform::Image>> frame;
  {
    platform::MovieFrameDecoder decoder(asPath(url));
    decoder.requestFrame(0, [&frame](std::shared_ptr<platform::Image> f) { frame = std::move(f); });
    // The decoder is scoped so that it is destroyed before the second one opens. A timeout returns
    // with `answered` still false.
    if (!runUntil([&] { return frame.has_value(); }, seconds)) return played;
  }
  // The decoder can answer with a null image: it answered, but it drew nothing.
  played.drewFrame = *frame != nullptr;
  std::optional<platform::MovieFrameDecoder::Playthrough> playthrough;
  {
    platform::MovieFrameDecoder decoder(asPath(url));
    decoder.requestPlaythrough(
        [&playthrough](platform::MovieFrameDecoder::Playthrough p) { playthrough = std::move(p); });
    if (!runUntil([&] { return playthrough.has_value(); }, seconds)) return played;
  }
  played.playthrough = std::move(*playthrough);
  // Set only after both answers have arrived, so `plays()` cannot pass on a half-finished look.
  played.answered = true;
  return played;
}

std::string PlayedByPlayer::clockFault() const {
  const auto& p = playthrough;
  if (p.videoFrames == 0) return "";  // sound alone is not placed
  if (p.times.empty()) return "no picture has a time";
  // With half-second segments the slack is 0.5 s. For a 1 s lecture, a first frame at 0.6 s or a
  // gap from 0.2 s to 0.8 s is a fault.
  const double slack = p.longestSegment;
  auto at = [](double seconds) { return std::to_string(seconds) + " s"; };
  if (p.times.front() > slack) return "the first frame at " + at(p.times.front());
  for (std::size_t i = 0; i < p.times.size(); ++i) {
    double time = p.times[i];
    if (time < -slack || time > p.duration + slack) {
      return "a frame at " + at(time) + " of " + at(p.duration);
    }
    if (i == 0) continue;
    double before = p.times[i - 1];
    // Times must rise strictly, so two pictures at the same time count as a fault.
    if (time <= before) return "a frame at " + at(time) + " after one at " + at(before);
    if (time - before > slack) return "nothing from " + at(before) + " to " + at(time);
  }
  // The last picture must come within one segment of the end. For example, 0.4 s of a 1 s lecture
  // with 0.5 s slack fails.
  if (p.times.back() < p.duration - slack) {
    return "the last frame at " + at(p.times.back()) + " of " + at(p.duration);
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, const PlayedByPlayer& played) {
  if (!played.answered) return out << "the decoder did not answer";
  const auto& p = played.playthrough;
  out << (played.drewFrame ? "frame drawn" : "no frame") << ", video " << p.videoPackets
      << " packets " << p.videoFrames << " frames, audio " << p.audioPackets << " packets "
      << p.audioFrames << " frames, ";
  out << (p.reachedEnd ? "to the end" : "stopped: " + p.failure);
  if (std::string fault = played.clockFault(); !fault.empty()) out << ", off the clock: " << fault;
  return out;
}

}  // namespace testsupport
