// What one judgement of a lecture's file costs the thread that makes it: the probe by every
// demuxer over the first 2 KiB (a lecture's first file), and the read of a later file by the
// demuxer the first one settled (`MediaProbe::read` with a packet limit of 1, as the downloader
// asks it), over the segments the download bench serves and over MPEG audio and fragmented MP4.
// It prints, per case, the median CPU time of a call over several batches and the range of the
// batches, with what the call found (which must not change when the probe is made cheaper).
// No peer: the figures are for the journal, and for a profiler.
//
//   mediaprobe_bench [--calls N] [--batches B] [--only NAME]
// Each of B batches (5) makes N calls (2000), or as many as a fifth of a second of CPU allows.
// `--only NAME` runs the one case whose name starts with NAME, for perf or callgrind.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "TransportSegments.h"
#include "platform/media/MediaProbe.h"

namespace fs = std::filesystem;
using platform::MediaProbe;

namespace {

struct Options {
  int calls = 2000;
  int batches = 5;
  std::string only;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--calls") options.calls = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--batches") options.batches = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--only") options.only = argv[i + 1];
  }
  return options;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool run(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

struct Case {
  std::string name;
  // One call; returns what it found, as text.
  std::function<std::string()> call;
};

std::string describe(const MediaProbe::Reading& reading) {
  return std::string(reading.opened ? "opened" : "not opened") + ", " +
         std::to_string(reading.streams) + " streams, " + std::to_string(reading.packets) +
         " packets";
}

Case probeCase(std::string name, std::string bytes) {
  return {std::move(name), [bytes = std::move(bytes)] {
            auto result = MediaProbe::probe(std::string_view(bytes).substr(0, 2048), false);
            return result.format + " " + std::to_string(result.score) +
                   (result.isMedia ? " media" : " not media");
          }};
}

Case readCase(std::string name, std::string format, std::string init, std::string bytes) {
  return {std::move(name),
          [format = std::move(format), init = std::move(init), bytes = std::move(bytes)] {
            return describe(MediaProbe::read(format, init, bytes, 1));
          }};
}

// A piece of `whole` of `size` bytes from its middle, where no frame need begin.
std::string middle(const std::string& whole, std::size_t size) {
  const std::size_t at = whole.size() > size ? (whole.size() - size) / 2 + 7 : 0;
  return whole.substr(at, size);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path folder =
      fs::temp_directory_path() / ("mediaprobe_bench." + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string source = bench::makeTransportSource(folder.string());
  const bool madeAudio =
      run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=30 "
          "-c:a libmp3lame -b:a 128k -f mp3 '" +
          (folder / "a.mp3").string() + "'");
  const bool madeFragments =
      run("cd '" + folder.string() +
          "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
          "sine=frequency=440 -t 8 -c:v libx264 -preset veryfast -g 50 -c:a aac -f hls "
          "-hls_segment_type fmp4 -hls_time 2 -hls_playlist_type vod "
          "-hls_fmp4_init_filename init.mp4 -hls_segment_filename 'seg%d.m4s' fmp4.m3u8");
  const bool madeVideo =
      run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
          "sine=frequency=440 -t 8 -c:v libx264 -preset veryfast -g 50 -c:a aac -f mpegts '" +
          (folder / "video.ts").string() + "'");
  if (source.size() < 64 * 188 || !madeAudio || !madeFragments || !madeVideo) {
    std::fprintf(stderr, "cannot make the media with ffmpeg\n");
    fs::remove_all(folder);
    return 1;
  }
  const std::string large = bench::transportSegment(source, 64 * 1024, 11);
  const std::string small = bench::transportSegment(source, 4 * 1024, 11);
  const std::string audio = readFile((folder / "a.mp3").string());
  const std::string init = readFile((folder / "init.mp4").string());
  const std::string fragment = readFile((folder / "seg1.m4s").string());
  const std::string video = readFile((folder / "video.ts").string());
  const std::string videoSegment =
      video.substr((video.size() / 188 / 2) * 188, 64 * 1024 / 188 * 188);
  std::string noise(64 * 1024, '\0');
  unsigned state = 2463534242u;
  for (auto& byte : noise) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  fs::remove_all(folder);

  const std::string mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  const std::vector<Case> cases = {
      probeCase("probe, 2 KiB of a 64 KiB TS segment", large),
      readCase("read mpegts, 64 KiB TS segment", "mpegts", "", large),
      readCase("read mpegts, its first 32 KiB", "mpegts", "", large.substr(0, 32768)),
      readCase("read mpegts, its first 2 KiB", "mpegts", "", large.substr(0, 2048)),
      readCase("read mpegts, 4 KiB TS segment", "mpegts", "", small),
      readCase("read mpegts, its first 2 KiB (4 KiB)", "mpegts", "", small.substr(0, 2048)),
      readCase("read mpegts, 64 KiB of H.264 and AAC", "mpegts", "", videoSegment),
      readCase("read mpegts, 64 KiB of noise", "mpegts", "", noise),
      readCase("read mp3, 4 KiB of MPEG audio", "mp3", "", middle(audio, 4096)),
      readCase("read mp3, 64 KiB of MPEG audio", "mp3", "", middle(audio, 65536)),
      readCase("read mp4, an H.264 fragment after its init", mp4, init, fragment),
      readCase("read mp4, its init alone", mp4, init, ""),
  };
  std::printf("%-48s %12s %20s  %s\n", "case", "us per call", "batches (us)", "found");
  for (const auto& c : cases) {
    if (!options.only.empty() && c.name.rfind(options.only, 0) != 0) continue;
    const std::string found = c.call();
    std::vector<double> batches;
    for (int b = 0; b < options.batches; ++b) {
      // A batch ends after `calls` calls or a fifth of a second, so that a slow case (noise)
      // keeps the whole run short.
      const double start = threadCpuSeconds();
      int made = 0;
      while (made < options.calls && (made < 10 || threadCpuSeconds() - start < 0.2)) {
        c.call();
        ++made;
      }
      batches.push_back((threadCpuSeconds() - start) / made * 1e6);
    }
    std::sort(batches.begin(), batches.end());
    char range[64];
    std::snprintf(range, sizeof range, "%.1f-%.1f", batches.front(), batches.back());
    std::printf("%-48s %12.1f %20s  %s\n", c.name.c_str(), batches[batches.size() / 2], range,
                found.c_str());
    std::fflush(stdout);
  }
  return 0;
}
