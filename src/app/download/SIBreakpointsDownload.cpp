#include "download/SIBreakpointsDownload.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Aes128.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaProbe.h"
#include "platform/net/HeaderFields.h"
#include "platform/net/URLError.h"

namespace fs = std::filesystem;

namespace {

// Asked several times per file of a lecture: straight to the system, without parsing a path.
bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A file, or an empty folder of that name, as removing a path always did here.
void removeFile(const std::string& path) { std::remove(path.c_str()); }

// The folder a file lies in, as the path's parent: the name and the slashes before it dropped,
// the root kept.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  auto end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

std::optional<ContentRange> contentRangeOf(const platform::URLResponse& response) {
  auto header = response.valueForHTTPHeaderField("Content-Range");
  return header ? ContentRange::parse(*header) : std::nullopt;
}

// The longest validator kept; real ones are a few dozen bytes.
constexpr std::size_t kMaxValidatorBytes = 1024;

bool isWeakTag(std::string_view validator) { return validator.substr(0, 2) == "W/"; }

// The tag without its weakness mark: two tags name the same version, weakly compared, when
// these are equal.
std::string_view opaqueTag(std::string_view tag) { return isWeakTag(tag) ? tag.substr(2) : tag; }

// An entity tag, strong ("x") or weak (W/"x"): a quoted text without quotes, spaces or
// control characters inside.
bool isEntityTag(std::string_view text) {
  std::string_view tag = opaqueTag(text);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
  for (unsigned char c : tag.substr(1, tag.size() - 2)) {
    if (c == '"' || c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// A modification date as the server wrote it: visible ASCII and inner spaces, nothing a tag
// begins with.
bool isDate(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '"' ||
      isWeakTag(text))
    return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Whether the body comes in a content coding (gzip, deflate, ...): the connection hands it on
// decoded, so its byte positions are not those a range of the coded body counts.
bool isContentCoded(const platform::URLResponse& response) {
  auto coding = response.valueForHTTPHeaderField("Content-Encoding");
  if (!coding) return false;
  auto first = coding->find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  auto last = coding->find_last_not_of(" \t");
  return !platform::equalsIgnoringCase(coding->substr(first, last - first + 1), "identity");
}

bool isValidator(std::string_view text) {
  return text.size() <= kMaxValidatorBytes && (isEntityTag(text) || isDate(text));
}

// The validator kept for the answer that starts a partial file: a strong ETag (the best
// "If-Range"), else the last modification date (also sendable), else a weak ETag (never sent,
// since it never matches there, but still compared with the ETag of a 206).
std::optional<std::string> validatorOf(const platform::URLResponse& response) {
  auto etag = response.valueForHTTPHeaderField("ETag");
  const bool tagged = etag && etag->size() <= kMaxValidatorBytes && isEntityTag(*etag);
  if (tagged && !isWeakTag(*etag)) return etag;
  auto modified = response.valueForHTTPHeaderField("Last-Modified");
  if (modified && isValidator(*modified) && isDate(*modified)) return modified;
  if (tagged) return etag;
  return std::nullopt;
}

// What the file beside a partial file holds: nothing (no file), a validator, or something that
// is not one (cut short, bytes that are no header text): then the version of the partial bytes
// is unknown.
struct KeptValidator {
  bool present = false;
  std::optional<std::string> validator;
};

KeptValidator readValidator(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(kMaxValidatorBytes + 2, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Written as the validator and one "\n", and nothing else.
  if (text.empty() || text.back() != '\n') return {true, std::nullopt};
  text.pop_back();
  if (!isValidator(text)) return {true, std::nullopt};
  return {true, text};
}

// The first bytes of a file that a judgement of its kind may need; fewer when it is shorter.
std::string firstBytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(platform::MediaProbe::kMaxProbeBytes, '\0');
  if (!in) return {};
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::string SIBreakpointsDownload::validatorPathFor(const std::string& tempFilePath) {
  // Named by a digest, so the name stays short whatever the partial file's name.
  return folderOf(tempFilePath) + "/" + platform::md5Hex(tempFilePath).substr(0, 16) + ".validator";
}

void SIBreakpointsDownload::removePartialFile(const std::string& tempFilePath) {
  removeFile(tempFilePath);
  removeFile(validatorPathFor(tempFilePath));
}

std::shared_ptr<SIBreakpointsDownload> SIBreakpointsDownload::operationWithURLString(
    const std::string& urlString, const std::optional<platform::Dictionary>& params,
    const std::string& httpMethod, const std::string& tempFilePath,
    const std::shared_ptr<const LectureFolder>& folder, const std::string& fileName,
    bool rewriteFile) {
  if (rewriteFile) {
    if (fileExists(tempFilePath)) {
      removePartialFile(tempFilePath);
    } else if (folder->isFile(fileName)) {
      folder->remove(fileName);
    }
  }
  if (folder->isFile(fileName)) return nullptr;
  auto operation = make<SIBreakpointsDownload>(urlString, params, httpMethod);
  if (!operation) return nullptr;
  operation->tempFilePath_ = tempFilePath;
  operation->folder_ = folder;
  operation->fileName_ = fileName;
  HeaderDictionary headers;
  auto& bundle = platform::Bundle::main();
  headers["User-Agent"] = bundle.name() + "/" + bundle.version();
  // The bytes as stored: a range asks for stored bytes, which a coded body does not count.
  headers["Accept-Encoding"] = "identity";
  operation->validatorPath_ = validatorPathFor(tempFilePath);
  // A validator speaks only for partial bytes, so none is read without a partial file; one left
  // behind by a stop between a file's move and its validator's removal is replaced or removed
  // when the answer starts the partial file afresh.
  if (fileExists(tempFilePath)) {
    const KeptValidator kept = readValidator(operation->validatorPath_);
    std::error_code error;
    auto size = fs::file_size(tempFilePath, error);
    if (kept.present && !kept.validator) {
      // Partial bytes whose version cannot be told could be another version's: start over.
      removePartialFile(tempFilePath);
    } else if (!error && size > 0) {
      operation->requestedStart_ = size;
      headers["Range"] = "bytes=" + std::to_string(size) + "-";
      // The rest only of the very version the partial bytes came from; the whole file else.
      operation->validator_ = kept.validator;
      if (kept.validator && !isWeakTag(*kept.validator)) headers["If-Range"] = *kept.validator;
    }
    operation->validatorOnDisk_ = kept.validator.has_value();
  }
  operation->addHeaders(headers);
  // A transfer is never merged with an equal request nor kept in the response cache.
  operation->setShouldNotCacheResponse(true);
  return operation;
}

SIBreakpointsDownload::~SIBreakpointsDownload() { closeFile(); }

void SIBreakpointsDownload::setExpectsMedia(bool expectsMedia) { expectsMedia_ = expectsMedia; }

void SIBreakpointsDownload::setLectureStream(std::shared_ptr<MediaType::Stream> stream,
                                             MediaType::Place place) {
  stream_ = std::move(stream);
  place_ = place;
}

void SIBreakpointsDownload::setLastTry(bool lastTry) { lastTry_ = lastTry; }

void SIBreakpointsDownload::setDecryption(std::optional<Decryption> decryption) {
  decryption_ = std::move(decryption);
}

void SIBreakpointsDownload::onFileProgressChanged(FileProgressHandler handler) {
  platform::MutexLock lock(fileMutex_);
  progress_ = std::move(handler);
}

SIBreakpointsDownload::Recovery SIBreakpointsDownload::recovery() const {
  platform::MutexLock lock(fileMutex_);
  return recovery_;
}

void SIBreakpointsDownload::setRecovery(Recovery recovery) {
  platform::MutexLock lock(fileMutex_);
  recovery_ = recovery;
}

bool SIBreakpointsDownload::isFailed() const {
  platform::MutexLock lock(fileMutex_);
  return failed_;
}

void SIBreakpointsDownload::connectionDidReceiveResponse(platform::URLConnection& connection,
                                                         const platform::URLResponse& response) {
  int status = response.statusCode();
  HttpOperation::connectionDidReceiveResponse(connection, response);
  if (status == 416) {
    auto range = contentRangeOf(response);
    if (requestedStart_ > 0 && range && !range->first && range->total == requestedStart_) {
      setRecovery(Recovery::Complete);
    } else {
      removePartialFile(tempFilePath_);
    }
    return;
  }
  openFileFor(response, connection);
}

void SIBreakpointsDownload::openFileFor(const platform::URLResponse& response,
                                        platform::URLConnection& connection) {
  int status = response.statusCode();
  if (status < 200 || status >= 300) return;
  const bool coded = isContentCoded(response);
  std::optional<ContentRange> range;
  if (status == 206) {
    range = contentRangeOf(response);
    // A coded range counts coded bytes, which cannot continue decoded ones.
    if (!range || range->first != requestedStart_ || !isSameVersion(response) || coded) {
      removePartialFile(tempFilePath_);
      setRecovery(Recovery::Restart);
      fail(connection, platform::urlError(platform::kURLErrorBadServerResponse, url()));
      return;
    }
  }
  // Any other success is the whole file: it starts the partial file again.
  std::FILE* file = std::fopen(tempFilePath_.c_str(), range ? "ab" : "wb");
  if (!file) {
    failWriting(connection, errno);
    return;
  }
  // A segment then reaches the disk in one write instead of one or two per chunk. Bytes still
  // in the buffer when the process dies are simply not in the partial file, which is resumed
  // from the size it has.
  if (!writeBuffer_) writeBuffer_ = std::make_unique_for_overwrite<char[]>(kWriteBufferBytes);
  std::setvbuf(file, writeBuffer_.get(), _IOFBF, kWriteBufferBytes);
  if (coded) {
    // Never resumed, so nothing to resume it with.
    removeFile(validatorPath_);
    validatorOnDisk_ = false;
  } else if (!range || requestedStart_ == 0) {
    keepValidatorOf(response);
  }
  bool keptNoMedia = false;
  {
    platform::MutexLock lock(fileMutex_);
    coded_ = coded;
    file_ = file;
    closeError_ = 0;
    offset_ = range ? requestedStart_ : 0;
    written_ = 0;
    expected_ = response.expectedContentLength();
    range_ = range;
    // The first bytes of a file tell what it is. A continued file's first bytes are in the
    // partial file already, held back there by an earlier answer that stopped before they could
    // be judged; they are judged with what this answer adds. They must be a beginning the player
    // could read on their own: what follows them is no reason to take bytes that are not.
    judged_ = !expectsMedia_;
    judgeAt_ = platform::MediaProbe::kFirstProbeBytes;
    head_ = range && !judged_ ? firstBytesOf(tempFilePath_) : std::string();
    headInFile_ = head_.size();
    judging_ = false;
    judgedInPlace_ = false;
    verdictOnHead_.reset();
    answerEnded_ = false;
    connection_ = connection.weak_from_this();
    if (head_.size() > kJudgedInPlaceBytes) {
      judgeElsewhere(true, true);
    } else {
      keptNoMedia = !head_.empty() && !keptBeginningIsStream(head_);
    }
  }
  if (keptNoMedia) refuseNonMedia(connection);
}

bool SIBreakpointsDownload::keptBeginningIsStream(std::string_view head) const {
  if (!decryption_) return MediaType::beginsAsStream(head);
  const std::size_t blocks = head.size() - head.size() % platform::kAes128BlockBytes;
  return MediaType::beginsAsStream(
      platform::aes128CbcDecrypt(decryption_->key, decryption_->iv, head.substr(0, blocks)));
}

MediaType::Stream SIBreakpointsDownload::settledStream() const {
  // An init segment opens its stream itself: no other file goes before it.
  return stream_ && place_ != MediaType::Place::Init ? *stream_ : MediaType::Stream();
}

MediaType::Judgement SIBreakpointsDownload::judge(std::string_view head, bool whole,
                                                  const MediaType::Stream& stream) const {
  if (!decryption_) return MediaType::judgeInStream(head, whole, stream, place_);
  // Ciphered bytes are judged as the player sees them: deciphered, whole blocks only, and a
  // whole file without its padding.
  const std::size_t blocks = head.size() - head.size() % platform::kAes128BlockBytes;
  const bool wholeBlocks = whole && blocks == head.size();
  auto plain =
      wholeBlocks
          ? platform::aes128CbcDecryptWhole(decryption_->key, decryption_->iv, head)
          : platform::aes128CbcDecrypt(decryption_->key, decryption_->iv, head.substr(0, blocks));
  return MediaType::judgeInStream(plain, wholeBlocks, stream, place_);
}

std::size_t SIBreakpointsDownload::judgedInPlaceBytes() const {
  // Before the stream settles the pending bytes are read first; after, the carry may be.
  std::size_t before = 0;
  if (stream_ && place_ != MediaType::Place::Init)
    before = stream_->format.empty() ? stream_->pending.size() : stream_->carry.size();
  return before < kJudgedInPlaceBytes ? kJudgedInPlaceBytes - before : 0;
}

void SIBreakpointsDownload::setJudged(std::string_view head) {
  judged_ = true;
  // The first file of the lecture judged media settles the demuxer its later files are read
  // with (a file left pending settles nothing: the lecture keeps its bytes once it is in place).
  if (stream_) MediaType::settle(*stream_, judgement_);
  if (decryption_) {
    transportStream_ = false;
    return;
  }
  transportStream_ = MediaType::startsAsTransportStream(head);
  packetBytes_ = MediaType::transportPacketBytes(head);
}

MediaType::Verdict SIBreakpointsDownload::judgeHead(std::string_view& bytes, bool whole) {
  if (judged_) return MediaType::Verdict::Media;
  head_.append(bytes);
  bytes = {};
  // The verdict on its way decides first; it runs this again when it lands.
  if (judging_) return MediaType::Verdict::Undecided;
  auto verdict = takeVerdictOnHead();
  if (verdict == MediaType::Verdict::Undecided) {
    // The player probes at a few sizes only; between them nothing new can be told.
    if (!whole && head_.size() < judgeAt_) return verdict;
    verdict = judgeHeadNow(whole);
  }
  if (verdict != MediaType::Verdict::Media && verdict != MediaType::Verdict::Pending)
    return verdict;
  setJudged(head_);
  bytes = std::string_view(head_).substr(headInFile_);
  return verdict;
}

MediaType::Verdict SIBreakpointsDownload::takeVerdictOnHead() {
  if (!verdictOnHead_) return MediaType::Verdict::Undecided;
  auto [size, kept, judgement] = std::move(*verdictOnHead_);
  verdictOnHead_.reset();
  const auto verdict = judgement.verdict;
  judgement_ = std::move(judgement);
  // A kept beginning that the player could read does not settle what follows it.
  if (kept && verdict == MediaType::Verdict::Media) return MediaType::Verdict::Undecided;
  // Bytes judged undecided: the next probe needs more of them.
  if (verdict == MediaType::Verdict::Undecided) judgeAt_ = MediaType::nextJudgement(size);
  return verdict;
}

MediaType::Verdict SIBreakpointsDownload::judgeHeadNow(bool whole) {
  // A few probes of the first bytes cost little and settle most files where they lie; the
  // player's larger probes run on a worker, so no answer holds the main loop for long.
  const std::string_view held = head_;
  const std::size_t inPlace = judgedInPlaceBytes();
  if (!judgedInPlace_ && inPlace == 0) judgedInPlace_ = true;
  if (!judgedInPlace_) {
    judgedInPlace_ = held.size() > inPlace;
    judgement_ = judge(held.substr(0, inPlace), whole && !judgedInPlace_, settledStream());
    auto verdict = judgement_.verdict;
    if (verdict == MediaType::Verdict::Media || !judgedInPlace_) {
      if (verdict == MediaType::Verdict::Undecided)
        judgeAt_ = MediaType::nextJudgement(held.size());
      return verdict;
    }
  }
  judgeElsewhere(whole, false);
  return MediaType::Verdict::Undecided;
}

void SIBreakpointsDownload::judgeElsewhere(bool whole, bool kept) {
  judging_ = true;
  auto self = std::static_pointer_cast<SIBreakpointsDownload>(shared_from_this());
  platform::dispatch::Queue::global()->async(
      [self, held = head_, whole, kept, stream = settledStream()] {
        auto judgement = kept ? MediaType::Judgement{self->keptBeginningIsStream(held)
                                                         ? MediaType::Verdict::Media
                                                         : MediaType::Verdict::NotMedia,
                                                     {},
                                                     {}}
                              : self->judge(held, whole, stream);
        platform::RunLoop::main()->perform(
            [self, size = held.size(), kept, judgement = std::move(judgement)]() mutable {
              self->takeVerdict({size, kept, std::move(judgement)});
            });
      });
}

void SIBreakpointsDownload::takeVerdict(JudgedHead verdict) {
  std::shared_ptr<platform::URLConnection> connection;
  bool ended;
  {
    platform::MutexLock lock(fileMutex_);
    judging_ = false;
    // Cancelled or failed meanwhile: nothing is waiting for it.
    if (failed_ || !file_) return;
    verdictOnHead_ = verdict;
    connection = connection_.lock();
    ended = answerEnded_;
  }
  if (!connection) return;
  // The step that waited for it runs again, with the verdict in hand.
  if (ended) {
    connectionDidFinishLoading(*connection);
  } else {
    connectionDidReceiveData(*connection, {});
  }
}

void SIBreakpointsDownload::keepHeldBytes() {
  // A transfer cut or cancelled before its first bytes were judged keeps them in the partial
  // file, for a later answer to continue; they are judged then.
  if (judged_ || !file_ || head_.size() <= headInFile_) return;
  std::fwrite(head_.data() + headInFile_, 1, head_.size() - headInFile_, file_);
  headInFile_ = head_.size();
}

void SIBreakpointsDownload::connectionDidReceiveData(platform::URLConnection& connection,
                                                     const platform::Bytes& data) {
  FileProgressHandler progress;
  double fraction = 0;
  int writeError = 0;
  bool refused = false;
  {
    platform::MutexLock lock(fileMutex_);
    if (failed_ || !file_) return;
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // A verdict from a worker was just taken in: the step runs with nothing new.
    if (bytes.empty() && judged_) return;
    switch (judgeHead(bytes, false)) {
      case MediaType::Verdict::Undecided:
        break;
      case MediaType::Verdict::NotMedia:
        refused = true;
        break;
      case MediaType::Verdict::Media:
      case MediaType::Verdict::Pending:
        writeError = writeToFile(bytes);
        break;
    }
    // The whole file's size when the range tells it, else what this answer adds to the partial.
    std::optional<std::uint64_t> size = range_ ? range_->total : std::nullopt;
    if (!size && expected_ > 0) size = offset_ + static_cast<std::uint64_t>(expected_);
    if (size && *size > 0) {
      progress = progress_;
      // Bytes held back to be judged have arrived all the same.
      fraction = static_cast<double>(offset_ + written_ + head_.size() - headInFile_) /
                 static_cast<double>(*size);
    }
  }
  if (refused) {
    refuseNonMedia(connection);
    return;
  }
  if (writeError) {
    failWriting(connection, writeError);
    return;
  }
  if (progress) progress(fraction);
}

int SIBreakpointsDownload::writeToFile(std::string_view bytes) {
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    error = errno ? errno : EIO;
  written_ += bytes.size();
  if (!head_.empty()) std::string().swap(head_);
  headInFile_ = 0;
  return error;
}

SIBreakpointsDownload::Ending SIBreakpointsDownload::endOfMedia(bool complete, int& writeError) {
  // Nothing at all is an answer cut before its first byte, whatever its label.
  if (!judged_ && head_.empty()) return Ending::Cut;
  // Answered so again, a ciphered file out of whole blocks is what the server has: bytes the
  // player cannot decipher (a clear stream under a key tag), no cut answer.
  if (complete && decryption_ && lastTry_ &&
      (offset_ + written_ + head_.size() - headInFile_) % platform::kAes128BlockBytes != 0)
    return Ending::NotMedia;
  // A transport stream, or ciphered bytes, cut within the bytes held back.
  if (complete && !judged_ && (decryption_ || MediaType::startsAsTransportStream(head_)) &&
      isCut(offset_ + head_.size() - headInFile_, MediaType::transportPacketBytes(head_)))
    return Ending::Cut;
  std::string_view rest;
  auto verdict = judgeHead(rest, true);
  if (judging_) return Ending::Judging;
  if (verdict != MediaType::Verdict::Media && verdict != MediaType::Verdict::Pending)
    return Ending::NotMedia;
  if (!rest.empty()) writeError = writeToFile(rest);
  if (complete && (transportStream_ || decryption_) && isCut(offset_ + written_, packetBytes_))
    return Ending::Cut;
  return Ending::Whole;
}

bool SIBreakpointsDownload::isCut(std::uint64_t size, std::size_t packetBytes) const {
  // Whatever length the server announced: a player reads a transport stream in whole packets
  // and deciphers whole blocks, and the rest of a cut one is lost to it. Asked for once more
  // and answered the same, the file is what the server has: the player reads the packets it
  // can (a stray byte at the end is no packet), and the file is judged on those.
  if (lastTry_ && !decryption_) return false;
  const std::uint64_t unit = decryption_ ? platform::kAes128BlockBytes : packetBytes;
  return size % unit != 0;
}

bool SIBreakpointsDownload::rangeIsComplete(Recovery& recovery) {
  if (!range_) return true;
  std::uint64_t promised = *range_->last - *range_->first + 1;
  if (written_ > promised) {
    // More than the range: the bytes beyond it cannot be trusted to belong where they landed.
    recovery = Recovery::Restart;
    return false;
  }
  bool reachesTheEnd = !range_->total || *range_->last + 1 == *range_->total;
  if (written_ == promised && reachesTheEnd) return true;
  recovery = written_ > 0 ? Recovery::Continue : Recovery::None;
  return false;
}

void SIBreakpointsDownload::connectionDidFinishLoading(platform::URLConnection& connection) {
  if (isFailed()) return;
  bool complete;
  Recovery recovery = Recovery::None;
  Ending ending = Ending::Whole;
  int writeError = 0;
  {
    platform::MutexLock lock(fileMutex_);
    complete = rangeIsComplete(recovery);
    answerEnded_ = true;
    connection_ = connection.weak_from_this();
    if (file_) ending = endOfMedia(complete, writeError);
  }
  // The first bytes are being judged on a worker; the verdict ends the answer.
  if (ending == Ending::Judging) return;
  if (writeError) {
    failWriting(connection, writeError);
    return;
  }
  if (ending == Ending::NotMedia) {
    refuseNonMedia(connection);
    return;
  }
  if (ending == Ending::Cut) {
    failCut(connection);
    return;
  }
  int closeError = closeFile();
  if (closeError) {
    failWriting(connection, closeError);
    return;
  }
  if (!complete) {
    setRecovery(recovery);
    if (recovery == Recovery::Restart) {
      removePartialFile(tempFilePath_);
      fail(connection, platform::urlError(platform::kURLErrorBadServerResponse, url()));
    } else {
      // What arrived stays in the partial file for the rest to be asked for.
      fail(connection, platform::urlError(platform::kURLErrorNetworkConnectionLost, url()));
    }
    return;
  }
  HttpOperation::connectionDidFinishLoading(connection);
}

void SIBreakpointsDownload::connectionDidFailWithError(platform::URLConnection& connection,
                                                       const platform::Error& error) {
  if (isFailed()) return;
  closeFile();
  dropCodedPartialFile();
  HttpOperation::connectionDidFailWithError(connection, error);
}

void SIBreakpointsDownload::cancel() {
  closeFile();
  HttpOperation::cancel();
  // Only a cancel that took: a finished transfer's file is about to be moved into place.
  if (isCancelled()) dropCodedPartialFile();
}

void SIBreakpointsDownload::dropCodedPartialFile() {
  bool coded;
  {
    platform::MutexLock lock(fileMutex_);
    coded = coded_;
  }
  // Decoded bytes cannot be asked for the rest of: the file starts over next time.
  if (coded) removePartialFile(tempFilePath_);
}

void SIBreakpointsDownload::fail(platform::URLConnection& connection,
                                 const platform::Error& error) {
  {
    platform::MutexLock lock(fileMutex_);
    failed_ = true;
  }
  closeFile();
  connection.cancel();
  if (!finishUnlessCancelled()) return;
  operationFailedWithError(error);
}

void SIBreakpointsDownload::refuseNonMedia(platform::URLConnection& connection) {
  bool continued;
  {
    platform::MutexLock lock(fileMutex_);
    continued = range_.has_value();
    // Nothing of what was held back goes to the partial file.
    head_.clear();
    headInFile_ = 0;
  }
  // Not what a player reads: nothing of it is kept. A partial file that was continued began
  // with it, so the file is fetched again from its first byte.
  closeFile();
  removePartialFile(tempFilePath_);
  if (continued) setRecovery(Recovery::Restart);
  fail(connection, platform::urlError(platform::kURLErrorBadServerResponse, url()));
}

void SIBreakpointsDownload::failCut(platform::URLConnection& connection) {
  // The server said nothing of the length, so what came cannot be resumed by range with any
  // trust: the file is fetched again from its first byte.
  closeFile();
  removePartialFile(tempFilePath_);
  setRecovery(Recovery::Restart);
  fail(connection, platform::urlError(platform::kURLErrorNetworkConnectionLost, url()));
}

void SIBreakpointsDownload::failWriting(platform::URLConnection& connection, int errnoValue) {
  {
    platform::MutexLock lock(fileMutex_);
    failed_ = true;
  }
  closeFile();
  removePartialFile(tempFilePath_);
  fail(connection, platform::Error::posix(errnoValue ? errnoValue : EIO,
                                          "cannot write the partial file " + tempFilePath_));
}

bool SIBreakpointsDownload::isSameVersion(const platform::URLResponse& response) const {
  // A partial file started without a validator is continued on trust, as it always was.
  if (!validator_) return true;
  // A server may ignore "If-Range" (and a weak tag is never sent there), so the 206 itself must
  // show the version the partial bytes came from; one that does not show it may be another.
  if (isEntityTag(*validator_)) {
    auto etag = response.valueForHTTPHeaderField("ETag");
    return etag && isEntityTag(*etag) && opaqueTag(*etag) == opaqueTag(*validator_);
  }
  return response.valueForHTTPHeaderField("Last-Modified") == validator_;
}

void SIBreakpointsDownload::keepValidatorOf(const platform::URLResponse& response) {
  const std::string& path = validatorPath_;
  validatorOnDisk_ = false;
  auto validator = validatorOf(response);
  if (!validator) {
    removeFile(path);
    return;
  }
  // Without its validator a partial file is resumed as before, so a failed write loses nothing
  // but the check.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *validator << "\n";
  if (!out.flush()) {
    out.close();
    removeFile(path);
    return;
  }
  validatorOnDisk_ = true;
}

void SIBreakpointsDownload::removeKeptValidator() {
  if (validatorOnDisk_.exchange(false)) removeFile(validatorPath_);
}

int SIBreakpointsDownload::closeFile() {
  platform::MutexLock lock(fileMutex_);
  if (!file_) return closeError_;
  keepHeldBytes();
  int error = 0;
  if (std::fflush(file_) != 0) error = errno ? errno : EIO;
  if (std::fclose(file_) != 0 && !error) error = errno ? errno : EIO;
  file_ = nullptr;
  closeError_ = error;
  return error;
}
