#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MovieFrameDecoder.h"
#include "platform/ui/Image.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/Surfaces.h"
#include "support/TempHome.h"
#include "support/media/MovieFixtures.h"
#include "support/media/PlayedByPlayer.h"

namespace platform {
namespace {

using testsupport::PlayedByPlayer;

// Lectures made with ffmpeg in a test's own folder.
class MovieFrameDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) {
      GTEST_SKIP() << "ffmpeg is not installed";
    }
  }

  // Runs ffmpeg with `arguments` inside `folder` (made first).
  void ffmpeg(const std::string& folder, const std::string& arguments) {
    std::filesystem::create_directories(home.path() + "/" + folder);
    std::string command =
        "cd '" + home.path() + "/" + folder + "' && ffmpeg -nostdin -v error " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string fileURL(const std::string& path) const { return "file://" + home.path() + path; }

  // The playlist in the test's folder `folder`, online and as a stored copy read from files.
  std::vector<std::string> bothWays(const std::string& folder) const {
    return {server.url("/media/" + folder + "/index.m3u8"), fileURL("/" + folder + "/index.m3u8")};
  }

  ScopedManualClock clock;
  testsupport::TempHome home;
  mediatest::LoopbackServer server{
      [this](httplib::Server& s) { s.set_mount_point("/media", home.path()); }};
};

// Every kind of lecture, and the folder a test makes it in.
const struct {
  const char* folder;
  testsupport::LectureKind kind;
} kLectures[] = {{"plain", testsupport::LectureKind::TransportStream},
                 {"keyed", testsupport::LectureKind::KeyedTransportStream},
                 {"fmp4", testsupport::LectureKind::FragmentedMp4},
                 {"keyedfmp4", testsupport::LectureKind::KeyedFragmentedMp4}};

// One second of a red 64x48 picture at 10 frames a second, with or without a second of sound,
// in half-second HLS segments of MPEG-TS.
constexpr const char* kPicture = "-f lavfi -i color=c=red:s=64x48:r=10:d=1 ";
constexpr const char* kSound = "-f lavfi -i sine=frequency=440:sample_rate=44100:d=1 ";
constexpr const char* kAsHLS = "-f hls -hls_time 0.5 -hls_list_size 0 index.m3u8";

