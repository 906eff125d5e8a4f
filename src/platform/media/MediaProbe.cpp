#include "platform/media/MediaProbe.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <mutex>

#include "platform/foundation/Guarded.h"
#include "platform/media/MemoryInput.h"

namespace platform {

namespace {

// The extensions in a comma-separated list.
std::vector<std::string> extensionsOf(const char* list) {
  std::vector<std::string> extensions;
  std::string text = list ? list : "";
  std::size_t at = 0;
  while (at <= text.size()) {
    auto comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) extensions.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return extensions;
}

// The demuxer the library finds by `name`. Finding one matches the name against every demuxer the
// library has, a tenth of what reading a segment costs, and a lecture's later files all ask for
// the one its first settled: what a demuxer's own name found is kept (so no more names are kept
// than the library has demuxers); any other name is looked up each time.
const AVInputFormat* demuxerNamed(const std::string& name) {
  using Found = std::map<std::string, const AVInputFormat*, std::less<>>;
  static auto* found = new Guarded<Found>();
  const AVInputFormat* known = found->update([&](Found& kept) -> const AVInputFormat* {
    auto at = kept.find(name);
    return at == kept.end() ? nullptr : at->second;
  });
  if (known) return known;
  const AVInputFormat* input = av_find_input_format(name.c_str());
  if (input && name == input->name)
    found->update([&](Found& kept) { return kept.emplace(name, input).second; });
  return input;
}

// The segment extensions the library's HLS reader allows by default; empty when it has no such
// rule (then it takes any format).
const std::vector<std::string>& allowedSegmentExtensions() {
  static const std::vector<std::string> allowed = [] {
    const AVInputFormat* hls = av_find_input_format("hls");
    if (!hls || !hls->priv_class) return std::vector<std::string>();
    const AVClass* options = hls->priv_class;
    const AVOption* option =
        av_opt_find(&options, "allowed_segment_extensions", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (!option || option->type != AV_OPT_TYPE_STRING) return std::vector<std::string>();
    return extensionsOf(option->default_val.str);
  }();
  return allowed;
}

// The demuxer opens no other resource: a playlist or a reference inside the bytes stays unread.
int openNothing(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

bool isAudioOrVideo(const AVStream* stream) {
  auto type = stream->codecpar->codec_type;
  return type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO;
}

void quietLibrary() {
  static std::once_flag once;
  // Damaged input is the point of a judgement: the library's complaints about it are no news.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

bool MediaProbe::isSegmentFormat(const std::string& format) {
  const auto& allowed = allowedSegmentExtensions();
  if (allowed.empty()) return true;
  const AVInputFormat* input = demuxerNamed(format);
  if (!input) return false;
  auto isAllowed = [&](const std::string& extension) {
    return std::find(allowed.begin(), allowed.end(), extension) != allowed.end();
  };
  // The reader matches a transport stream, which names no extensions of its own, against "ts".
  if (format == "mpegts") return isAllowed("ts");
  auto extensions = extensionsOf(input->extensions);
  return std::any_of(extensions.begin(), extensions.end(), isAllowed);
}

MediaProbe::Reading MediaProbe::read(const std::string& format, std::string_view init,
                                     std::string_view bytes, int packetLimit) {
  quietLibrary();
  Reading reading;
  const AVInputFormat* input = demuxerNamed(format);
  if (!input) return reading;
  // The init and the bytes after it are read as one run, without a copy of them joined.
  AVIOContext* io = MemoryInput::openView(init, bytes);
  if (!io) return reading;
  AVFormatContext* context = avformat_alloc_context();
  if (!context) {
    MemoryInput::close(io);
    return reading;
  }
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  context->io_open = &openNothing;
  if (avformat_open_input(&context, "", input, nullptr) >= 0) {
    reading.opened = true;
    for (unsigned i = 0; i < context->nb_streams; ++i)
      if (isAudioOrVideo(context->streams[i])) ++reading.streams;
    AVPacket* packet = av_packet_alloc();
    while (packet && reading.packets < packetLimit && av_read_frame(context, packet) >= 0) {
      if (isAudioOrVideo(context->streams[packet->stream_index])) ++reading.packets;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
  }
  MemoryInput::close(io);
  return reading;
}

std::size_t MediaProbe::probeSizeFor(std::size_t available, bool whole) {
  if (whole) return std::min(available, kMaxProbeBytes);
  if (available < kFirstProbeBytes) return 0;
  std::size_t size = kFirstProbeBytes;
  while (size * 2 <= available && size < kMaxProbeBytes) size *= 2;
  return size;
}

MediaProbe::Result MediaProbe::probe(std::string_view bytes, bool whole) {
  Result result;
  const std::size_t size = std::min(bytes.size(), kMaxProbeBytes);
  if (size == 0) return result;
  // The demuxers may read a little past the end of what they are given: the library asks for
  // zeroed padding after the bytes.
  std::vector<unsigned char> buffer(size + AVPROBE_PADDING_SIZE, 0);
  std::memcpy(buffer.data(), bytes.data(), size);
  AVProbeData data{};
  // No name: a server names a page "0.ts" as readily as a segment, so only the bytes count.
  data.filename = "";
  data.buf = buffer.data();
  data.buf_size = static_cast<int>(size);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
  result.score = score;
  if (format) result.format = format->name;
  // Input shorter than the first probe is all the player will ever probe of it.
  const bool allThereIs = whole && size < kFirstProbeBytes;
  result.isMedia = format && score > (allThereIs ? 0 : AVPROBE_SCORE_RETRY);
  return result;
}

}  // namespace platform
