#include "download/DownloadManager.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "download/DownloadNotifications.h"
#include "download/LectureURL.h"
#include "download/MediaType.h"
#include "download/WorkerRelease.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Aes128.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/media/ElementaryFrames.h"
#include "platform/media/MediaProbe.h"
#include "platform/net/URLError.h"

namespace {

void post(const char* name, platform::Dictionary info = {}) {
  platform::NotificationCenter::defaultCenter().post(name, {}, std::move(info));
}

std::string textOf(const platform::Notification& notification, const char* key) {
  const platform::Value* value = platform::find(notification.userInfo, key);
  return value && value->asText() ? *value->asText() : std::string();
}

const platform::Array* arrayOf(const platform::Notification& notification, const char* key) {
  const platform::Value* value = platform::find(notification.userInfo, key);
  return value ? value->asArray() : nullptr;
}

// The CPU time the calling thread has used, in seconds: what a slice of main-thread work
// really costs, whatever else the machine runs.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The main thread's CPU time the steps over present files take before the main loop gets a
// turn.
constexpr double kFileStepSliceSeconds = 0.003;

bool isImage(const std::string& url) {
  auto dot = url.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = url.substr(dot + 1);
  return extension == "png" || extension == "jpg";
}

// A key names a folder inside the download root, and a stored name a file inside the lecture
// folder: each must be one plain path component.
bool isPlainName(const std::string& name) {
  return LectureURL::isStorableFileName(name) && name.find('/') == std::string::npos;
}

}  // namespace

DownloadManager::DownloadManager()
    : _siDownloadManager(SIDownloadManager::sharedSIDownloadManager()) {
  platform::assertMainThread("DownloadManager::DownloadManager");
  auto& center = platform::NotificationCenter::defaultCenter();
  auto observe = [&](const char* name,
                     void (DownloadManager::*handler)(const platform::Notification&)) {
    observers_.push_back(center.addObserver(
        name, [this, handler](const platform::Notification& n) { (this->*handler)(n); }));
  };
  observe(kDownloadChangeProgress, &DownloadManager::SIProgress);
  observe(kDownloadDidComplete, &DownloadManager::SIComplete);
  observe(kDownloadDone, &DownloadManager::SIDone);
  observe(kDownloadError, &DownloadManager::SIError);
  observe(kDownloadChangeNetwork, &DownloadManager::SIChangeNetwork);
  observe(kParseDownlistOK, &DownloadManager::start);
  // "downloadExist" and "downloadPause" need no reaction: an existing transfer reports its own
  // completion, and a pause was asked for here.
}

DownloadManager::~DownloadManager() { observers_.clear(); }

void DownloadManager::setDownloadToPath(std::string path) {
  platform::assertMainThread("DownloadManager::setDownloadToPath");
  _downloadToPath = std::move(path);
}

void DownloadManager::addDownlodTask(const std::shared_ptr<CourseWare>& cw,
                                     const std::string& cwId) {
  platform::assertMainThread("DownloadManager::addDownlodTask");
  if (_isDownloading.count(cwId)) {
    resumeDownload(cwId);
    return;
  }
  // A lecture queued again is no longer paused; left in both sets, the screens would show it
  // paused while it waits in the queue. Nor has it failed any more.
  _pauseDic.erase(cwId);
  failures_.erase(cwId);
  _isDownloading[cwId] = cw;
  queueOrder_.push_back(cwId);
  if (!_isDownload) return;
  _isDownload = false;
  startDownload(cwId);
}

void DownloadManager::startDownload(const std::string& cwId) {
  post(kStartDown);
  _currentCwId = cwId;
  _currentId = 0;
  _currentURL.reset();
  WorkerRelease::of(std::exchange(_arryList, {}), std::exchange(fileNames_, {}));
  keys_.clear();
  stream_ = std::make_shared<MediaType::Stream>();
  pendingFiles_.clear();
  namesChecked_ = 0;
  ++lectureRun_;
  _downLoadList.reset();
  if (!isPlainName(cwId)) {
    endCurrent(kCellNetworkError);
    return;
  }
  auto list = DownloadList::create();
  auto found = _isDownloading.find(cwId);
  list->setCw(found == _isDownloading.end() ? nullptr : found->second);
  list->setCwId(cwId);
  list->setDownloadToPath(_downloadToPath + "/" + cwId);
  _downLoadList = list;
  list->parse();
}

