#pragma once
// Small lectures made with ffmpeg for the tests: a 64x48 picture at 10 frames a second, red for
// the first half of the lecture and blue for the second, with sound throughout, in half-second
// HLS segments named by "index.m3u8".

#include <string>

#include "support/media/PlayedByPlayer.h"

namespace testsupport {

enum class LectureKind {
  TransportStream,       // 0.ts, 1.ts, ...
  KeyedTransportStream,  // the same under AES-128 (see below)
  FragmentedMp4,         // "init.mp4" named by #EXT-X-MAP, then 0.m4s, 1.m4s, ...
  KeyedFragmentedMp4,    // the same under AES-128
};

// Whether ffmpeg is there to make them.
bool canMakeLectures();

// Writes a lecture of `kind` lasting `seconds` (a whole number of half seconds) into `folder`
// (made if need be); false when ffmpeg fails. A keyed lecture's key is "key.bin" beside the
// playlist, named by its #EXT-X-KEY without an IV: each segment's IV is its sequence number.
bool makeLecture(const std::string& folder, LectureKind kind, double seconds = 1);

// How the clock of the second recording of a spliced lecture goes on from the first's.
enum class Splice {
  ClockStartsAgain,   // from where the first's started
  ClockJumpsForward,  // 100 s past where the first's ended
};

// Writes into `folder` a lecture of `kind` (not keyed) spliced from two recordings, as
// `makeLecture` makes them: three seconds of red ("a.m3u8", segments "a0.ts"... or "a0.m4s"...
// after "a.mp4"), then an #EXT-X-DISCONTINUITY and two seconds of blue ("b..."), with
// sound throughout; "index.m3u8" names them all. False when ffmpeg fails.
bool makeSplicedLecture(const std::string& folder, LectureKind kind, Splice splice);

// Puts the init section of the keyed fragmented lecture in `folder` under its key too (with the
// first segment's sequence number, 0, as IV), the key's tag moved before the init's.
void keyInitSection(const std::string& folder);

// Whether the player got all of a lecture made by `makeLecture` (or `makeSplicedLecture`) lasting
// `seconds`: the frame at its start, 10 pictures a second, each at its place on the playlist's
// clock, and at least 40 blocks of sound a second, to its end.
bool playedWhole(const PlayedByPlayer& played, double seconds = 1);

// The sixteen bytes of the keyed lectures' key.
inline constexpr const char* kLectureKey = "0123456789abcdef";

}  // namespace testsupport
