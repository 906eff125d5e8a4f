#include "platform/media/MediaProbe.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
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

// The segment extensions the library's HLS reader allows by default, as it writes them; empty
// when it has no such rule (then it takes any format).
const std::string& allowedSegmentExtensionList() {
  static const std::string allowed = [] {
    const AVInputFormat* hls = av_find_input_format("hls");
    if (!hls || !hls->priv_class) return std::string();
    const AVClass* options = hls->priv_class;
    const AVOption* option =
        av_opt_find(&options, "allowed_segment_extensions", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (!option || option->type != AV_OPT_TYPE_STRING || !option->default_val.str)
      return std::string();
    return std::string(option->default_val.str);
  }();
  return allowed;
}

const std::vector<std::string>& allowedSegmentExtensions() {
  static const std::vector<std::string> allowed =
      extensionsOf(allowedSegmentExtensionList().c_str());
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

namespace {

// Hands audio packets to the decoder of their stream, as the player's playback does; a stream's
// decoder is opened when its first packet comes.
class PacketDecoder {
 public:
  explicit PacketDecoder(const AVFormatContext* context) : context_(context) {}
  ~PacketDecoder() {
    for (auto& [index, decoder] : decoders_) avcodec_free_context(&decoder);
    av_frame_free(&frame_);
  }
  PacketDecoder(const PacketDecoder&) = delete;
  PacketDecoder& operator=(const PacketDecoder&) = delete;

  // Whether the decoder takes the packet and gives a frame of it.
  bool takes(const AVPacket* packet) {
    AVCodecContext* decoder = decoderOf(packet->stream_index);
    if (!decoder || !frame_) return false;
    if (avcodec_send_packet(decoder, packet) < 0) return false;
    const bool decoded = avcodec_receive_frame(decoder, frame_) >= 0;
    av_frame_unref(frame_);
    return decoded;
  }

 private:
  AVCodecContext* decoderOf(int index) {
    auto found = decoders_.find(index);
    if (found != decoders_.end()) return found->second;
    const AVCodecParameters* parameters = context_->streams[index]->codecpar;
    AVCodecContext* decoder = nullptr;
    const AVCodec* codec = parameters->codec_type == AVMEDIA_TYPE_AUDIO
                               ? avcodec_find_decoder(parameters->codec_id)
                               : nullptr;
    if (codec) decoder = avcodec_alloc_context3(codec);
    if (decoder && (avcodec_parameters_to_context(decoder, parameters) < 0 ||
                    avcodec_open2(decoder, codec, nullptr) < 0))
      avcodec_free_context(&decoder);
    decoders_.emplace(index, decoder);
    return decoder;
  }

  const AVFormatContext* context_;
  std::map<int, AVCodecContext*> decoders_;
  AVFrame* frame_ = av_frame_alloc();
};

// Reads the packets of an opened demuxer into `reading`, as `options` ask.
void readPackets(AVFormatContext* context, std::int64_t before,
                 const MediaProbe::ReadOptions& options, MediaProbe::Reading& reading) {
  AVPacket* packet = av_packet_alloc();
  PacketDecoder decoder(context);
  std::int64_t from = -before;
  while (packet && reading.packets < options.packetLimit && av_read_frame(context, packet) >= 0) {
    if (isAudioOrVideo(context->streams[packet->stream_index])) {
      const int index = reading.packets++;
      reading.bytes += packet->size;
      // A packet the parser split off another one tells no place of its own.
      if (packet->pos >= 0) from = packet->pos - before;
      const std::int64_t to = avio_tell(context->pb) - before;
      if (options.spans) reading.spans.push_back({from, to});
      if (options.decodeFrom >= 0 && index >= options.decodeFrom && decoder.takes(packet))
        ++reading.decoded;
      av_packet_unref(packet);
      if (options.spans && to > options.spansUntil) break;
      if (reading.decoded > 0) break;
      continue;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

}  // namespace

namespace {

// The extension of a URL's path (before its query and fragment) matches one of `extensions`, as
// the library's reader matches it; only a URL with a scheme has a path read so.
bool pathExtensionMatches(std::string_view url, const char* extensions) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  std::string_view rest = url.substr(colon + 1);
  std::size_t pathStart = 0;
  if (rest.substr(0, 2) == "//") {
    pathStart = rest.find_first_of("/?#", 2);
    if (pathStart == std::string_view::npos) return false;
  }
  const std::string_view path =
      rest.substr(pathStart, rest.find_first_of("?#", pathStart) - pathStart);
  // The reader looks back from the path's end to its last dot, across slashes too.
  const auto dot = path.rfind('.');
  // It reads the extension into 128 bytes, and takes no longer one.
  if (dot == std::string_view::npos || path.size() - dot > 128) return false;
  const std::string extension(path.substr(dot + 1));
  return av_match_name(extension.c_str(), extensions) > 0;
}

// How a URL names `extensions`: 1 by the text after its last dot, 2 by its path's extension.
int extensionMatch(const std::string& url, const char* extensions) {
  return (av_match_ext(url.c_str(), extensions) ? 1 : 0) +
         (pathExtensionMatches(url, extensions) ? 2 : 0);
}

// The reader's own extension lists for the two formats whose demuxers name none that fit
// segments: fragmented MP4 is also named as a transport stream is, and a transport stream
// names no extensions at all.
constexpr const char* kFragmentedMp4Extensions = "ts,m2t,m2ts,mts,mpg,m4s,mpeg,mpegts,cmfv,cmfa";
constexpr const char* kTransportStreamExtensions = "ts,m2t,m2ts,mts,mpg,m4s,mpeg,mpegts,html";

}  // namespace

bool MediaProbe::isSegmentURL(const std::string& format, const std::string& url) {
  const auto& allowed = allowedSegmentExtensionList();
  int byList = 3;
  if (!allowed.empty() && allowed != "ALL") byList = extensionMatch(url, allowed.c_str());
  if (byList == 0) return false;
  const AVInputFormat* input = demuxerNamed(format);
  if (!input) return false;
  int byFormat = 0;
  if (input->extensions) {
    byFormat = extensionMatch(url, input->extensions);
    if (av_match_name("mp4", input->name))
      byFormat |= extensionMatch(url, kFragmentedMp4Extensions);
  } else if (format == "mpegts") {
    byFormat = extensionMatch(url, kTransportStreamExtensions);
  }
  // The two ways of reading must agree on at least one.
  return (byList & byFormat) != 0;
}

MediaProbe::Reading MediaProbe::read(const std::string& format, std::string_view init,
                                     std::string_view bytes, const ReadOptions& options) {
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
    readPackets(context, static_cast<std::int64_t>(init.size()), options, reading);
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