void DownloadManager::start(const platform::Notification& notification) {
  // Only the current lecture's list counts: a list built for a lecture paused or removed
  // meanwhile must not fill this lecture's folder.
  if (_isDownload || !_currentCwId || !_downLoadList || !_arryList.empty()) return;
  if (textOf(notification, kCwIdKey) != *_currentCwId) return;
  const platform::Array* urls = arrayOf(notification, kArryListKey);
  if (!urls || urls->empty()) return;
  const platform::Array* names = arrayOf(notification, kFileNamesKey);
  for (std::size_t i = 0; i < urls->size(); ++i) {
    std::string url = (*urls)[i].stringValue();
    // A list that names no stored files is stored the plain way: under the URL's last component.
    std::string name = names && names->size() == urls->size() ? (*names)[i].stringValue() : "";
    fileNames_.push_back(isPlainName(name) ? name : DownloadList::getFileName(url));
    _arryList.push_back(std::move(url));
  }
  _currentId = 0;
  // The list of a long lecture took its turn of the main loop to take: its first file step
  // takes the next.
  downIndexSoon();
}

void DownloadManager::downIndex() {
  // A file that is already present is reported done from inside the add, which asks for the
  // next file at once; those steps are taken here in a loop instead of nesting, so a lecture of
  // thousands of present files cannot exhaust the stack. Each present file is read and judged,
  // so the loop gives the main loop back after a slice of its thread's CPU time and goes on in
  // the next turn.
  if (inFileStep_) {
    fileStepAgain_ = true;
    return;
  }
  inFileStep_ = true;
  const double sliceStart = threadCpuSeconds();
  do {
    fileStepAgain_ = false;
    _currentURL = _arryList[_currentId];
    // Images are always fetched anew; other files resume and count as done when present.
    // The playlist's own files must be media, but for keys; the page's resources may be of any
    // type.
    const bool media =
        _currentId < _downLoadList->playlistFileCount() && !_downLoadList->isKey(_currentId);
    carryEndOfEntryBefore(_currentId);
    _siDownloadManager->addDownloadFileTaskInQueue(
        *_currentURL, _downLoadList->folder(), fileNames_[_currentId], true, isImage(*_currentURL),
        media, decryptionOf(_currentId), stream_, placeOf(_currentId));
    if (fileStepAgain_ && threadCpuSeconds() - sliceStart >= kFileStepSliceSeconds) {
      fileStepAgain_ = false;
      downIndexSoon();
    }
  } while (fileStepAgain_);
  inFileStep_ = false;
}

void DownloadManager::downIndexSoon() {
  std::weak_ptr<bool> alive = alive_;
  platform::RunLoop::main()->perform([this, alive, run = lectureRun_, index = _currentId] {
    // The manager, the lecture run and the file must still be the ones stepped to.
    if (!alive.lock() || run != lectureRun_ || _isDownload || _currentId != index) return;
    downIndex();
  });
}

bool DownloadManager::isCurrentFile(const platform::Notification& notification) const {
  return !_isDownload && _currentURL && textOf(notification, kURLKey) == *_currentURL;
}

std::string DownloadManager::lectureProgress(double fraction, std::uint32_t index,
                                             std::uint32_t count) {
  // The screens' long-standing reading of progress: (p + i + 1) / (n - 1), capped below 1
  // until the last file is complete.
  std::uint32_t divisor = count - 1u;
  double d = divisor == 0 ? std::numeric_limits<double>::infinity()
                          : (fraction + static_cast<double>(index + 1u)) / divisor;
  float progress = static_cast<float>(d);
  if (progress > 1.0f) progress = (fraction != 1.0 || count == 1) ? 0.99f : 1.0f;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", progress);
  return text;
}

void DownloadManager::SIProgress(const platform::Notification& notification) {
  if (!isCurrentFile(notification)) return;
  double fraction = platform::leadingDouble(textOf(notification, kProgressKey));
  post(kChangP, {{kProgressKey, lectureProgress(fraction, _currentId,
                                                static_cast<std::uint32_t>(_arryList.size()))},
                 {kCwIdKey, *_currentCwId}});
}

