#pragma once
// What the learner's own player makes of a movie: the test's judge of whether a lecture plays.
// The movie at `url` (an HTTP URL on loopback, the media server's URL, a file path or a file URL
// of a downloaded copy) is played through the player's frame decoder (`MovieFrameDecoder`, the
// one behind the movie view): the frame it draws at the start, then a read of the whole movie
// from its start, with every packet of its picture and of its sound decoded, each frame placed
// on the movie's clock. Runs the main run loop meanwhile; call it on the main thread of a test.

#include <ostream>
#include <string>

#include "platform/media/MovieFrameDecoder.h"

namespace testsupport {

struct PlayedByPlayer {
  bool drewFrame = false;  // the view got a picture for the movie's start
  platform::MovieFrameDecoder::Playthrough playthrough;
  bool answered = false;  // false when the decoder did not answer within the limit

  // The movie plays: read to its end, every file opened, with pictures drawn or sound decoded,
  // and its pictures keep the playlist's clock.
  bool plays() const {
    return answered && playthrough.reachedEnd &&
           (drewFrame || playthrough.videoFrames > 0 || playthrough.audioFrames > 0) &&
           clockFault().empty();
  }
  // How the pictures fail to keep the playlist's clock (its #EXTINF durations); empty when each
  // comes after the one before, none lies outside the playlist's duration and no stretch from its
  // start to its end goes without one, each by more than its longest segment; empty for sound
  // alone.
  std::string clockFault() const;
};

// Plays `url`; waits at most `seconds` of real time for each of the decoder's two answers.
PlayedByPlayer playByPlayer(const std::string& url, double seconds = 60);

// "frame drawn, video 12 packets 12 frames, audio 40 packets 40 frames, to the end" or with the
// reason it stopped: for test messages.
std::ostream& operator<<(std::ostream& out, const PlayedByPlayer& played);

}  // namespace testsupport
