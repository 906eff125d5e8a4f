#include "support/media/MovieFixtures.h"

#include <cstdlib>
#include <filesystem>

#include "support/Files.h"

namespace testsupport {

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool canMakeLectures() { return run("ffmpeg -version > /dev/null 2>&1"); }

bool makeLecture(const std::string& folder, LectureKind kind) {
  std::filesystem::create_directories(folder);
  std::string command =
      "cd " + quoted(folder) +
      " && ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=64x48:r=10:d=1 "
      "-f lavfi -i sine=frequency=440:sample_rate=44100:d=1 -c:v libx264 -g 5 -pix_fmt yuv420p "
      "-c:a aac -f hls -hls_time 0.5 -hls_list_size 0 -hls_playlist_type vod ";
  switch (kind) {
    case LectureKind::TransportStream:
      command += "-hls_segment_filename %d.ts ";
      break;
    case LectureKind::KeyedTransportStream:
      writeFile(folder + "/key.bin", kLectureKey);
      writeFile(folder + "/keyinfo", "key.bin\n" + folder + "/key.bin\n");
      command += "-hls_key_info_file keyinfo -hls_segment_filename %d.ts ";
      break;
    case LectureKind::FragmentedMp4:
      command +=
          "-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 "
          "-hls_segment_filename %d.m4s ";
      break;
  }
  bool made = run(command + "index.m3u8");
  std::filesystem::remove(folder + "/keyinfo");
  return made;
}

}  // namespace testsupport