std::optional<SIBreakpointsDownload::Decryption> DownloadManager::decryptionOf(
    std::size_t index) const {
  const DownloadList::SegmentKey* key = _downLoadList->segmentKey(index);
  if (!key) return std::nullopt;
  auto found = keys_.find(key->keyFileName);
  // Keys are listed before the entries under them, and checked as each is in place.
  if (found == keys_.end()) return std::nullopt;
  return SIBreakpointsDownload::Decryption{found->second, key->iv};
}

bool DownloadManager::takeKey(std::size_t index) {
  const std::string& name = fileNames_[index];
  std::string key = folder().read(name, platform::kAes128BlockBytes).value_or(std::string());
  // The player deciphers with the first 16 bytes of the file and plays nothing with fewer. The
  // first file stored under the key must decipher to what the player reads.
  bool usable = key.size() == platform::kAes128BlockBytes && decipheredFirstFileIsMedia(name, key);
  if (!usable) {
    // Kept, it would be found present and never asked for again.
    folder().remove(name);
    return false;
  }
  keys_[name] = std::move(key);
  return true;
}

namespace {
constexpr std::size_t kKeyCheckBytes = 32 * 1024;
// The files after a first one that gives nothing under a key, and what is read of each.
constexpr int kKeyRechecks = 3;
constexpr std::size_t kKeyRecheckBytes = 8 * 1024;
// The first bytes of a stored file judged on the main thread before more are read.
constexpr std::size_t kPresentJudgedBytes = 16 * 1024;
}  // namespace

bool DownloadManager::decipheredFirstFileIsMedia(const std::string& keyName,
                                                 const std::string& key) const {
  const KeyReading reading = readUnderKey(keyName, key, 0, kKeyCheckBytes);
  if (reading.readable || !reading.first) return true;
  // The first file stored under the key gives nothing: an earlier try may have kept a file the
  // player cannot play (it is judged as a stored entry and fetched again), so a few files after
  // it, a few kilobytes each, may still speak for the key. None does: the key is wrong.
  std::size_t next = *reading.first + 1;
  for (int more = 0; more < kKeyRechecks; ++more) {
    const KeyReading again = readUnderKey(keyName, key, next, kKeyRecheckBytes);
    if (!again.first) return false;
    if (again.readable) return true;
    next = *again.first + 1;
  }
  return false;
}

DownloadManager::KeyReading DownloadManager::readUnderKey(const std::string& keyName,
                                                          const std::string& key, std::size_t from,
                                                          std::size_t limit) const {
  // The files stored under the key are read as the player reads them: from the first, on into
  // the ones after it while no file settled the stream (as its first probe reads on), at most
  // `limit` bytes of them on the main thread: enough to tell a wrong key, whose deciphered bytes
  // are noise, and to read past a part too short to settle the stream. Judged as if they were all
  // there is: more of a stream only adds to what they show.
  std::string joined;
  KeyReading reading;
  bool missing = false;
  for (std::size_t i = from; i < _arryList.size() && joined.size() < limit; ++i) {
    const DownloadList::SegmentKey* segmentKey = _downLoadList->segmentKey(i);
    if (!segmentKey || segmentKey->keyFileName != keyName) continue;
    if (reading.first && (!isStreamEntry(i) || !stream_->format.empty())) break;
    bool whole = false;
    std::optional<std::string> plain = storedBytesOf(
        i, limit - joined.size(), SIBreakpointsDownload::Decryption{key, segmentKey->iv}, whole);
    // Not stored yet: judged deciphered as it arrives.
    if (!plain) {
      missing = true;
      break;
    }
    if (!reading.first) reading.first = i;
    joined += *plain;
    if (!whole || !isStreamEntry(i) || !stream_->format.empty()) break;
  }
  if (!reading.first) return reading;
  const auto place = placeOf(*reading.first) == MediaType::Place::Init ? MediaType::Place::Init
                                                                       : MediaType::Place::Last;
  const auto verdict = MediaType::judgeInStream(joined, !missing, *stream_, place).verdict;
  // A stream cut short where the next file is not stored yet is told as that file arrives.
  reading.readable =
      verdict == MediaType::Verdict::Media || (missing && verdict == MediaType::Verdict::Undecided);
  return reading;
}

