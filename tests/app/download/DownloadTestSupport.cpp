/*
 * Test helpers for the download tests: they record download notifications, build media fixtures by
 * running ffmpeg, encrypt or split media bytes, and turn a run into comparable text. A Recorder
 * must exist before the code under test posts, since it only captures notices that arrive after it
 * subscribes. describe then merges the recorder's log with the fake server's request log into one
 * string. The media builders write files that the fake server can serve. transportParts and
 * lastFrameAt work on bytes already in memory.
 */
#include "DownloadTestSupport.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "download/DownloadNotifications.h"
#include "fakeserver/FakeCourseServer.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaProbe.h"

namespace downloadtest {

// Gives an empty string both when the key is absent and when find returns null, so callers cannot
// tell a missing key from an empty one.
std::string Recorder::Entry::text(const std::string& key) const {
  const platform::Value* value = platform::find(info, key);
  return value ? value->stringValue() : std::string();
}

// Subscribes to twelve notification names. Each notice is appended as a name/userInfo pair in
// arrival order.
Recorder::Recorder() {
  for (const char* name : {kDownloadChangeProgress, kDownloadDidComplete, kDownloadDone,
                           kDownloadError, kDownloadExist, kDownloadPause, kDownloadChangeNetwork,
                           kParseDownlistOK, kStartDown, kChangP, kCellFinish, kCellNetworkError}) {
    // The tokens returned by addObserver are kept for the recorder's whole life.
    tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [this](const platform::Notification& n) {
          entries_.push_back(Entry{n.name, n.userInfo});
        }));
  }
}

std::vector<Recorder::Entry> Recorder::named(const std::string& name) const {
  std::vector<Entry> matching;
  for (const auto& entry : entries_)
    if (entry.name == name) matching.push_back(entry);
  return matching;
}

// Returns one key per matching notice, in arrival order. A notice without kCwIdKey yields an empty
// string, so duplicates and blanks are kept.
std::vector<std::string> Recorder::keys(const std::string& name) const {
  std::vector<std::string> keys;
  for (const auto& entry : named(name)) keys.push_back(entry.text(kCwIdKey));
  return keys;
}

// Builds one line per notice, plus an indented error line when the notice carries a
// platform::Error. It then adds one line per server request with its Range header.
std::string describe(const Recorder& recorder, const fakeserver::FakeCourseServer& server) {
  std::ostringstream text;
  for (const auto& entry : recorder.all()) {
    // Progress notices are skipped, which keeps the text independent of how often progress
    // happened to be reported.
    if (entry.name == kChangP || entry.name == kDownloadChangeProgress) continue;
    text << "notice " << entry.name << " " << platform::Value(entry.info).description() << "\n";
    const platform::Value* value = platform::find(entry.info, kErrorKey);
    if (auto error = value ? value->object<platform::Error>() : nullptr)
      text << "  error " << error->domain() << " " << error->code() << "\n";
  }
  for (const auto& request : server.requests())
    text << "request " << request.path << " " << request.header("Range") << "\n";
  return text.str();
}

// Each entry pairs a label and a file extension with the ffmpeg output options that produce that
// container.
const std::vector<MediaKind>& segmentKinds() {
  static const std::vector<MediaKind> kinds = {
      {"MPEG-1 layer III, 44.1 kHz, no tag", "mp3",
       "-ar 44100 -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3"},
      {"MPEG-2 layer III, 22.05 kHz, no tag", "mp3",
       "-ar 22050 -c:a libmp3lame -b:a 32k -id3v2_version 0 -write_xing 0 -f mp3"},
      {"MPEG-1 layer II, no tag", "mp2", "-ar 48000 -c:a mp2 -b:a 128k -f mp2"},
      {"AC-3", "ac3", "-c:a ac3 -f ac3"},
      {"E-AC-3", "eac3", "-c:a eac3 -f eac3"},
      {"ADTS", "aac", "-c:a aac -f adts"},
      {"MPEG audio after an ID3 tag", "mp3", "-c:a libmp3lame -id3v2_version 4 -f mp3"},
      {"transport stream", "ts", "-c:a aac -f mpegts"},
  };
  return kinds;
}