// A read of the whole movie tells what its picture and its sound decoded to; a movie of sound
// alone opens with no picture; what is no movie does not open, with its reason.
TEST_F(MovieFrameDecoderTest, APlaythroughCountsWhatThePictureAndTheSoundDecodeTo) {
  ffmpeg("both",
         std::string(kPicture) + kSound + "-c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac " + kAsHLS);
  ffmpeg("sound", std::string(kSound) + "-c:a libmp3lame " + kAsHLS);
  testsupport::writeFile(
      home.path() + "/text.m3u8",
      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\ntext.txt\n#EXT-X-ENDLIST\n");
  testsupport::writeFile(home.path() + "/text.txt", std::string(4096, 'a'));

  PlayedByPlayer both = testsupport::playByPlayer(fileURL("/both/index.m3u8"));
  SCOPED_TRACE(both);
  EXPECT_TRUE(both.plays());
  EXPECT_TRUE(both.drewFrame);
  EXPECT_EQ(both.playthrough.videoFrames, 10);
  EXPECT_GE(both.playthrough.videoPackets, 10);
  EXPECT_GE(both.playthrough.audioFrames, 40) << "a second of AAC is 43 blocks of 1,024";

  PlayedByPlayer sound = testsupport::playByPlayer(home.path() + "/sound/index.m3u8");
  SCOPED_TRACE(sound);
  EXPECT_TRUE(sound.plays());
  EXPECT_FALSE(sound.drewFrame);
  EXPECT_TRUE(sound.playthrough.opened);
  EXPECT_EQ(sound.playthrough.videoPackets, 0);
  EXPECT_GE(sound.playthrough.audioFrames, 35) << "a second of MP3 is 39 blocks of 1,152";

  PlayedByPlayer text = testsupport::playByPlayer(fileURL("/text.m3u8"));
  SCOPED_TRACE(text);
  EXPECT_FALSE(text.plays());
  EXPECT_FALSE(text.playthrough.opened);
  EXPECT_FALSE(text.playthrough.failure.empty());
}

// Keyed and fragmented MP4 lectures, online and from a stored copy read from files alone: the
// decoder draws the first frame and reads every picture and every block of sound to the end, as
// it does a plain lecture.
TEST_F(MovieFrameDecoderTest, KeyedAndFragmentedLecturesPlayOnlineAndFromTheStoredCopy) {
  for (const auto& lecture : kLectures) {
    ASSERT_TRUE(testsupport::makeLecture(home.path() + "/" + lecture.folder, lecture.kind));
    for (const std::string& url : bothWays(lecture.folder)) {
      PlayedByPlayer played = testsupport::playByPlayer(url);
      EXPECT_TRUE(testsupport::playedWhole(played)) << url << ": " << played;
    }
  }
}

// A keyed lecture's key is read where the player would fetch the lecture's files: online only
// from the network, a stored copy also from its files; the demuxer's deciphering reads a segment
// from nowhere else either.
TEST_F(MovieFrameDecoderTest, AKeyIsReadOnlyWhereThePlayerFetches) {
  ASSERT_TRUE(testsupport::makeLecture(home.path() + "/keyed",
                                       testsupport::LectureKind::KeyedTransportStream));
  std::string playlist = testsupport::readFile(home.path() + "/keyed/index.m3u8");
  auto withKey = [&playlist](const std::string& key) {
    std::string text = playlist;
    std::size_t at = text.find("URI=\"key.bin\"");
    return text.replace(at, 13, "URI=\"" + key + "\"");
  };
  const struct {
    std::string playlist;
    bool online;
    bool plays;
  } cases[] = {
      {withKey(fileURL("/keyed/key.bin")), true, false},
      {withKey(server.url("/media/keyed/key.bin")), true, true},
      {withKey(fileURL("/keyed/key.bin")), false, true},
      {withKey(server.url("/media/keyed/key.bin")), false, true},
      {withKey("data:application/octet-stream;base64,MDEyMzQ1Njc4OWFiY2RlZg=="), false, false},
  };
  for (const auto& c : cases) {
    testsupport::writeFile(home.path() + "/keyed/other.m3u8", c.playlist);
    std::string url =
        c.online ? server.url("/media/keyed/other.m3u8") : fileURL("/keyed/other.m3u8");
    PlayedByPlayer played = testsupport::playByPlayer(url);
    SCOPED_TRACE(url + "\n" + c.playlist);
    SCOPED_TRACE(played);
    EXPECT_EQ(played.plays(), c.plays);
    EXPECT_EQ(played.drewFrame, c.plays);
  }
}

// `playlist` with each segment line rewritten by `rename`.
std::string withSegments(const std::string& playlist,
                         const std::function<std::string(const std::string&)>& rename) {
  std::string out;
  std::size_t start = 0;
  while (start < playlist.size()) {
    std::size_t end = playlist.find('\n', start);
    if (end == std::string::npos) end = playlist.size();
    std::string line = playlist.substr(start, end - start);
    out += (line.empty() || line.front() == '#' ? line : rename(line)) + "\n";
    start = end + 1;
  }
  return out;
}

// A stored copy plays from the files of its own folder and below, and from nothing else on the
// device: a segment, a key or an init section named outside it, by a file URL, a path or a
// ".." that climbs out, or reached through a link inside it (to a file or to a folder), is not
// read. Each of them is a real lecture's file, which would play if it were read.
TEST_F(MovieFrameDecoderTest, AStoredCopyReadsNoFileOutsideItsFolder) {
  using testsupport::LectureKind;
  const std::string h = home.path();
  ASSERT_TRUE(testsupport::makeLecture(h + "/lecture", LectureKind::TransportStream));
  ASSERT_TRUE(testsupport::makeLecture(h + "/outside", LectureKind::TransportStream));
  ASSERT_TRUE(testsupport::makeLecture(h + "/keyed", LectureKind::KeyedTransportStream));
  ASSERT_TRUE(testsupport::makeLecture(h + "/keyout", LectureKind::KeyedTransportStream));
  ASSERT_TRUE(testsupport::makeLecture(h + "/fmp4", LectureKind::FragmentedMp4));
  ASSERT_TRUE(testsupport::makeLecture(h + "/fmp4out", LectureKind::FragmentedMp4));
  // Without the one outside, the fragments have no init section.
  std::filesystem::remove(h + "/fmp4/init.mp4");
  std::filesystem::create_directories(h + "/lecture/sub");
  std::filesystem::copy_file(h + "/lecture/0.ts", h + "/lecture/sub/0.ts");
  std::filesystem::create_symlink(h + "/outside/0.ts", h + "/lecture/l0.ts");
  std::filesystem::create_symlink("../outside/1.ts", h + "/lecture/l1.ts");
  std::filesystem::create_directory_symlink(h + "/outside", h + "/lecture/out");

  const std::string plain = testsupport::readFile(h + "/lecture/index.m3u8");
  const std::string keyed = testsupport::readFile(h + "/keyed/index.m3u8");
  const std::string fmp4 = testsupport::readFile(h + "/fmp4/index.m3u8");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    std::string folder;
    std::string playlist;
    bool plays;
  } cases[] = {
      {"lecture", withSegments(plain, [](auto s) { return s == "0.ts" ? "sub/../sub/0.ts" : s; }),
       true},
      {"lecture", withSegments(plain, [&](auto s) { return "file://" + h + "/outside/" + s; }),
       false},
      {"lecture", withSegments(plain, [&](auto s) { return h + "/outside/" + s; }), false},
      {"lecture", withSegments(plain, [](auto s) { return "../outside/" + s; }), false},
      {"lecture", withSegments(plain, [](auto s) { return "sub/../../outside/" + s; }), false},
      {"lecture", withSegments(plain, [](auto s) { return "l" + s; }), false},
      {"lecture", withSegments(plain, [](auto s) { return "out/" + s; }), false},
      {"keyed", replaced(keyed, "key.bin", "../keyout/key.bin"), false},
      {"keyed", withSegments(keyed, [](auto s) { return "../keyout/" + s; }), false},
      {"fmp4", replaced(fmp4, "init.mp4", "../fmp4out/init.mp4"), false},
  };
  for (const auto& c : cases) {
    testsupport::writeFile(h + "/" + c.folder + "/copy.m3u8", c.playlist);
    PlayedByPlayer played = testsupport::playByPlayer(fileURL("/" + c.folder + "/copy.m3u8"));
    SCOPED_TRACE(c.playlist);
    SCOPED_TRACE(played);
    EXPECT_EQ(played.plays(), c.plays);
    EXPECT_EQ(played.drewFrame, c.plays);
    if (!c.plays) {
      EXPECT_EQ(played.playthrough.videoPackets, 0);
    }
  }
}