MediaType::Place DownloadManager::placeOf(std::size_t index) const {
  if (_downLoadList->isInit(index)) return MediaType::Place::Init;
  return index + 1 < _downLoadList->playlistFileCount() ? MediaType::Place::Followed
                                                        : MediaType::Place::Last;
}

bool DownloadManager::isStreamEntry(std::size_t index) const {
  // The playlist itself goes first; its tags' files (keys, init segments) stand before the
  // entries.
  return index > 0 && index < _downLoadList->playlistFileCount() && !_downLoadList->isKey(index) &&
         !_downLoadList->isInit(index);
}

std::optional<std::string> DownloadManager::readPlayedBytes(
    const LectureFolder& folder, const std::string& name, std::size_t limit,
    const std::optional<SIBreakpointsDownload::Decryption>& decryption, bool& whole) {
  std::optional<std::string> bytes = folder.read(name, limit, &whole);
  if (!bytes || !decryption) return bytes;
  return whole ? platform::aes128CbcDecryptWhole(decryption->key, decryption->iv, *bytes)
               : platform::aes128CbcDecrypt(decryption->key, decryption->iv, *bytes);
}

std::optional<std::string> DownloadManager::storedBytesOf(
    std::size_t index, std::size_t limit,
    const std::optional<SIBreakpointsDownload::Decryption>& decryption, bool& whole) const {
  return readPlayedBytes(folder(), fileNames_[index], limit, decryption, whole);
}

std::string DownloadManager::playedBytesOf(std::size_t index, std::size_t limit,
                                           bool& whole) const {
  return storedBytesOf(index, limit, decryptionOf(index), whole).value_or(std::string());
}

std::string DownloadManager::playedEndOf(std::size_t index, std::size_t limit) const {
  const auto decryption = decryptionOf(index);
  constexpr std::size_t kBlock = platform::kAes128BlockBytes;
  std::uint64_t offset = 0;
  auto bytes =
      folder().readEnd(fileNames_[index], decryption ? limit + 2 * kBlock : limit, &offset);
  if (!bytes || !decryption) return bytes.value_or(std::string());
  // Deciphered from a block's start, the block before it its IV; a file cut mid-block is no
  // end the player reads.
  const std::size_t skip = static_cast<std::size_t>((kBlock - offset % kBlock) % kBlock);
  if (bytes->size() < skip || (bytes->size() - skip) % kBlock != 0) return {};
  std::string_view cipher = std::string_view(*bytes).substr(skip);
  std::string_view iv = decryption->iv;
  if (offset + skip > 0) {
    if (cipher.size() < kBlock) return {};
    iv = cipher.substr(0, kBlock);
    cipher.remove_prefix(kBlock);
  }
  return platform::aes128CbcDecryptWhole(decryption->key, iv, cipher);
}

void DownloadManager::carryEndOfEntryBefore(std::size_t index) {
  using platform::ElementaryFrames;
  if (stream_->format.empty() || !ElementaryFrames::isFramed(stream_->format) ||
      !isStreamEntry(index))
    return;
  std::size_t before = index - 1;
  while (before > 0 && !isStreamEntry(before)) --before;
  stream_->carry = isStreamEntry(before)
                       ? playedEndOf(before, ElementaryFrames::mostFrameBytes(stream_->format))
                       : std::string();
}

MediaType::Verdict DownloadManager::judgePresentEntry(std::size_t index) {
  // Every entry an earlier try or release stored is read before the lecture counts as
  // downloaded: before the stream settled, as the player's first probe reads on across files;
  // after, by the demuxer it settled, its head being enough.
  if (!isStreamEntry(index)) return MediaType::Verdict::Media;
  // A few of the player's probes here, as an arriving file's are judged where it arrives; more
  // on a worker, only when those cannot tell.
  const std::size_t room = platform::MediaProbe::kMaxProbeBytes - stream_->pending.size();
  bool whole = false;
  std::string bytes = playedBytesOf(index, std::min(kPresentJudgedBytes, room), whole);
  if (isStoredCut(index, bytes)) return MediaType::Verdict::NotMedia;
  // With the pending bytes before them they may ask for larger probes than belong here.
  if (MediaType::judgedBytes(bytes.size(), whole, *stream_, placeOf(index)) > kPresentJudgedBytes)
    return MediaType::Verdict::Undecided;
  auto judgement = MediaType::judgeInStream(bytes, whole, *stream_, placeOf(index));
  if (judgement.verdict == MediaType::Verdict::Undecided && room <= kPresentJudgedBytes)
    judgement.verdict = MediaType::Verdict::NotMedia;
  if (judgement.verdict != MediaType::Verdict::Undecided)
    takePresentJudgement(index, judgement, std::move(bytes));
  return judgement.verdict;
}

