#include "platform/media/MovieFrameDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FolderHandle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/media/HLSPlaylist.h"
#include "platform/media/MemoryInput.h"
#include "platform/media/MovieTimeline.h"
#include "platform/media/StoredMovieFile.h"
#include "platform/ui/Image.h"
#include "platform/webpage/PageResourcePolicy.h"

namespace platform {

namespace {

// Frames larger than this on a side are not drawn: a hostile stream must not make the worker
// allocate without bound.
constexpr int kMaxSide = 4096;
// Packets read for one frame before giving up: a stream whose timestamps never reach the wanted
// time must not keep the worker busy for ever.
constexpr int kMaxPackets = 20000;
// Packets a read of the whole movie takes at most: an hour of a lecture at 25 pictures and 43
// blocks of sound a second.
constexpr int kMaxPlaythroughPackets = 1 << 18;
// How long one network read may wait before the stream counts as undecodable.
constexpr const char* kReadTimeoutMicroseconds = "10000000";
// How long opening the stream (its playlist, the first segments, the stream information) and
// then finding one frame may take, by the shared clock: a server that trickles its answers, or
// a stream that keeps the demuxer busy, is given up on.
constexpr double kOpenSeconds = 20;
constexpr double kFrameSeconds = 20;
// A playlist is read whole before the demuxer sees it; a longer one is no lecture's.
constexpr std::size_t kMaxPlaylistBytes = 1024 * 1024;
// How often the demuxer may read the playlist again (a live playlist reloads) and open any other
// resource, per open of the stream and per frame asked for.
constexpr int kMaxPlaylistReads = 4;
constexpr int kMaxOpens = 64;
// What the stream information may read and hold before a frame is decoded, counted in the
// packets it holds; and in the bytes read to open the stream: a stream it waits for that never
// comes (a stream listed with no packets, padding) would have it read a segment of any length.
constexpr int64_t kProbeBytes = 2 * 1024 * 1024;
constexpr int64_t kOpenInputBytes = 2 * kProbeBytes;
constexpr int kMaxStreams = 16;
// How far ahead of the frame last shown a frame is read on to rather than sought: about what a
// playing movie moves between two looks at it.
constexpr int64_t kReadOnMicroseconds = 2 * AV_TIME_BASE;

std::string schemeOf(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool isRemote(const std::string& url) {
  std::string scheme = schemeOf(url);
  return scheme == "http" || scheme == "https";
}

// What the player itself would fetch for a movie at `movieURL`: from the network only what is on
// the network; from a downloaded copy also its files (which `openResource` then opens only from
// the copy's own folder).
bool playerWouldFetch(const std::string& movieURL, const std::string& url) {
  if (isRemote(url)) return true;
  return !isRemote(movieURL) && schemeOf(url) == "file";
}

// The URL beneath the demuxer's own deciphering of a keyed segment, which it opens as
// "crypto+<URL>" (or "crypto:<URL>"); absent for any other URL. The prefix is the demuxer's:
// a playlist naming such a URL itself is refused before the demuxer sees it.
std::optional<std::string> beneathCipher(std::string_view url) {
  for (std::string_view layer : {"crypto+", "crypto:"}) {
    if (url.starts_with(layer)) return std::string(url.substr(layer.size()));
  }
  return std::nullopt;
}

// The bytes written in hexadecimal by `text`; absent for anything else.
std::optional<std::string> bytesOfHex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// The key and IV the demuxer hands its deciphering layer, as hexadecimal options.
std::optional<StoredMovieFile::Cipher> cipherOf(const AVDictionary* options) {
  const AVDictionaryEntry* key = av_dict_get(options, "key", nullptr, 0);
  const AVDictionaryEntry* iv = av_dict_get(options, "iv", nullptr, 0);
  if (!key || !iv) return std::nullopt;
  std::optional<std::string> keyBytes = bytesOfHex(key->value);
  std::optional<std::string> ivBytes = bytesOfHex(iv->value);
  if (!keyBytes || !ivBytes) return std::nullopt;
  return StoredMovieFile::Cipher{std::move(*keyBytes), std::move(*ivBytes)};
}

// The playlist the player would play: a media playlist (never a master one) naming only what the
// player would fetch.
bool isPlayablePlaylist(const std::string& movieURL, const std::string& text) {
  auto playlist = HLSPlaylist::parse(text);
  if (!playlist) return false;
  for (const auto& segment : playlist->segments()) {
    if (!playerWouldFetch(movieURL, HLSPlaylist::resolve(movieURL, segment.uri))) return false;
  }
  return true;
}

void quietLibraries() {
  static std::once_flag once;
  // FFmpeg writes its complaints about damaged streams to stderr; a stream that cannot be
  // decoded is answered with no frame instead.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The frame as a picture (cairo's native 32-bit layout, opaque); null when it cannot be.
std::shared_ptr<Image> pictureOf(const AVFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
    return nullptr;
  }
  SwsContext* scaler = sws_getContext(
      frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
      frame.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!scaler) return nullptr;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, frame.width, frame.height);
  cairo_surface_flush(surface);
  uint8_t* planes[4] = {cairo_image_surface_get_data(surface), nullptr, nullptr, nullptr};
  int strides[4] = {cairo_image_surface_get_stride(surface), 0, 0, 0};
  sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
  sws_freeContext(scaler);
  cairo_surface_mark_dirty(surface);
  return std::make_shared<Image>("movie frame", surface, 1);
}

}  // namespace

// The open stream and what the worker needs of it. Its FFmpeg objects are used only by work on
// `queue`, one item at a time; `cancelled` is set on the main thread and read by FFmpeg's
// interrupt check on the worker; `latest` and `outstanding` belong to the main thread.
//
// Every resource the demuxer opens goes through `openResource`: the movie's own playlist is read
// whole and checked with the player's playlist reader first (a master playlist, which the
// demuxer would follow, naming itself, for ever, is refused), then handed over from memory;
// anything else must be what the player would fetch, and opens are counted. A stored copy's
// files are opened by us, below the copy's folder held open (no link followed, never above it),
// and handed over as contexts reading from that descriptor; a keyed one deciphered by us too,
// as the demuxer's deciphering layer would open it again by its path.
struct MovieFrameDecoder::Stream {
  std::string url;
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("movie frames");
  std::atomic<bool> cancelled{false};
  // When the work under way is given up, in the shared clock's monotonic nanoseconds.
  std::atomic<MonoTime::rep> deadline{0};
  std::atomic<unsigned long> newest{0};  // the newest request, read by the worker
  unsigned long latest = 0;
  int outstanding = 0;

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;       // the picture's decoder
  AVCodecContext* audioCodec = nullptr;  // the sound's
  int videoIndex = -1;
  int audioIndex = -1;
  bool failed = false;
  std::string failure;  // why the stream last failed to open
  // The demuxer's own ways to open and close, beneath `openResource`.
  int (*defaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  void (*defaultClose)(AVFormatContext*, AVIOContext*) = nullptr;
  std::set<AVIOContext*> checkedPlaylists;  // reloads of the playlist, opened by the demuxer
  std::set<AVIOContext*> inputs;            // everything else the demuxer has open
  std::set<AVIOContext*> storedFiles;       // those of `inputs` that are the copy's files
  // The folder of a stored copy's playlist, held from the first open on; null for a movie
  // from the network.
  std::shared_ptr<const FolderHandle> folder;
  int64_t closedInputBytes = 0;     // read from inputs closed since opening began
  bool opening = false;             // while the stream opens and is probed
  AVIOContext* playlist = nullptr;  // the playlist the demuxer starts from
  int playlistReads = 0;
  int opens = 0;

  // The playlist's clock, as last read; the segment the demuxer's playlist starts at, and the
  // part of the timeline (one recording) it reads.
  std::optional<MovieTimeline> timeline;
  std::size_t firstSegment = 0;
  std::size_t part = 0;
  // Where the lead stream's timestamps of the part read stand on the movie's clock: `origin` is
  // at `originSeconds`. Each part's timestamp of its start, once a read from its start told it.
  int64_t origin = 0;
  double originSeconds = 0;
  std::vector<std::optional<int64_t>> partOrigins;
  // Files the demuxer could not open since `unopened` was last cleared, and the first of them
  // with its reason: the segments it then went on without.
  int unopenedCount = 0;
  std::string unopened;
  // Where reading stands: a frame for a time from `readFrom` on comes by reading on; the frame
  // decoded after the last one shown; the picture of that one.
  std::optional<int64_t> readFrom;
  FramePtr ahead;
  std::shared_ptr<Image> shown;

  ~Stream() { close(); }

  static int interrupted(void* opaque) {
    auto* stream = static_cast<Stream*>(opaque);
    if (stream->cancelled.load()) return 1;
    if (stream->opening && stream->inputBytes() > kOpenInputBytes) return 1;
    return Clock::shared()->monotonicNow().time_since_epoch().count() > stream->deadline.load();
  }

  // The bytes read from the segments, keys and init sections since the stream began to open.
  int64_t inputBytes() const {
    int64_t bytes = closedInputBytes;
    for (const AVIOContext* input : inputs) bytes += input->bytes_read;
    return bytes;
  }

  void startDeadline(double seconds) {
    deadline = saturatingAdd(Clock::shared()->monotonicNow(), platform::seconds(seconds))
                   .time_since_epoch()
                   .count();
    playlistReads = 0;
    opens = 0;
  }

  static int openResource(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary** options) {
    auto* stream = static_cast<Stream*>(s->opaque);
    int status = openChecked(s, pb, url, flags, options);
    if (status < 0 && stream->unopenedCount++ == 0) {
      stream->unopened = std::string(url ? url : "") + ": " + errorText(status);
    }
    return status;
  }

  static int openChecked(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
    auto* stream = static_cast<Stream*>(s->opaque);
    if (!url || (flags & AVIO_FLAG_WRITE) || ++stream->opens > kMaxOpens) return AVERROR(EPERM);
    if (url == stream->url) return stream->reopenPlaylist(pb);
    std::optional<std::string> ciphered = beneathCipher(url);
    const std::string resource = ciphered ? *ciphered : std::string(url);
    if (!playerWouldFetch(stream->url, resource)) return AVERROR(EPERM);
    if (isRemote(resource)) {
      int status = stream->defaultOpen(s, pb, url, flags, options);
      if (status >= 0) stream->inputs.insert(*pb);
      return status;
    }
    std::optional<StoredMovieFile::Cipher> cipher;
    if (ciphered && !(cipher = cipherOf(options ? *options : nullptr))) return AVERROR(EINVAL);
    return stream->openStored(resource, cipher, pb);
  }

  // The file of a stored copy at `url` to read, when it lies below the copy's folder; null with
  // the error number in `error` when not.
  AVIOContext* openBelowFolder(const std::string& url,
                               const std::optional<StoredMovieFile::Cipher>& cipher,
                               int* error) const {
    std::optional<std::string> below;
    if (folder) below = PageResourcePolicy::pathBelow(folder->path(), url);
    if (!below) {
      *error = EPERM;
      return nullptr;
    }
    return StoredMovieFile::open(*folder, *below, cipher, error);
  }

  // The file of a stored copy at `url`, handed to the demuxer.
  int openStored(const std::string& url, const std::optional<StoredMovieFile::Cipher>& cipher,
                 AVIOContext** pb) {
    int error = 0;
    *pb = openBelowFolder(url, cipher, &error);
    if (!*pb) return AVERROR(error);
    storedFiles.insert(*pb);
    inputs.insert(*pb);
    return 0;
  }

  // The playlist read again, checked as at the first open, handed over from memory.
  int reopenPlaylist(AVIOContext** pb) {
    if (++playlistReads > kMaxPlaylistReads) return AVERROR(EPERM);
    std::optional<std::string> text = readPlaylist();
    if (!text || !isPlayablePlaylist(url, *text)) return AVERROR_INVALIDDATA;
    std::optional<MovieTimeline> reread = MovieTimeline::read(*text);
    *pb = MemoryInput::open(reread->played(reread->startFor(firstSegment)));
    if (!*pb) return AVERROR(ENOMEM);
    checkedPlaylists.insert(*pb);
    return 0;
  }

  static void closeResource(AVFormatContext* s, AVIOContext* pb) {
    auto* stream = static_cast<Stream*>(s->opaque);
    if (stream->checkedPlaylists.erase(pb)) return MemoryInput::close(pb);
    if (stream->inputs.erase(pb)) stream->closedInputBytes += pb->bytes_read;
    if (stream->storedFiles.erase(pb)) return StoredMovieFile::close(pb);
    stream->defaultClose(s, pb);
  }

  // The playlist, opened to read: a stored copy's from its folder, as its other files are.
  AVIOContext* openPlaylistInput() {
    if (!isRemote(url)) {
      int error = 0;
      return openBelowFolder(url, std::nullopt, &error);
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", kReadTimeoutMicroseconds, 0);
    av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls", 0);
    AVIOContext* in = nullptr;
    AVIOInterruptCB interrupt{&Stream::interrupted, this};
    int status = avio_open2(&in, url.c_str(), AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    return status < 0 ? nullptr : in;
  }

  void closePlaylistInput(AVIOContext* in) {
    if (isRemote(url)) {
      avio_closep(&in);
    } else {
      StoredMovieFile::close(in);
    }
  }

  // The whole movie playlist; absent when it cannot be read or is longer than a lecture's.
  std::optional<std::string> readPlaylist() {
    AVIOContext* in = openPlaylistInput();
    if (!in) return std::nullopt;
    std::string text;
    unsigned char chunk[16384];
    int count = 0;
    while ((count = avio_read(in, chunk, sizeof chunk)) > 0 && text.size() <= kMaxPlaylistBytes) {
      text.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(count));
    }
    bool whole = count == AVERROR_EOF || count == 0;
    closePlaylistInput(in);
    if (!whole || text.size() > kMaxPlaylistBytes) return std::nullopt;
    return text;
  }

  // What the demuxer's own ways may open: the network, read as it is or deciphered by its
  // layer (which opens what is beneath it by this list too). Never this device's files by their
  // paths: a stored copy's files are opened by `openStored`.
  static constexpr const char* kDemuxerWhitelist = "crypto,http,https,tcp,tls";

  void close() {
    avcodec_free_context(&codec);
    avcodec_free_context(&audioCodec);
    avformat_close_input(&format);
    if (playlist) MemoryInput::close(playlist);
    playlist = nullptr;
    videoIndex = -1;
    audioIndex = -1;
  }

  // The playlist's clock, and where in it the demuxer starts: at `firstSegment` where the
  // playlist can be cut there, reading the part that holds it.
  void learnTimeline(const std::string& text) {
    std::size_t parts = timeline ? timeline->parts().size() : 0;
    timeline = MovieTimeline::read(text);
    if (timeline->parts().size() != parts) partOrigins.assign(timeline->parts().size(), {});
    firstSegment = timeline->startFor(firstSegment);
    part = timeline->partOf(firstSegment);
  }

  // The movie's playlist, checked, as the demuxer's input.
  bool openPlaylist() {
    if (++playlistReads > kMaxPlaylistReads) return false;
    std::optional<std::string> text = readPlaylist();
    if (!text || !isPlayablePlaylist(url, *text)) return false;
    learnTimeline(*text);
    playlist = MemoryInput::open(timeline->played(firstSegment));
    if (!playlist) return false;
    format->pb = playlist;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return true;
  }

  bool open() {
    format = avformat_alloc_context();
    if (!format) return fail("no memory");
    format->interrupt_callback = {&Stream::interrupted, this};
    format->opaque = this;
    defaultOpen = format->io_open;
    defaultClose = format->io_close;
    format->io_open = &Stream::openResource;
    format->io_close = &Stream::closeResource;
    format->probesize = kProbeBytes;
    // The frames are placed by their timestamps; no frame rate is asked for. Estimating one
    // waits for 20 frames: a first segment whose first frames are followed by padding was read
    // to its end, however long, before the first frame.
    format->fps_probe_size = 0;
    format->max_streams = kMaxStreams;
    if (!isRemote(url) && !folder) folder = openFolder();
    if (!openPlaylist()) {
      avformat_free_context(format);
      format = nullptr;
      return fail("the playlist does not read as one the player plays");
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", kReadTimeoutMicroseconds, 0);
    av_dict_set(&options, "protocol_whitelist", kDemuxerWhitelist, 0);
    // The demuxer reads a downloaded copy's files only when their names end as media files do;
    // the copy's key may be named anything. What it may open is judged by `openResource`.
    av_dict_set(&options, "allowed_extensions", "ALL", 0);
    av_dict_set(&options, "max_reload", "3", 0);
    av_dict_set(&options, "m3u8_hold_counters", "3", 0);
    // A segment fetched on a kept-alive connection is a new request on the open one, which never
    // comes through `openResource`: without a new connection per segment, a playlist of
    // thousands of segments was read past the cap on opens.
    av_dict_set(&options, "http_persistent", "0", 0);
    // What is read to open the stream is bounded; the probe stops at the bound with what it has.
    opening = true;
    inputs.clear();  // any left behind by a failed open were let go with it
    closedInputBytes = 0;
    // The playlist was read as the player reads it; the library's own guess at its kind would
    // refuse one without the tags its probe looks for (a target duration, a media sequence),
    // which the player plays.
    static const AVInputFormat* const hls = av_find_input_format("hls");
    int status = avformat_open_input(&format, url.c_str(), hls, &options);
    av_dict_free(&options);
    // The context is freed on failure.
    if (status >= 0) status = avformat_find_stream_info(format, nullptr);
    opening = false;
    if (!format) return fail("the stream does not open: " + errorText(status));
    if (status < 0) return fail("the stream's kind is not found: " + errorText(status));
    videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex < 0 && audioIndex < 0) return fail("neither picture nor sound");
    if (videoIndex >= 0 && !(codec = decoderFor(videoIndex))) return fail("no picture decoder");
    if (audioIndex >= 0 && !(audioCodec = decoderFor(audioIndex))) return fail("no sound decoder");
    placeOrigin();
    return true;
  }

  // Where the opened part's timestamps stand on the movie's clock. A part read from its start
  // starts at its place; one opened at a later segment (fragments, sought) goes on from the
  // part's start where an earlier read told it, else that segment starts at its place.
  void placeOrigin() {
    int64_t start = format->streams[leadIndex()]->start_time;
    if (start == AV_NOPTS_VALUE) start = 0;
    const MovieTimeline::Part& opened = timeline->parts()[part];
    if (firstSegment == opened.first) {
      partOrigins[part] = start;
      readFrom = start;
    }
    origin = partOrigins[part].value_or(start);
    originSeconds = partOrigins[part] ? opened.start : timeline->segmentStart(firstSegment);
  }

  // The folder of a stored copy's playlist; null when it is no file or its folder does not open.
  std::shared_ptr<const FolderHandle> openFolder() const {
    std::optional<std::string> path = PageResourcePolicy::folderOf(url);
    int error = 0;
    return path ? FolderHandle::open(*path, &error) : nullptr;
  }

  bool fail(std::string why) {
    failure = std::move(why);
    return false;
  }

  static std::string errorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
  }

  // An open decoder of the stream at `index`; null when the library has none.
  AVCodecContext* decoderFor(int index) const {
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context) return nullptr;
    context->thread_count = 1;
    if (avcodec_parameters_to_context(context, parameters) < 0 ||
        avcodec_open2(context, decoder, nullptr) < 0) {
      avcodec_free_context(&context);
    }
    return context;
  }