// The colour of a decoded frame's middle: "red", "blue", or "none" without a frame.
std::string colourOf(const std::shared_ptr<Image>& frame) {
  if (!frame) return "none";
  std::uint32_t pixel = testsupport::pixelAt(frame->surface(), 32, 24, 1);
  int red = static_cast<int>(pixel >> 16 & 0xFF);
  int blue = static_cast<int>(pixel & 0xFF);
  return red > 200 && blue < 60 ? "red" : blue > 200 && red < 60 ? "blue" : "other";
}

// The colours `decoder` shows at each of `looks` (seconds from the start), one after the other
// as a learner moves about, as "0.3 red; 3.5 blue; ...", with the colours wanted beside.
std::pair<std::string, std::string> coloursSeen(
    MovieFrameDecoder& decoder, const std::vector<std::pair<double, std::string>>& looks) {
  std::string seen;
  std::string wanted;
  for (const auto& [seconds, colour] : looks) {
    std::optional<std::shared_ptr<Image>> frame;
    decoder.requestFrame(seconds, [&frame](std::shared_ptr<Image> f) { frame = std::move(f); });
    if (!testsupport::runUntil([&] { return frame.has_value(); })) frame = nullptr;
    seen += std::to_string(seconds).substr(0, 3) + " " + colourOf(*frame) + "; ";
    wanted += std::to_string(seconds).substr(0, 3) + " " + colour + "; ";
  }
  return {seen, wanted};
}