bool DownloadManager::isStoredCut(std::size_t index, std::string_view head) const {
  std::uint64_t size = 0;
  if (!folder().isFile(fileNames_[index], &size)) return false;
  // As an arriving answer is judged cut: the player reads whole packets and deciphers whole
  // blocks, and the rest of a file cut short is lost to it.
  if (decryptionOf(index)) return size % platform::kAes128BlockBytes != 0;
  return MediaType::startsAsTransportStream(head) &&
         size % MediaType::transportPacketBytes(head) != 0;
}

void DownloadManager::takePresentJudgement(std::size_t index, const MediaType::Judgement& judgement,
                                           std::string bytes) {
  if (judgement.verdict == MediaType::Verdict::Media) {
    MediaType::settle(*stream_, judgement);
    pendingFiles_.clear();
  } else if (judgement.verdict == MediaType::Verdict::Pending) {
    MediaType::addPending(*stream_, bytes);
    pendingFiles_.push_back(index);
  }
}

void DownloadManager::judgePresentEntryElsewhere(std::size_t index) {
  const std::size_t room = platform::MediaProbe::kMaxProbeBytes - stream_->pending.size();
  std::weak_ptr<bool> alive = alive_;
  platform::dispatch::Queue::global()->async(
      [this, alive, run = lectureRun_, index, room, folder = _downLoadList->folder(),
       name = fileNames_[index], decryption = decryptionOf(index), stream = *stream_,
       place = placeOf(index)] {
        bool whole = false;
        std::string bytes =
            readPlayedBytes(*folder, name, room, decryption, whole).value_or(std::string());
        auto judgement = MediaType::judgeInStream(bytes, whole, stream, place);
        // The player reads no more than its largest probe.
        if (judgement.verdict == MediaType::Verdict::Undecided)
          judgement.verdict = MediaType::Verdict::NotMedia;
        platform::RunLoop::main()->perform(
            [this, alive, run, index, judgement, bytes = std::move(bytes)]() mutable {
              // The manager, the lecture run and the file must still be the ones judged.
              if (!alive.lock() || run != lectureRun_ || _isDownload || _currentId != index) return;
              takePresentJudgement(index, judgement, std::move(bytes));
              presentEntryJudged(judgement.verdict != MediaType::Verdict::NotMedia);
            });
      });
}

void DownloadManager::presentEntryJudged(bool readable) {
  if (readable) {
    takeFile();
    return;
  }
  // Stored by an earlier try or release, and not what the player reads: fetched afresh, and
  // judged as it arrives.
  if (int failed = folder().remove(fileNames_[_currentId])) {
    auto error = platform::Error::posix(
        failed, "cannot remove the stored file " + folder().pathOf(fileNames_[_currentId]));
    endCurrent(kCellNetworkError,
               platform::Value::object(std::make_shared<platform::Error>(error)));
    return;
  }
  downIndex();
}

void DownloadManager::keepPending(std::size_t index) {
  if (!isStreamEntry(index)) return;
  if (!stream_->format.empty()) {
    pendingFiles_.clear();
    return;
  }
  // In place, and the stream still unsettled: the player's first probe reads it before the next
  // file's bytes.
  bool whole = false;
  MediaType::addPending(
      *stream_,
      playedBytesOf(index, platform::MediaProbe::kMaxProbeBytes - stream_->pending.size(), whole));
  pendingFiles_.push_back(index);
}

std::optional<std::size_t> DownloadManager::unplayableName() {
  if (stream_->format.empty()) return std::nullopt;
  for (; namesChecked_ <= _currentId; ++namesChecked_) {
    const std::size_t index = namesChecked_;
    if (isStreamEntry(index) &&
        !MediaType::fitsSegmentName(stream_->format, _arryList[index], fileNames_[index]))
      return index;
  }
  return std::nullopt;
}