  // The stream the position is told in: the picture's, or the sound's when there is none.
  int leadIndex() const { return videoIndex >= 0 ? videoIndex : audioIndex; }

  // The lead stream's timestamp, in the part read, of `seconds` from the movie's start.
  int64_t timestampOf(double seconds) const {
    const AVStream* lead = format->streams[leadIndex()];
    int64_t since = std::llround((seconds - originSeconds) * AV_TIME_BASE);
    return origin + av_rescale_q(since, AV_TIME_BASE_Q, lead->time_base);
  }

  // Where a timestamp of the lead stream in the part read stands on the movie's clock, in
  // seconds.
  double secondsOf(int64_t timestamp) const {
    const AVStream* lead = format->streams[leadIndex()];
    return originSeconds + static_cast<double>(timestamp - origin) * av_q2d(lead->time_base);
  }

  // The part of the timeline that holds `seconds` from the movie's start.
  std::size_t partHolding(double seconds) const {
    return timeline->partOf(timeline->segmentAt(seconds));
  }

  // Whether the frame for `target` comes by reading on from where reading stands: a little
  // ahead of the frame last shown (of the movie's start, before any), as while playing.
  bool readsOnTo(int64_t target) const {
    if (!readFrom || target < *readFrom) return false;
    const AVStream* lead = format->streams[leadIndex()];
    return target - *readFrom <= av_rescale_q(kReadOnMicroseconds, AV_TIME_BASE_Q, lead->time_base);
  }