// A four-second lecture, red for two seconds and blue for two, looked at as a learner moves
// about in it: far ahead (a seek), back to the start, on by small steps (read on, as while
// playing), and back again. Every kind of lecture shows the frame of each time, online and from
// the stored copy: fragments, which the library's seek leaves unreadable, are opened again from
// the segment that holds the time, keyed fragments with the IV of that segment.
TEST_F(MovieFrameDecoderTest, EveryKindOfLectureShowsTheFrameOfEachTimeLookedAt) {
  const std::vector<std::pair<double, std::string>> looks = {
      {0.3, "red"}, {3.5, "blue"}, {0.3, "red"},  {1.0, "red"},
      {1.6, "red"}, {2.6, "blue"}, {3.9, "blue"}, {1.2, "red"}};
  for (const auto& lecture : kLectures) {
    ASSERT_TRUE(testsupport::makeLecture(home.path() + "/" + lecture.folder, lecture.kind, 4));
    for (const std::string& url : bothWays(lecture.folder)) {
      SCOPED_TRACE(url);
      MovieFrameDecoder decoder(url);
      auto [seen, wanted] = coloursSeen(decoder, looks);
      EXPECT_EQ(seen, wanted);
    }
  }
}

// A lecture spliced from two recordings (three seconds of red, then two of blue, an
// #EXT-X-DISCONTINUITY between them), the second's clock starting again or jumping 100 s ahead:
// every look shows the recording the playlist's durations place there, read on across the
// splice, sought into either recording and back, online and from the stored copy; a read of the
// whole lecture gets each frame at its place, a tenth of a second after the one before.
TEST_F(MovieFrameDecoderTest, ASplicedLectureShowsEachRecordingAtItsPlaceOnThePlaylistsClock) {
  using testsupport::Splice;
  const std::vector<std::pair<double, std::string>> looks = {
      {0.3, "red"},  {2.8, "red"}, {2.9, "red"},  {3.0, "blue"}, {3.3, "blue"},
      {4.7, "blue"}, {1.0, "red"}, {4.4, "blue"}, {0.1, "red"},  {4.9, "blue"}};
  for (auto kind :
       {testsupport::LectureKind::TransportStream, testsupport::LectureKind::FragmentedMp4}) {
    for (Splice splice : {Splice::ClockStartsAgain, Splice::ClockJumpsForward}) {
      const std::string folder = "spliced" + std::to_string(static_cast<int>(kind)) +
                                 std::to_string(static_cast<int>(splice));
      ASSERT_TRUE(testsupport::makeSplicedLecture(home.path() + "/" + folder, kind, splice));
      for (const std::string& url : bothWays(folder)) {
        SCOPED_TRACE(url);
        MovieFrameDecoder decoder(url);
        auto [seen, wanted] = coloursSeen(decoder, looks);
        EXPECT_EQ(seen, wanted);
        PlayedByPlayer played = testsupport::playByPlayer(url);
        EXPECT_TRUE(testsupport::playedWhole(played, 5)) << played;
      }
    }
  }
}

