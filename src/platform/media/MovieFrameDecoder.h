#pragma once
// MovieFrameDecoder: the picture of a movie at a given time, decoded with FFmpeg's libraries
// from the movie's own URL (an HLS playlist over HTTP, or a downloaded copy's playlist among its
// files), off the main thread. Its segments may be MPEG-TS or fragments after an init section
// (#EXT-X-MAP), either of them under an AES-128 key (#EXT-X-KEY). The stream stays open between
// requests: a frame a little after the last one shown is read on to, as while playing; another
// is sought.
//
// Promises:
// - `requestFrame` never blocks: opening, reading over the network and decoding run on a serial
//   queue of the worker pool; the completion runs on the main run loop.
// - A newer request makes older ones that have not started yet answer nothing; only the newest
//   request's completion runs.
// - A stream that cannot be opened or decoded answers a null frame; nothing throws.
// - Opening a stream reads a few MiB of it at most, however long its first segment and whatever
//   streams its programme lists without sending them: the probe stops there with what it has.
// - A downloaded copy is read from the files of its playlist's folder and below, and nothing
//   else on the device: a file named outside it (by a file URL, a path, a ".." that climbs out)
//   or reached through a symbolic link is not opened, be it a segment, a key or an init section.
//   The folder is held open from the first open of the stream on.
// - After the decoder's end no completion runs, and a read under way is interrupted instead of
//   being waited for.
// - Frames are placed and sought on the playlist's own clock (`MovieTimeline`): the recordings
//   of a spliced lecture (#EXT-X-DISCONTINUITY) are read one at a time, each starting at the sum
//   of the #EXTINF durations before it, whatever its timestamps.
// - `requestStart` answers whether the movie has a picture or a sound where it starts playing:
//   what the player waits for before it counts a movie loaded.
// - `requestPlaythrough` reads the movie from its start, as the frames are read, to its end and
//   decodes every packet of its picture and of its sound: what the player gets of a movie, told
//   in counts and in where each picture falls. A movie with sound and no picture opens (and answers
//   no frame).
// Made and used on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class Image;

class MovieFrameDecoder {
 public:
  using Completion = std::function<void(std::shared_ptr<Image> frame)>;

  // What a read of the whole movie got.
  struct Playthrough {
    bool opened = false;  // the stream opened, with a picture or a sound the decoder reads
    int videoPackets = 0;
    int videoFrames = 0;  // pictures decoded
    int audioPackets = 0;
    int audioFrames = 0;  // blocks of sound decoded
    // Where each picture decoded falls on the movie's clock, in seconds, in the order decoded.
    // (Sound is not placed: parts of raw sound carry no timestamps of their own.)
    std::vector<double> times;
    double duration = 0;        // the playlist's
    double longestSegment = 0;  // the playlist's longest #EXTINF
    // Reached the end of the last segment, every file of the movie opened on the way.
    bool reachedEnd = false;
    std::string failure;  // why it stopped short of the end, and where; empty when it got there
  };
  using PlaythroughCompletion = std::function<void(Playthrough)>;

  // What the movie gives where it starts playing.
  struct Start {
    bool decodes = false;          // a picture or a block of sound decoded
    std::shared_ptr<Image> frame;  // the picture shown there; null without one
    std::string failure;           // why nothing decodes
  };
  using StartCompletion = std::function<void(Start)>;

  explicit MovieFrameDecoder(std::string url);
  ~MovieFrameDecoder();
  MovieFrameDecoder(const MovieFrameDecoder&) = delete;
  MovieFrameDecoder& operator=(const MovieFrameDecoder&) = delete;

  // The frame shown at `seconds` from the movie's start: the last frame that starts at or
  // before it (the first frame for a time before it).
  void requestFrame(double seconds, Completion completion);
  // Whether a picture or a sound decodes at `seconds`, with the frame shown there; a request like
  // `requestFrame`, in the same order, and it leaves the stream where a frame request would.
  void requestStart(double seconds, StartCompletion completion);
  // Reads the whole movie from its start; a request like `requestFrame`, in the same order.
  void requestPlaythrough(PlaythroughCompletion completion);
  // Whether a request has not answered yet.
  bool isDecoding() const;

 private:
  struct Stream;
  template <typename Answer>
  void request(std::function<Answer(Stream&)> work, std::function<void(Answer)> completion);

  std::shared_ptr<Stream> stream_;
};

}  // namespace platform