  // Forgets where reading stands: what comes next is read after a seek.
  void forgetPosition() {
    readFrom.reset();
    ahead.reset();
    shown.reset();
  }

  // Goes back to the key frame at or before `seconds`. Fragments are opened again from the
  // segment that holds it (the library's seek leaves their reader reading boxes as samples);
  // another recording of a spliced lecture is opened from its start, and sought in; a stream
  // that cannot seek is opened again and read on from the start of its part.
  bool seekTo(double seconds) {
    forgetPosition();
    const std::size_t segment = timeline->segmentAt(seconds);
    const std::size_t wanted = timeline->partOf(segment);
    if (timeline->isFragmented()) return reopenAt(segment);
    if (wanted != part && !reopenAt(timeline->parts()[wanted].first)) return false;
    if (readsOnTo(timestampOf(seconds)) || seekWithin(seconds)) return true;
    return reopenAt(timeline->parts()[part].first);
  }

  // The library's seek to the key frame at or before `seconds`, within the part read.
  bool seekWithin(double seconds) {
    if (av_seek_frame(format, leadIndex(), timestampOf(seconds), AVSEEK_FLAG_BACKWARD) < 0) {
      return false;
    }
    if (codec) avcodec_flush_buffers(codec);
    if (audioCodec) avcodec_flush_buffers(audioCodec);
    return true;
  }

