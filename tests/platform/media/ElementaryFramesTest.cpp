// ElementaryFrames over real AC-3, E-AC-3 and ADTS streams made with ffmpeg, cut as segmenters
// cut them, and over bytes that are no such frames.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/media/ElementaryFrames.h"
#include "support/TempHome.h"

namespace {

using platform::ElementaryFrames;

std::string made(const std::string& folder, const char* name, const char* options) {
  const std::string path = folder + "/" + name;
  const std::string command =
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2 ") +
      options + " '" + path + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Each shape of a file both ways: the frames of a stream cut anywhere hold, and bytes that are
// not its frames (a page, JSON, a sync word in text, a header whose frame does not end where the
// next begins) do not.
TEST(ElementaryFramesTest, AFileHoldsWhenItsBytesAreFramesEachWhereTheOneBeforeEnds) {
  testsupport::TempHome home;
  const std::string ac3 = made(home.path(), "a.ac3", "-c:a ac3 -f ac3");
  const std::string adts = made(home.path(), "a.aac", "-c:a aac -f adts");
  ASSERT_GT(ac3.size(), 10000u);
  ASSERT_GT(adts.size(), 10000u);
  // A frame's length changed past the reach of the first frames: the run breaks there.
  std::string broken = adts;
  const std::size_t changed = broken.find("\xff\xf1", 9000);
  ASSERT_NE(changed, std::string::npos);
  broken[changed + 4] = static_cast<char>(broken[changed + 4] ^ 0x04);
  const struct {
    const char* what;
    const char* format;
    std::string bytes;
    bool holds;
    bool whole;  // a whole frame within the bytes
  } cases[] = {
      {"AC-3 from its start", "ac3", ac3.substr(0, 5000), true, true},
      {"AC-3 cut inside a frame at both ends", "ac3", ac3.substr(1234, 4321), true, true},
      {"AC-3 read as E-AC-3's demuxer reads it", "eac3", ac3.substr(999, 3000), true, true},
      {"ADTS cut inside a frame at both ends", "aac", adts.substr(777, 3333), true, true},
      {"ADTS cut inside a header at the end", "aac", adts.substr(0, adts.find("\xff\xf1", 1) + 3),
       true, true},
      {"the end of one ADTS frame only", "aac", adts.substr(10, 20), false, false},
      {"ADTS with a frame's length changed", "aac", broken, false, false},
      {"a page", "aac", "<html><body>403 Forbidden</body></html>\n", false, false},
      // Read as a header, it names a frame longer than the bytes: no frame of it is whole.
      {"JSON after an AC-3 sync word", "ac3", "\x0bw{\"code\":403,\"message\":\"sign expired\"}",
       true, false},
      {"a format of no frames", "mp3", adts.substr(0, 3000), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = ElementaryFrames::runOf(c.format, c.bytes);
    EXPECT_EQ(run.holds, c.holds);
    EXPECT_EQ(run.holds && run.wholeEnd > run.first, c.whole);
  }
  // Read on from the end of the file before: the frame it left cut ends where the boundary's
  // file says, and the whole frames before the boundary are told apart.
  const std::size_t boundary = 3000;
  const auto across = ElementaryFrames::runOf("ac3", ac3.substr(1000, 5000), boundary);
  ASSERT_TRUE(across.holds);
  EXPECT_GT(across.wholeBefore, 0u);
  EXPECT_GT(across.wholeEnd, boundary);
}

// Every position is walked at most once: bytes made so that a run of header-only frames begins
// at every place within a frame's length of the start and breaks only at the very end cost about
// what walking a real stream of their size costs.
TEST(ElementaryFramesTest, BytesOfManyRunsThatBreakLateAreWalkedOnce) {
  // An ADTS header of a frame of 7 bytes: the header alone.
  const std::string header("\xff\xf1\x50\x80\x00\xff\xfc", 7);
  std::string hostile;
  while (hostile.size() < (std::size_t{1} << 20)) hostile += header;
  hostile += "break";
  ASSERT_FALSE(ElementaryFrames::runOf("aac", hostile).holds);
  std::string frames;
  while (frames.size() < hostile.size()) frames += header;
  const double start = threadCpuSeconds();
  ASSERT_TRUE(ElementaryFrames::runOf("aac", frames).holds);
  const double walked = threadCpuSeconds() - start;
  const double before = threadCpuSeconds();
  EXPECT_FALSE(ElementaryFrames::runOf("aac", hostile).holds);
  EXPECT_LT(threadCpuSeconds() - before, 4 * walked + 0.01) << "a real run: " << walked;
}

}  // namespace
