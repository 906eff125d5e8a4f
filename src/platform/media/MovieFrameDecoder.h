#pragma once
// MovieFrameDecoder: the picture of a movie at a given time, decoded with FFmpeg's libraries
// from the movie's own URL (an HLS playlist of MPEG-TS segments over HTTP, or a local file), off
// the main thread. The stream stays open between requests, so later frames seek within it.
//
// Promises:
// - `requestFrame` never blocks: opening, reading over the network and decoding run on a serial
//   queue of the worker pool; the completion runs on the main run loop.
// - A newer request makes older ones that have not started yet answer nothing; only the newest
//   request's completion runs.
// - A stream that cannot be opened or decoded answers a null frame; nothing throws.
// - After the decoder's end no completion runs, and a read under way is interrupted instead of
//   being waited for.
// - `requestPlaythrough` reads the movie from its start, as the frames are read, to its end and
//   decodes every packet of its picture and of its sound: what the player gets of a movie, told
//   in counts. A movie with sound and no picture opens (and answers no frame).
// Made and used on the main thread.

#include <functional>
#include <memory>
#include <string>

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
    bool reachedEnd = false;
    std::string failure;  // why it stopped short of the end; empty when it got there
  };
  using PlaythroughCompletion = std::function<void(Playthrough)>;

  explicit MovieFrameDecoder(std::string url);
  ~MovieFrameDecoder();
  MovieFrameDecoder(const MovieFrameDecoder&) = delete;
  MovieFrameDecoder& operator=(const MovieFrameDecoder&) = delete;

  // The frame shown at `seconds` from the movie's start: the last frame that starts at or
  // before it (the first frame for a time before it).
  void requestFrame(double seconds, Completion completion);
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