  // Opens the stream again, its playlist starting at `segment` (where it can).
  bool reopenAt(std::size_t segment) {
    forgetPosition();
    close();
    firstSegment = segment;
    return open();
  }

  // Opens the stream if it is not open, and stands where `seconds` from its start is read
  // next; false (the stream closed and marked failed) when it cannot.
  bool openAt(double seconds) {
    if (failed) return false;
    startDeadline(kOpenSeconds);
    if (format || open()) {
      startDeadline(kFrameSeconds);
      bool here = partHolding(seconds) == part && readsOnTo(timestampOf(seconds));
      if (here || seekTo(seconds)) return true;
    }
    failed = true;
    close();
    return false;
  }

  // Takes the decoded frames: `best` ends as the last one at or before `target`, or the first
  // one after it when none is; a frame after `target` behind `best` is kept `ahead`, for the next
  // request. True once a frame after `target` showed up.
  bool takeFrames(int64_t target, FramePtr& best) {
    FramePtr frame(av_frame_alloc());
    while (avcodec_receive_frame(codec, frame.get()) == 0) {
      int64_t pts = frame->best_effort_timestamp;
      bool after = pts != AV_NOPTS_VALUE && pts > target;
      if (after && best) ahead = std::move(frame);
      if (!after || !best) best = std::exchange(frame, FramePtr(av_frame_alloc()));
      if (after) return true;
      av_frame_unref(frame.get());
    }
    return false;
  }

