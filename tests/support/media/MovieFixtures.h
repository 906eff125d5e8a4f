#pragma once
// Small lectures made with ffmpeg for the tests: one second of a red 64x48 picture at 10 frames
// a second with a second of sound, in half-second HLS segments named by "index.m3u8".

#include <string>

namespace testsupport {

enum class LectureKind {
  TransportStream,       // 0.ts, 1.ts
  KeyedTransportStream,  // the same under AES-128, its key "key.bin" named by the playlist
  FragmentedMp4,         // "init.mp4" named by #EXT-X-MAP, then 0.m4s, 1.m4s
};

// Whether ffmpeg is there to make them.
bool canMakeLectures();

// Writes a lecture of `kind` into `folder` (made if need be); false when ffmpeg fails.
bool makeLecture(const std::string& folder, LectureKind kind);

// The sixteen bytes of the keyed lecture's key.
inline constexpr const char* kLectureKey = "0123456789abcdef";

}  // namespace testsupport