namespace {

// Both stdout and stderr are discarded. Success means the shell exit status was zero.
bool runQuietly(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// Encodes a 440 Hz sine tone of the given length with the kind's options. The path is wrapped in
// single quotes for the shell.
bool makeMedia(const MediaKind& kind, const std::string& path, int seconds) {
  return runQuietly(
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=") +
      std::to_string(seconds) + " " + kind.options + " '" + path + "'");
}

const MediaKind& lowRateMp3() {
  static const MediaKind kind = {
      "MPEG-2 layer III, 24 kHz, 24 kb/s, no tag", "mp3",
      "-ar 24000 -c:a libmp3lame -b:a 24k -id3v2_version 0 -write_xing 0 -f mp3"};
  return kind;
}

// Rewrites the file in place as AES-128-CBC with PKCS padding. key and iv must each hold at least
// 16 bytes. The buffer leaves 16 spare bytes for the padding block, so 100 plain bytes become 112.
bool cipherFile(const std::string& path, const std::string& key, const std::string& iv) {
  std::ifstream in(path, std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string cipher(plain.size() + 16, '\0');
  int written = 0, last = 0;
  const bool ciphered =
      context &&
      EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(cipher.data()) + written,
                          &last) == 1;
  // The context is freed on every path, including when the init, update or final step fails.
  EVP_CIPHER_CTX_free(context);
  if (!ciphered) return false;
  cipher.resize(static_cast<std::size_t>(written + last));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << cipher;
  return static_cast<bool>(out.flush());
}

bool makePicture(const std::string& path) {
  return runQuietly(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240 -frames:v 1 -update 1 '" +
      path + "'");
}

bool makeFragmentedMp4(const std::string& folder) {
  return runQuietly("cd '" + folder +
                    "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=2 "
                    "-c:a aac -f hls -hls_segment_type fmp4 -hls_time 1 -hls_playlist_type vod "
                    "-hls_fmp4_init_filename init.mp4 -hls_segment_filename 'seg%d.m4s' "
                    "fmp4.m3u8");
}

// The keyinfo file lists the key URI used in the playlist, then the local key path. ffmpeg reads
// it to encrypt the segments, and it is deleted afterwards.
bool makeCipheredLecture(const std::string& folder, bool withIV) {
  {
    std::FILE* key = std::fopen((folder + "/key.bin").c_str(), "wb");
    std::FILE* info = std::fopen((folder + "/keyinfo").c_str(), "wb");
    if (!key || !info) return false;
    std::fputs("0123456789abcdef", key);
    std::fprintf(info, "key.bin\n%s/key.bin\n", folder.c_str());
    std::fclose(key);
    std::fclose(info);
  }
  if (!runQuietly("cd '" + folder +
                  "' && ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=3 "
                  "-c:a aac -f hls -hls_time 1 -hls_playlist_type vod -hls_key_info_file keyinfo "
                  "-hls_segment_filename 'enc%d.ts' enc.m3u8"))
    return false;
  std::remove((folder + "/keyinfo").c_str());
  if (withIV) return true;
  // Without withIV, the sed call removes the IV attribute from every key line in the playlist.
  return runQuietly("sed -i 's/,IV=0x[0-9a-fA-F]*//' '" + folder + "/enc.m3u8'");
}

// The first part is the first `packets` packets verbatim. After that, only packets of the most
// frequent PID are kept, grouped `packets` per part, with any shorter remainder last. With
// packets=2 and dominant-PID packets at indices 2, 4 and 5, the parts are {0,1}, {2,4} and {5}.
std::vector<std::string> transportParts(const std::string& stream, std::size_t packets) {
  constexpr std::size_t kPacket = 188;
  // The PID is the low 5 bits of byte 1 followed by byte 2. For example, bytes 0x41 0x00 give
  // 0x100.
  auto pidAt = [&](std::size_t at) {
    return (static_cast<unsigned char>(stream[at + 1]) & 0x1fu) << 8 |
           static_cast<unsigned char>(stream[at + 2]);
  };
  std::map<unsigned, std::size_t> counts;
  for (std::size_t at = 0; at + kPacket <= stream.size(); at += kPacket) ++counts[pidAt(at)];
  unsigned sound = 0;
  for (const auto& [pid, count] : counts)
    if (count > counts[sound]) sound = pid;
  std::vector<std::string> parts{stream.substr(0, packets * kPacket)};
  std::string part;
  for (std::size_t at = packets * kPacket; at + kPacket <= stream.size(); at += kPacket) {
    if (pidAt(at) != sound) continue;
    part += stream.substr(at, kPacket);
    if (part.size() == packets * kPacket) parts.push_back(std::exchange(part, {}));
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::size_t lastFrameAt(const std::string& format, const std::string& bytes) {
  platform::MediaProbe::ReadOptions options;
  options.packetLimit = 1 << 20;
  options.spans = true;
  // Spans run one byte past the buffer so the last frame is included. The result is the start
  // offset of the last span, or 0 if the probe found none.
  options.spansUntil = static_cast<std::int64_t>(bytes.size()) + 1;
  const auto reading = platform::MediaProbe::read(format, {}, bytes, options);
  return reading.spans.empty() ? 0 : static_cast<std::size_t>(reading.spans.back().from);
}

// Measures CPU time used by the calling thread only, in seconds.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Xorshift with a fixed seed, so every call with the same size returns the same bytes.
std::string noiseOf(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace downloadtest