  // The picture shown at `seconds`; with `sounds`, also whether a block of sound decodes from
  // there (read on until one does where there is no picture).
  std::shared_ptr<Image> frameAt(double seconds, bool* sounds = nullptr) {
    seconds = std::max(0.0, seconds);
    if (!openAt(seconds)) return nullptr;
    if (!codec) {
      if (sounds) *sounds = soundDecodes();
      return nullptr;
    }
    int64_t target = timestampOf(seconds);
    FramePtr best;
    if (ahead && ahead->best_effort_timestamp > target && shown) return shown;
    if (ahead) best = std::move(ahead);
    bool done = best && best->best_effort_timestamp > target;
    PacketPtr packet(av_packet_alloc());
    for (int read = 0; !done && read < kMaxPackets && !interrupted(this); ++read) {
      if (av_read_frame(format, packet.get()) < 0) break;
      if (packet->stream_index == videoIndex && avcodec_send_packet(codec, packet.get()) >= 0) {
        done = takeFrames(target, best);
      } else if (sounds && !*sounds && packet->stream_index == audioIndex) {
        *sounds = decode(audioCodec, packet.get()) > 0;
      }
      av_packet_unref(packet.get());
    }
    if (sounds && audioCodec) avcodec_flush_buffers(audioCodec);
    if (!done && !cancelled && avcodec_send_packet(codec, nullptr) >= 0) {
      takeFrames(target, best);  // the frames the decoder still holds at the stream's end
    }
    if (!best || cancelled) {
      forgetPosition();
      return nullptr;
    }
    shown = pictureOf(*best);
    // Read on from here next time only where reading stopped short of the stream's end.
    readFrom = done ? std::optional<int64_t>(best->best_effort_timestamp) : std::nullopt;
    if (!done) ahead.reset();
    return shown;
  }

