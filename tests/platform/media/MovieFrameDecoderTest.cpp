#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MovieFrameDecoder.h"
#include "support/Files.h"
#include "support/TempHome.h"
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

  ScopedManualClock clock;
  testsupport::TempHome home;
};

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

}  // namespace
}  // namespace platform