// Lines of form feeds between the segments of a keyed fragmented lecture: the segment a seek
// opens the stream at is the one the playlist's clock holds the time in, so its key's IV (its
// sequence number) deciphers it and the frame of the time shows.
TEST_F(MovieFrameDecoderTest, ASeekResumesAtTheRightSegmentThoughBlankLinesHoldFormFeeds) {
  const std::string folder = home.path() + "/keyedfmp4";
  ASSERT_TRUE(testsupport::makeLecture(folder, testsupport::LectureKind::KeyedFragmentedMp4, 4));
  std::string playlist = testsupport::readFile(folder + "/index.m3u8");
  testsupport::writeFile(
      folder + "/index.m3u8",
      std::regex_replace(playlist, std::regex("\n#EXTINF"), "\n\f\n\v\n#EXTINF"));
  for (const std::string& url : bothWays("keyedfmp4")) {
    SCOPED_TRACE(url);
    MovieFrameDecoder decoder(url);
    auto [seen, wanted] = coloursSeen(decoder, {{3.6, "blue"}, {1.2, "red"}, {2.1, "blue"}});
    EXPECT_EQ(seen, wanted);
  }
}

// A lecture of 313 segments is read to its end, past the decoder's cap on opens for one frame
// (every segment is a request of its own), each picture at its place; one whose segment does not
// open is not read "to the end": the read says which file it went on without.
TEST_F(MovieFrameDecoderTest, APlaythroughOfALongLectureGoesToItsEndOrSaysWhereItStopped) {
  constexpr int kSegments = 313;
  const std::string folder = home.path() + "/long";
  // One stream of 156.5 s at 10 pictures a second, cut into 313 segments of whole packets: the
  // demuxer reads a lecture's segments as one stream of bytes.
  ffmpeg("long",
         "-f lavfi -i color=c=red:s=64x48:r=10:d=156.5 -c:v libx264 -g 5 -pix_fmt yuv420p "
         "-f mpegts whole.ts");
  const std::string whole = testsupport::readFile(folder + "/whole.ts");
  const std::size_t packets = whole.size() / 188;
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < kSegments; ++i) {
    std::size_t from = packets * i / kSegments * 188;
    std::size_t to = packets * (i + 1) / kSegments * 188;
    testsupport::writeFile(folder + "/" + std::to_string(i) + ".ts", whole.substr(from, to - from));
    playlist += "#EXTINF:0.5,\n" + std::to_string(i) + ".ts\n";
  }
  testsupport::writeFile(folder + "/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
  for (const std::string& url : bothWays("long")) {
    PlayedByPlayer played = testsupport::playByPlayer(url);
    EXPECT_TRUE(played.plays()) << url << ": " << played;
    EXPECT_EQ(played.playthrough.videoFrames, 1565) << url << ": " << played;
  }
  std::filesystem::remove(folder + "/200.ts");
  for (const std::string& url : bothWays("long")) {
    PlayedByPlayer played = testsupport::playByPlayer(url);
    EXPECT_FALSE(played.plays()) << url << ": " << played;
    EXPECT_NE(played.playthrough.failure.find("200.ts"), std::string::npos) << played;
  }
}

// A stored copy is read from the folder its first look opened, held open: moved away and
// replaced by an empty folder of the same name meanwhile, its later frames still come from it
// (a seek, and for fragments the stream opened again, playlist and all).
TEST_F(MovieFrameDecoderTest, AStoredCopyIsReadFromTheFolderItWasOpenedIn) {
  for (const auto& lecture : kLectures) {
    const std::string folder = home.path() + "/" + lecture.folder;
    ASSERT_TRUE(testsupport::makeLecture(folder, lecture.kind, 4));
    SCOPED_TRACE(lecture.folder);
    MovieFrameDecoder decoder(fileURL("/" + std::string(lecture.folder) + "/index.m3u8"));
    std::string seen;
    for (double seconds : {0.3, 3.5}) {
      std::optional<std::shared_ptr<Image>> frame;
      decoder.requestFrame(seconds, [&frame](std::shared_ptr<Image> f) { frame = std::move(f); });
      ASSERT_TRUE(testsupport::runUntil([&] { return frame.has_value(); }));
      seen += colourOf(*frame) + " ";
      if (seconds > 1) continue;
      std::filesystem::rename(folder, folder + ".moved");
      std::filesystem::create_directory(folder);
    }
    EXPECT_EQ(seen, "red blue ");
  }
}