  // Whether a block of sound decodes from where reading stands, in a movie without a picture.
  bool soundDecodes() {
    bool decoded = false;
    PacketPtr packet(av_packet_alloc());
    for (int read = 0; !decoded && read < kMaxPackets && !interrupted(this); ++read) {
      if (av_read_frame(format, packet.get()) < 0) break;
      if (packet->stream_index == audioIndex) decoded = decode(audioCodec, packet.get()) > 0;
      av_packet_unref(packet.get());
    }
    if (audioCodec) avcodec_flush_buffers(audioCodec);
    forgetPosition();
    return decoded;
  }

  // What decodes where playback starts: a picture (the one shown there) or a sound. A movie
  // whose clock says more than its last segment holds shows nothing past its last frame, so a
  // start there is judged by the movie's start instead.
  Start start(double seconds) {
    Start answer;
    bool sounds = false;
    answer.frame = frameAt(seconds, &sounds);
    bool pictured = answer.frame != nullptr;
    if (!pictured && !sounds && seconds > 0 && !failed) pictured = frameAt(0, &sounds) != nullptr;
    answer.decodes = pictured || sounds;
    if (!answer.decodes) {
      answer.failure = failed      ? failure
                       : cancelled ? "cancelled"
                                   : "neither picture nor sound decodes";
    }
    return answer;
  }