void DownloadManager::dropPendingFiles() {
  // Read as one stream with the file refused, they gave the player nothing either: the next try
  // asks for them afresh instead of finding them present.
  for (std::size_t index : pendingFiles_) folder().remove(fileNames_[index]);
  pendingFiles_.clear();
}

void DownloadManager::takeInit(std::size_t index) {
  std::string init =
      folder().read(fileNames_[index], platform::MediaProbe::kMaxProbeBytes).value_or("");
  if (auto decryption = decryptionOf(index))
    init = platform::aes128CbcDecryptWhole(decryption->key, decryption->iv, init);
  // The entries after it are read after it, by the demuxer it settled (an init in place from an
  // earlier try settles it here).
  if (stream_->format.empty()) {
    auto judged = MediaType::judge(init, true, {}, true);
    stream_->format = judged.format;
  }
  stream_->init = std::move(init);
}

void DownloadManager::dropKeyOf(std::size_t index) {
  const DownloadList::SegmentKey* key = _downLoadList->segmentKey(index);
  if (!key) return;
  // A file under the key that is no stream deciphered may be so through the key: the next try
  // asks for both again.
  folder().remove(key->keyFileName);
}

void DownloadManager::SIComplete(const platform::Notification& notification) {
  if (!isCurrentFile(notification)) return;
  keepPending(_currentId);
  takeFile();
}

void DownloadManager::takeFile() {
  if (_downLoadList->isKey(_currentId) && !takeKey(_currentId)) {
    auto error = platform::urlError(platform::kURLErrorBadServerResponse, *_currentURL);
    error.userInfo()[platform::kLocalizedFailureReasonKey] =
        "the key " + fileNames_[_currentId] +
        " is not 16 bytes that decipher the first file under it to what the player reads";
    endCurrent(kCellNetworkError,
               platform::Value::object(std::make_shared<platform::Error>(error)));
    return;
  }
  if (_downLoadList->isInit(_currentId)) takeInit(_currentId);
  if (auto refused = unplayableName()) {
    // Stored, it would be a copy the player never opens, online or offline.
    auto error = platform::urlError(platform::kURLErrorBadServerResponse, _arryList[*refused]);
    error.userInfo()[platform::kLocalizedFailureReasonKey] =
        "the player opens no " + stream_->format + " segment named " + _arryList[*refused];
    endCurrent(kCellNetworkError,
               platform::Value::object(std::make_shared<platform::Error>(error)));
    return;
  }
  if (_currentId + 1 >= _arryList.size()) {
    endCurrent(kCellFinish);
    return;
  }
  ++_currentId;
  downIndex();
}

void DownloadManager::SIDone(const platform::Notification& notification) {
  if (!isCurrentFile(notification)) return;
  // Present from an earlier try or release. While no file settled the stream it is judged as
  // the player reads it after the files before it.
  auto verdict = judgePresentEntry(_currentId);
  if (verdict == MediaType::Verdict::Undecided) {
    judgePresentEntryElsewhere(_currentId);
    return;
  }
  presentEntryJudged(verdict != MediaType::Verdict::NotMedia);
}

void DownloadManager::SIError(const platform::Notification& notification) {
  if (_isDownload || !_currentCwId) return;
  std::string url = textOf(notification, kURLKey);
  bool playlistError = _arryList.empty() && url == *_currentCwId;
  if (!playlistError && !isCurrentFile(notification)) return;
  // Whatever the error, this lecture cannot go on; what is already in its folder stays. The
  // error goes along, so the screens can tell a full disk from a network failure.
  const platform::Value* error = platform::find(notification.userInfo, kErrorKey);
  auto failure = error ? error->object<platform::Error>() : nullptr;
  if (!playlistError && failure && failure->code() == platform::kURLErrorBadServerResponse) {
    dropKeyOf(_currentId);
    dropPendingFiles();
  }
  endCurrent(kCellNetworkError, error ? *error : platform::Value());
}