// The lecture in `folder` with every segment rewritten by `rewrite`.
void rewriteSegments(const std::string& folder,
                     const std::function<std::string(std::string)>& rewrite) {
  for (int i = 0; std::filesystem::exists(folder + "/" + std::to_string(i) + ".ts"); ++i) {
    std::string path = folder + "/" + std::to_string(i) + ".ts";
    testsupport::writeFile(path, rewrite(testsupport::readFile(path)));
  }
}

// Lectures of unusual make, as servers answer them, which the player plays (pictures or sound,
// to the end) online and from the stored copy: MP3 in segments of 960 bytes, TS of 204-byte
// packets, TS segments with a stray byte at the end, a key file of 16 bytes and a line end,
// METHOD=NONE naming a URI, fragments whose init section is under the key too.
TEST_F(MovieFrameDecoderTest, LecturesOfUnusualMakePlay) {
  using testsupport::LectureKind;
  const std::string h = home.path();
  ffmpeg("mp3", std::string(kSound) + "-c:a libmp3lame -f mp3 whole.mp3");
  std::string whole = testsupport::readFile(h + "/mp3/whole.mp3");
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  // Each part lasts its share of the second of sound.
  const std::string part = "#EXTINF:" + std::to_string(960.0 / static_cast<double>(whole.size()));
  for (std::size_t at = 0, n = 0; at < whole.size(); at += 960, ++n) {
    testsupport::writeFile(h + "/mp3/" + std::to_string(n) + ".mp3", whole.substr(at, 960));
    playlist += part + ",\n" + std::to_string(n) + ".mp3\n";
  }
  testsupport::writeFile(h + "/mp3/index.m3u8", playlist + "#EXT-X-ENDLIST\n");

  for (const char* folder : {"/p204", "/stray", "/none"}) {
    ASSERT_TRUE(testsupport::makeLecture(h + folder, LectureKind::TransportStream));
  }
  rewriteSegments(h + "/p204", [](std::string ts) {
    std::string out;
    for (std::size_t at = 0; at < ts.size(); at += 188)
      out += ts.substr(at, 188) + std::string(16, '\0');
    return out;
  });
  rewriteSegments(h + "/stray", [](std::string ts) { return ts + "x"; });
  std::string none = testsupport::readFile(h + "/none/index.m3u8");
  none.insert(none.find("#EXTINF"), "#EXT-X-KEY:METHOD=NONE,URI=\"nothing.bin\"\n");
  testsupport::writeFile(h + "/none/index.m3u8", none);

  ASSERT_TRUE(testsupport::makeLecture(h + "/keynl", LectureKind::KeyedTransportStream));
  testsupport::writeFile(h + "/keynl/key.bin", std::string(testsupport::kLectureKey) + "\n");
  ASSERT_TRUE(testsupport::makeLecture(h + "/keyinit", LectureKind::KeyedFragmentedMp4));
  testsupport::keyInitSection(h + "/keyinit");

  for (const char* folder : {"mp3", "p204", "stray", "none", "keynl", "keyinit"}) {
    for (const std::string& url : bothWays(folder)) {
      PlayedByPlayer played = testsupport::playByPlayer(url);
      EXPECT_TRUE(played.plays()) << url << ": " << played;
    }
  }
}

}  // namespace
}  // namespace platform