  // Sends `packet` (null: the end) to `decoder` and counts the frames it gives back; with
  // `times`, adds where each (a picture) falls on the movie's clock.
  int decode(AVCodecContext* decoder, const AVPacket* packet,
             std::vector<double>* times = nullptr) const {
    if (!decoder || avcodec_send_packet(decoder, packet) < 0) return 0;
    FramePtr frame(av_frame_alloc());
    int frames = 0;
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
      ++frames;
      int64_t pts = frame->best_effort_timestamp;
      if (times && pts != AV_NOPTS_VALUE) times->push_back(secondsOf(pts));
      av_frame_unref(frame.get());
    }
    return frames;
  }

  // Reads the part open to its end, decoding and counting into `result`: the library's status
  // where reading stopped. Each packet read renews the budget of time and opens, so a long
  // lecture is read to its end; a stretch that reads nothing still ends at the budget.
  int readPart(Playthrough& result, int& packets) {
    PacketPtr packet(av_packet_alloc());
    int status = 0;
    while (!interrupted(this)) {
      if (++packets > kMaxPlaythroughPackets) return AVERROR(E2BIG);
      if ((status = av_read_frame(format, packet.get())) < 0) break;
      startDeadline(kFrameSeconds);
      if (packet->stream_index == videoIndex) {
        ++result.videoPackets;
        result.videoFrames += decode(codec, packet.get(), &result.times);
      } else if (packet->stream_index == audioIndex) {
        ++result.audioPackets;
        result.audioFrames += decode(audioCodec, packet.get());
      }
      av_packet_unref(packet.get());
    }
    result.videoFrames += decode(codec, nullptr, &result.times);
    result.audioFrames += decode(audioCodec, nullptr);
    return status < 0 ? status : AVERROR_EXIT;
  }

