#include "platform/media/MediaProbe.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <mutex>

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

// Bytes held in memory as the demuxer's input.
struct MemoryInput {
  std::string_view bytes;
  std::size_t position = 0;

  static int read(void* opaque, uint8_t* buffer, int size) {
    auto* input = static_cast<MemoryInput*>(opaque);
    std::size_t count =
        std::min(input->bytes.size() - input->position, static_cast<std::size_t>(size));
    if (count == 0) return AVERROR_EOF;
    std::memcpy(buffer, input->bytes.data() + input->position, count);
    input->position += count;
    return static_cast<int>(count);
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<int64_t>(input->bytes.size());
    if (whence == AVSEEK_SIZE) return size;
    int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(input->position)
                   : whence == SEEK_END ? size
                                        : 0;
    if ((whence & ~AVSEEK_FORCE) != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
      return AVERROR(EINVAL);
    int64_t to = (whence & ~AVSEEK_FORCE) == SEEK_SET ? offset : base + offset;
    if (to < 0 || to > size) return AVERROR(EINVAL);
    input->position = static_cast<std::size_t>(to);
    return to;
  }
};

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

constexpr int kInputBufferBytes = 4096;

}  // namespace

bool MediaProbe::isSegmentFormat(const std::string& format) {
  const auto& allowed = allowedSegmentExtensions();
  if (allowed.empty()) return true;
  const AVInputFormat* input = av_find_input_format(format.c_str());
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
  const AVInputFormat* input = av_find_input_format(format.c_str());
  if (!input) return reading;
  std::string joined;
  std::string_view all = bytes;
  if (!init.empty()) {
    joined.reserve(init.size() + bytes.size());
    joined.append(init).append(bytes);
    all = joined;
  }
  MemoryInput memory{all};
  auto* buffer = static_cast<unsigned char*>(av_malloc(kInputBufferBytes));
  AVIOContext* io = buffer ? avio_alloc_context(buffer, kInputBufferBytes, 0, &memory,
                                                &MemoryInput::read, nullptr, &MemoryInput::seek)
                           : nullptr;
  AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
  if (!context) {
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    } else {
      av_free(buffer);
    }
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
  av_freep(&io->buffer);
  avio_context_free(&io);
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
