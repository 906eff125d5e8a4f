#pragma once
// Shared pieces of the download tests: the program's fake reachability source (see
// support/FakeReachability.h), a recorder of the pipeline's notifications, and the media files
// lectures are made of.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/net/FakeReachabilitySource.h"
#include "support/FakeReachability.h"

namespace fakeserver {
class FakeCourseServer;
}

namespace downloadtest {

// Every download test reads reachability from this fake, installed before the first test.
using testsupport::reachability;

// Records the pipeline's notifications in the order they are posted.
class Recorder {
 public:
  Recorder();

  struct Entry {
    std::string name;
    platform::Dictionary info;
    std::string text(const std::string& key) const;
  };

  std::vector<Entry> named(const std::string& name) const;
  std::size_t count(const std::string& name) const { return named(name).size(); }
  // The "cwId" of every lecture-level notice named `name`.
  std::vector<std::string> keys(const std::string& name) const;
  const std::vector<Entry>& all() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
  std::vector<platform::ObserverToken> tokens_;
};

// What the pipeline said and what the server heard, to explain a failed test.
std::string describe(const Recorder& recorder, const fakeserver::FakeCourseServer& server);

// A kind of media file, as the encoder the tests use makes it.
struct MediaKind {
  const char* name;
  const char* extension;
  // ffmpeg's output options after the input; the file is written to the path that follows.
  const char* options;
};
// Every kind of segment a lecture may be made of: MPEG audio of layers II and III without a tag
// (44.1 kHz MPEG-1 and 22.05 kHz MPEG-2), AC-3, E-AC-3, ADTS, audio after an ID3 tag and a
// transport stream; fragmented MP4 is made by `makeFragmentedMp4`.
const std::vector<MediaKind>& segmentKinds();
// Makes `seconds` of `kind` at `path` with ffmpeg; false when ffmpeg cannot.
bool makeMedia(const MediaKind& kind, const std::string& path, int seconds = 1);
// MPEG-2 layer III at 24 kHz without a tag: cut in parts of 960 bytes, some of its parts score
// as much as a picture stream's (H.263) as they do as MPEG audio in the library's probe.
const MediaKind& lowRateMp3();
// Ciphers the file at `path` in place with AES-128 in CBC mode and PKCS#7 padding, as HLS
// ciphers a whole file; false when it cannot.
bool cipherFile(const std::string& path, const std::string& key, const std::string& iv);
// Makes a picture of 320x240 at `path`, of the kind its extension names (".png", ".jpg");
// false when ffmpeg cannot.
bool makePicture(const std::string& path);
// Makes a fragmented MP4 lecture in `folder`: "init.mp4" and the segments "seg0.m4s",
// "seg1.m4s" (each beginning with a "styp" box), and their playlist "fmp4.m3u8" naming the
// init segment with #EXT-X-MAP; false when ffmpeg cannot.
bool makeFragmentedMp4(const std::string& folder);
// Makes a lecture ciphered with AES-128 in `folder`: the key "key.bin", the segments
// "enc0.ts".. and their playlist "enc.m3u8" naming the key with #EXT-X-KEY (with an IV when
// `withIV`, else the segments' media sequence numbers are their IVs); false when ffmpeg cannot.
bool makeCipheredLecture(const std::string& folder, bool withIV);

// A transport stream in parts of `packets` packets of 188 bytes, as the muxer wrote it: the
// first part as it comes, the later ones of the packets of its sound alone (the PID that
// carries the most packets), so only the first holds the stream's tables.
std::vector<std::string> transportParts(const std::string& stream, std::size_t packets);
// Where the last frame of the elementary stream `bytes` (MPEG audio, ...) of demuxer `format`
// begins, as the demuxer reads it; 0 when it reads none.
std::size_t lastFrameAt(const std::string& format, const std::string& bytes);

// The CPU time the calling thread has used, in seconds.
double threadCpuSeconds();
// Bytes no player reads, the same on every run.
std::string noiseOf(std::size_t size);

}  // namespace downloadtest
