#include "support/media/MovieFixtures.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/Files.h"

namespace testsupport {

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

bool isKeyed(LectureKind kind) {
  return kind == LectureKind::KeyedTransportStream || kind == LectureKind::KeyedFragmentedMp4;
}

bool isFragmented(LectureKind kind) {
  return kind == LectureKind::FragmentedMp4 || kind == LectureKind::KeyedFragmentedMp4;
}

// `plain` under AES-128 in CBC with PKCS#7 padding, as a keyed HLS segment is.
std::string ciphered(const std::string& plain, const std::string& key, std::uint64_t sequence) {
  unsigned char iv[16] = {};
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<unsigned char>(sequence >> (8 * i));
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int last = 0;
  EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), iv);
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

// Puts the fragments of the lecture in `folder` under its key, as ffmpeg does not: each
// segment ciphered whole with its sequence number as IV, the init section left plain.
void cipherFragments(const std::string& folder, double seconds) {
  writeFile(folder + "/key.bin", kLectureKey);
  int segments = static_cast<int>(std::lround(seconds / 0.5));
  for (int i = 0; i < segments; ++i) {
    std::string path = folder + "/" + std::to_string(i) + ".m4s";
    writeFile(path, ciphered(readFile(path), kLectureKey, static_cast<std::uint64_t>(i)));
  }
  std::string playlist = readFile(folder + "/index.m3u8");
  std::size_t map = playlist.find("#EXT-X-MAP:");
  playlist.insert(playlist.find('\n', map) + 1, "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n");
  writeFile(folder + "/index.m3u8", playlist);
}

// The files of one recording: its playlist, what its segments' names start with (a number and
// ".ts" or ".m4s" follow) and its init section.
struct RecordingNames {
  std::string playlist;
  std::string segments;
  std::string init;
};

// Half-second HLS segments of `kind` from `inputs` (ffmpeg's inputs and the filter that makes
// the picture "[v]"), written into `folder` under `names`, the clock moved on by `offset`
// seconds; a keyed transport stream's key named by the keyinfo file `keyInfo`. False when
// ffmpeg fails.
bool makeSegments(const std::string& folder, LectureKind kind, const std::string& inputs,
                  const RecordingNames& names, double offset, const std::string& keyInfo = "") {
  std::string command = "cd " + quoted(folder) + " && ffmpeg -nostdin -v error -y " + inputs +
                        " -map '[v]' -map 2:a -c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac "
                        "-output_ts_offset " +
                        std::to_string(offset) +
                        " -f hls -hls_time 0.5 -hls_list_size 0 -hls_playlist_type vod ";
  if (!keyInfo.empty()) command += "-hls_key_info_file " + keyInfo + " ";
  command += isFragmented(kind) ? "-hls_segment_type fmp4 -hls_fmp4_init_filename " + names.init +
                                      " -hls_segment_filename " + names.segments + "%d.m4s "
                                : "-hls_segment_filename " + names.segments + "%d.ts ";
  return run(command + names.playlist);
}

// ffmpeg's inputs for `seconds` of a 64x48 picture at 10 frames a second, `first` for the first
// half and `second` for the rest, with sound throughout.
std::string pictureAndSound(double seconds, const std::string& first, const std::string& second) {
  std::string half = std::to_string(seconds / 2);
  return "-f lavfi -i color=c=" + first + ":s=64x48:r=10:d=" + half +
         " -f lavfi -i color=c=" + second + ":s=64x48:r=10:d=" + half +
         " -f lavfi -i sine=frequency=440:sample_rate=44100:d=" + std::to_string(seconds) +
         " -filter_complex '[0:v][1:v]concat=n=2:v=1[v]'";
}

// The lines of the playlist `text` from its first line starting with `from` to before its end
// tag.
std::string linesFrom(const std::string& text, const std::string& from) {
  std::size_t start = text.find("\n" + from) + 1;
  return text.substr(start, text.find("#EXT-X-ENDLIST") - start);
}

}  // namespace

bool canMakeLectures() { return run("ffmpeg -version > /dev/null 2>&1"); }

bool makeLecture(const std::string& folder, LectureKind kind, double seconds) {
  std::filesystem::create_directories(folder);
  std::string keyInfo;
  if (kind == LectureKind::KeyedTransportStream) {
    writeFile(folder + "/key.bin", kLectureKey);
    writeFile(folder + "/keyinfo", "key.bin\n" + folder + "/key.bin\n");
    keyInfo = "keyinfo";
  }
  bool made = makeSegments(folder, kind, pictureAndSound(seconds, "red", "blue"),
                           {"index.m3u8", "", "init.mp4"}, 0, keyInfo);
  std::filesystem::remove(folder + "/keyinfo");
  if (!made || !isKeyed(kind)) return made;
  if (isFragmented(kind)) {
    cipherFragments(folder, seconds);
    return true;
  }
  std::string playlist = readFile(folder + "/index.m3u8");
  writeFile(folder + "/index.m3u8",
            std::regex_replace(playlist, std::regex(",IV=0x[0-9a-fA-F]+"), ""));
  return true;
}

bool makeSplicedLecture(const std::string& folder, LectureKind kind, Splice splice) {
  std::filesystem::create_directories(folder);
  double jump = splice == Splice::ClockJumpsForward ? 100 : 0;
  if (!makeSegments(folder, kind, pictureAndSound(3, "red", "red"), {"a.m3u8", "a", "a.mp4"}, 0) ||
      !makeSegments(folder, kind, pictureAndSound(2, "blue", "blue"), {"b.m3u8", "b", "b.mp4"},
                    jump)) {
    return false;
  }
  const std::string first = readFile(folder + "/a.m3u8");
  const std::string second = readFile(folder + "/b.m3u8");
  const std::string start = isFragmented(kind) ? "#EXT-X-MAP" : "#EXTINF";
  writeFile(folder + "/index.m3u8", first.substr(0, first.find("#EXT-X-ENDLIST")) +
                                        "#EXT-X-DISCONTINUITY\n" + linesFrom(second, start) +
                                        "#EXT-X-ENDLIST\n");
  return true;
}

void keyInitSection(const std::string& folder) {
  writeFile(folder + "/init.mp4", ciphered(readFile(folder + "/init.mp4"), kLectureKey, 0));
  std::string playlist = readFile(folder + "/index.m3u8");
  const std::string key = "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n";
  playlist.erase(playlist.find(key), key.size());
  playlist.insert(playlist.find("#EXT-X-MAP:"), key);
  writeFile(folder + "/index.m3u8", playlist);
}

bool playedWhole(const PlayedByPlayer& played, double seconds) {
  const auto& p = played.playthrough;
  if (!played.plays() || !played.drewFrame || p.videoFrames != std::lround(10 * seconds) ||
      p.audioFrames < 40 * seconds) {
    return false;
  }
  // Each picture at its place: a tenth of a second after the one before, from the start.
  for (std::size_t k = 0; k < p.times.size(); ++k) {
    if (std::abs(p.times[k] - static_cast<double>(k) / 10) > 0.05) return false;
  }
  return true;
}

}  // namespace testsupport