void DownloadManager::endCurrent(const char* notification, const platform::Value& error) {
  std::string key = *_currentCwId;
  platform::Dictionary info{{kCwIdKey, key}};
  if (!error.isNull()) info[kErrorKey] = error;
  if (std::string_view(notification) == kCellNetworkError) {
    failures_[key] = error;
  } else {
    failures_.erase(key);
  }
  post(notification, std::move(info));
  auto found = _isDownloading.find(key);
  if (found != _isDownloading.end()) {
    _finishedDownlad[key] = found->second;
    dequeue(key);
  }
  continueNextDownlad();
}

void DownloadManager::SIChangeNetwork(const platform::Notification& notification) {
  if (platform::leadingInteger(textOf(notification, kTypeKey)) != 1 || _isDownload) return;
  _isError = true;
  auto queued = std::move(_isDownloading);
  _isDownloading.clear();
  queueOrder_.clear();
  for (const auto& [key, lecture] : queued) {
    failures_[key] = platform::Value();
    post(kCellNetworkError, {{kCwIdKey, key}});
  }
  // Idle means no current lecture: a key left behind would keep showing the failed lecture as
  // the one downloading, and a tap on it would pause nothing instead of queueing it again.
  _isDownload = true;
  _currentCwId.reset();
  _currentURL.reset();
  _downLoadList.reset();
}

void DownloadManager::continueNextDownlad() {
  if (!queueOrder_.empty()) {
    startDownload(queueOrder_.front());
    return;
  }
  _isDownload = true;
  _currentCwId.reset();
  _currentURL.reset();
  _downLoadList.reset();
}

void DownloadManager::dequeue(const std::string& cwId) {
  _isDownloading.erase(cwId);
  std::erase(queueOrder_, cwId);
}

void DownloadManager::pauseDownload(const std::string& cwId) {
  platform::assertMainThread("DownloadManager::pauseDownload");
  auto found = _isDownloading.find(cwId);
  if (found != _isDownloading.end()) _pauseDic[cwId] = found->second;
  dequeue(cwId);
  if (_isDownload || _currentCwId != cwId) return;
  pauseCurrentDownload();
  continueNextDownlad();
}

void DownloadManager::pauseCurrentDownload() {
  // The partial file of the cancelled transfer stays for a later resume.
  if (_currentURL) _siDownloadManager->cancelDownloadFileTaskInQueue(*_currentURL);
  _downLoadList.reset();
}

void DownloadManager::resumeDownload(const std::string& cwId) {
  platform::assertMainThread("DownloadManager::resumeDownload");
  auto paused = _pauseDic.find(cwId);
  auto queued = _isDownloading.find(cwId);
  if (paused == _pauseDic.end() && queued == _isDownloading.end()) return;
  std::shared_ptr<CourseWare> lecture = paused != _pauseDic.end() ? paused->second : queued->second;
  if (paused != _pauseDic.end()) _pauseDic.erase(paused);
  failures_.erase(cwId);
  if (queued == _isDownloading.end()) {
    _isDownloading[cwId] = lecture;
    queueOrder_.push_back(cwId);
  }
  if (_isDownloading.size() != 1) return;
  _isDownload = false;
  startDownload(cwId);
}

void DownloadManager::removeDownloadTask(const std::string& cwId) {
  platform::assertMainThread("DownloadManager::removeDownloadTask");
  dequeue(cwId);
  _pauseDic.erase(cwId);
  failures_.erase(cwId);
}

void DownloadManager::cancleAllDownload() {
  platform::assertMainThread("DownloadManager::cancleAllDownload");
  if (_currentURL) _siDownloadManager->cancelDownloadFileTaskInQueue(*_currentURL);
  _siDownloadManager->cancelAllDonloads();
}

void DownloadManager::pauseAllDownload() {
  platform::assertMainThread("DownloadManager::pauseAllDownload");
  for (const auto& key : queueOrder_) _pauseDic[key] = _isDownloading[key];
  _isDownloading.clear();
  queueOrder_.clear();
  cancleAllDownload();
  _isDownload = true;
  _currentCwId.reset();
  _currentURL.reset();
  _downLoadList.reset();
}

void DownloadManager::reachableViaWWANDown() {
  platform::assertMainThread("DownloadManager::reachableViaWWANDown");
  if (!_currentCwId) return;
  auto found = _isDownloading.find(*_currentCwId);
  if (found == _isDownloading.end()) return;
  addDownlodTask(found->second, *_currentCwId);
}