  // Why a read of the whole movie stopped at `status`, and where.
  std::string stoppedAt(int status, const Playthrough& result) const {
    std::string where = result.times.empty()
                            ? "before the first frame"
                            : "after " + std::to_string(result.times.back()) + " s";
    std::string why = status == AVERROR(E2BIG) ? "too many packets"
                      : cancelled              ? "cancelled"
                      : status == AVERROR_EXIT ? "out of time"
                                               : "reading stopped: " + errorText(status);
    return why + ", " + where + " of " + std::to_string(result.duration) + " s";
  }

  Playthrough playthrough() {
    Playthrough result;
    unopenedCount = 0;
    unopened.clear();
    if (!openAt(0)) {
      result.failure = failure.empty() ? "the stream does not open" : failure;
      return result;
    }
    result.opened = true;
    result.duration = timeline->duration();
    result.longestSegment = timeline->longestSegment();
    int packets = 0;
    for (;;) {
      int status = readPart(result, packets);
      if (status != AVERROR_EOF) {
        result.failure = stoppedAt(status, result);
        break;
      }
      if (part + 1 == timeline->parts().size()) {
        result.reachedEnd = true;
        break;
      }
      if (!reopenAt(timeline->parts()[part + 1].first)) {
        result.failure = "recording " + std::to_string(part + 1) + " does not open: " + failure;
        break;
      }
    }
    forgetPosition();
    if (result.reachedEnd && unopenedCount > 0) {
      // The demuxer goes on past a file it cannot open: the end it reached is not the movie's.
      result.reachedEnd = false;
      result.failure = std::to_string(unopenedCount) + " files did not open, the first " + unopened;
    }
    return result;
  }
};

MovieFrameDecoder::MovieFrameDecoder(std::string url) : stream_(std::make_shared<Stream>()) {
  assertMainThread("MovieFrameDecoder::create");
  quietLibraries();
  stream_->url = std::move(url);
}

MovieFrameDecoder::~MovieFrameDecoder() {
  // The queued work keeps the stream alive; it finds the flag and lets go quickly.
  stream_->cancelled = true;
}

bool MovieFrameDecoder::isDecoding() const { return stream_->outstanding > 0; }

void MovieFrameDecoder::requestFrame(double seconds, Completion completion) {
  assertMainThread("MovieFrameDecoder::requestFrame");
  request<std::shared_ptr<Image>>([seconds](Stream& stream) { return stream.frameAt(seconds); },
                                  std::move(completion));
}

void MovieFrameDecoder::requestStart(double seconds, StartCompletion completion) {
  assertMainThread("MovieFrameDecoder::requestStart");
  request<Start>([seconds](Stream& stream) { return stream.start(seconds); },
                 std::move(completion));
}

void MovieFrameDecoder::requestPlaythrough(PlaythroughCompletion completion) {
  assertMainThread("MovieFrameDecoder::requestPlaythrough");
  request<Playthrough>([](Stream& stream) { return stream.playthrough(); }, std::move(completion));
}

template <typename Answer>
void MovieFrameDecoder::request(std::function<Answer(Stream&)> work,
                                std::function<void(Answer)> completion) {
  unsigned long request = ++stream_->latest;
  stream_->newest = request;
  ++stream_->outstanding;
  auto stream = stream_;
  stream->queue->async(
      [stream, request, work = std::move(work), completion = std::move(completion)] {
        Answer answer{};
        bool superseded = stream->newest.load() != request || stream->cancelled;
        if (!superseded) answer = work(*stream);
        RunLoop::main()->perform([stream, request, answer = std::move(answer), completion] {
          --stream->outstanding;
          if (stream->cancelled || request != stream->latest) return;
          completion(answer);
        });
      });
}

}  // namespace platform
