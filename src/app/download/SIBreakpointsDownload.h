#pragma once
// SIBreakpointsDownload: the request operation of one resumable file transfer. Received bytes
// go to a partial file, never to memory. A transfer that finds a partial file asks for the rest
// with "Range: bytes=<size>-" and appends only when the server answers exactly that rest
// (206 with a Content-Range starting at the partial size); a server that answers the whole file
// (200) starts the partial file again from its first byte.
//
// Promises, beyond those of HttpOperation:
// - Only the bodies of 2xx answers are written; an error answer never reaches the partial file.
// - A 206 completes only when its Content-Range reaches the end of the file and every byte of the
//   range arrived. One that stops short fails with kURLErrorNetworkConnectionLost and keeps the
//   partial file; `recovery()` is then `Continue` when the file grew, so the caller can ask for
//   the rest.
// - A 206 whose range does not continue the partial file, or that sends more than its range,
//   discards the partial file and fails with kURLErrorBadServerResponse (`recovery()` is then
//   `Restart`: try afresh).
// - 416 (the range lies beyond the file) fails with 416. When its Content-Range gives the partial
//   file's very size, the partial file is the whole file (a transfer stopped between its last
//   byte and the move): it is kept and `recovery()` is `Complete`. Otherwise it is deleted.
// - The validator of the answer a partial file was started from (its strong ETag, else its
//   Last-Modified, else its weak ETag) is kept beside it; a resume sends a strong ETag or a date
//   as "If-Range", so a file the server has re-published since comes back whole (200) and
//   starts the partial file again instead of continuing old bytes with new ones. Since a server
//   may ignore "If-Range", a 206 must also carry the same validator (a date the same date, an
//   ETag the same tag, weakly compared); one that does not is treated like a range that does
//   not continue the file.
// - A kept validator file that does not hold one validator line (a bare CR, a NUL, a cut) is
//   no validator: the partial file and it are removed and the file is fetched from its start.
// - Transfers ask for the file as stored ("Accept-Encoding: identity"), since a range counts
//   stored bytes. An answer in a content coding anyway (gzip, deflate) is never resumed: no
//   validator is kept for it, a cut or cancelled one leaves no partial file, and a coded 206 is
//   treated like a range that does not continue the file.
// - A transfer that expects media (`setExpectsMedia`: a segment or playlist of a lecture's
//   playlist) fails with kURLErrorBadServerResponse on a 2xx answer whose type surely names a
//   page, and on one whose first bytes are no stream a player reads, whatever its label
//   (`MediaType`): a portal's page is never stored as a segment. The first bytes of the file
//   are held back until judged (a continued file's are read back from the partial file), so
//   nothing of such an answer reaches the partial file; an answer cut or cancelled before they
//   could be judged keeps them there for the next one to continue. At most the first
//   `kJudgedInPlaceBytes` of an answer are judged on the main thread; the player's larger probes
//   run on a worker, the bytes that arrive meanwhile are held back, and an answer that ends
//   before its verdict is finished (or refused) once the verdict is in. An answer of no bytes at
//   all, or a transport stream whose file ends mid-packet (in its own packet size, 188 or 204
//   bytes; a ciphered file mid-block), whatever length the server announced, is cut: it fails
//   with kURLErrorNetworkConnectionLost, leaves no partial file and `recovery()` is `Restart`.
//   On the file's last try (`setLastTry`) a plain stream ending mid-packet is judged as the
//   player reads it instead: its whole packets; a ciphered file ending mid-block fails with
//   kURLErrorBadServerResponse, since the player cannot decipher what the server has.
// - A write that fails fails the transfer with the platform's POSIX error for it (ENOSPC when
//   the disk is full) and removes the partial file: its end is uncertain, and on a full disk
//   it would hold the space later files need.
// - The file is closed before completion and error handlers run.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/ContentRange.h"
#include "download/LectureFolder.h"
#include "download/MediaType.h"
#include "httpengine/HttpOperation.h"
#include "platform/foundation/Mutex.h"

class SIBreakpointsDownload : public HttpOperation {
 public:
  using FileProgressHandler = std::function<void(double fraction)>;
  // What a failed transfer leaves for the next one of the same file.
  enum class Recovery {
    None,      // nothing special: the partial file (if any) is continued by a later add
    Restart,   // the partial file was discarded: fetch the file from its first byte
    Continue,  // the answer stopped short but the partial file grew: ask for the rest
    Complete,  // the partial file holds the whole file: move it into place
  };

  // A transfer of `urlString` into the partial file `tempFilePath`, for the target `fileName`
  // in `folder` (looked at and removed beneath the folder's descriptor only). With
  // `rewriteFile`, an existing partial file is deleted, or else an existing target. Null when
  // the target is present (a regular file: a link is none; nothing to fetch) or when no URL can
  // be formed from the text.
  static std::shared_ptr<SIBreakpointsDownload> operationWithURLString(
      const std::string& urlString, const std::optional<platform::Dictionary>& params,
      const std::string& httpMethod, const std::string& tempFilePath,
      const std::shared_ptr<const LectureFolder>& folder, const std::string& fileName,
      bool rewriteFile);

  // Made only through `operationWithURLString` (the pass key is the engine's).
  using HttpOperation::HttpOperation;
  ~SIBreakpointsDownload() override;

  // Where the validator of the partial file `tempFilePath` is kept.
  static std::string validatorPathFor(const std::string& tempFilePath);
  // Removes a partial file and its validator.
  static void removePartialFile(const std::string& tempFilePath);

  const std::string& tempFilePath() const { return tempFilePath_; }
  // Removes the validator kept beside the partial file, if this transfer read or wrote one: the
  // file is in place and no longer resumed. Main thread only.
  void removeKeptValidator();
  // Whether only media types are taken; set before the transfer is queued.
  void setExpectsMedia(bool expectsMedia);
  // A media file ciphered with AES-128 in CBC mode: it is judged on its first bytes deciphered,
  // and is whole only in whole cipher blocks. Set before the transfer is queued.
  struct Decryption {
    std::string key;  // 16 bytes
    std::string iv;   // 16 bytes
  };
  void setDecryption(std::optional<Decryption> decryption);
  const std::optional<Decryption>& decryption() const { return decryption_; }
  // The lecture's stream: the first media file judged settles its format, and later ones are
  // judged as the player's playlist reader reads them, by that format after `stream->init`.
  // While none settled it, a file is judged after the stream's pending bytes, and one that ends
  // with the player's first probe undecided while more follow (`place` Followed) is stored
  // without settling it (see MediaType::judgeInStream); the caller keeps its bytes as pending
  // once it is in place. `place` Init: the file is an init segment
  // (judged by the streams it opens). Set before the transfer is queued.
  void setLectureStream(std::shared_ptr<MediaType::Stream> stream, MediaType::Place place);
  const std::shared_ptr<MediaType::Stream>& lectureStream() const { return stream_; }
  MediaType::Place place() const { return place_; }
  // The file's last try: a transport stream that ends mid-packet is taken as the player reads
  // it instead of being asked for again. Set before the transfer is queued.
  void setLastTry(bool lastTry);
  bool expectsMedia() const { return expectsMedia_; }
  // The target's folder, name and path (the path for messages only).
  const std::shared_ptr<const LectureFolder>& folder() const { return folder_; }
  const std::string& fileName() const { return fileName_; }
  std::string downloadFilePath() const { return folder_->pathOf(fileName_); }
  // The fraction of the file present after each chunk, counting the resumed bytes; called on the
  // main thread while the file's size is known.
  void onFileProgressChanged(FileProgressHandler handler) EXCLUDES(fileMutex_);
  // After a failure: how the next transfer of the file may take it up.
  Recovery recovery() const EXCLUDES(fileMutex_);

  void connectionDidReceiveResponse(platform::URLConnection& connection,
                                    const platform::URLResponse& response) override
      EXCLUDES(fileMutex_);
  void connectionDidReceiveData(platform::URLConnection& connection,
                                const platform::Bytes& data) override EXCLUDES(fileMutex_);
  void connectionDidFinishLoading(platform::URLConnection& connection) override
      EXCLUDES(fileMutex_);
  void connectionDidFailWithError(platform::URLConnection& connection,
                                  const platform::Error& error) override EXCLUDES(fileMutex_);
  void cancel() override EXCLUDES(fileMutex_);

 protected:
  Ptr newInstance() const override { return makeEmpty<SIBreakpointsDownload>(); }
  // The body goes to the partial file, never to memory.
  bool keepsBodyInMemory() const override { return false; }

 private:
  // Opens the partial file for the answer to come: continued for a 206 that continues it,
  // written from its start for any other success; error answers are not written at all.
  void openFileFor(const platform::URLResponse& response, platform::URLConnection& connection)
      EXCLUDES(fileMutex_);
  // Whether a finished 206 delivered its whole range up to the end of the file; when it did
  // not, says how the file can be taken up again.
  bool rangeIsComplete(Recovery& recovery) REQUIRES(fileMutex_);
  // Whether a 206 belongs to the version the partial file was started from.
  bool isSameVersion(const platform::URLResponse& response) const;
  // Keeps the validator of the answer that starts the partial file afresh.
  void keepValidatorOf(const platform::URLResponse& response);
  // How a media file's answer ended.
  enum class Ending { Whole, NotMedia, Cut, Judging };
  // Adds `bytes` to the first bytes held back until they are judged; once media, `bytes`
  // becomes all that is to be written. Undecided while a worker judges them.
  MediaType::Verdict judgeHead(std::string_view& bytes, bool whole) REQUIRES(fileMutex_);
  // A verdict a worker gave on the first `size` held bytes; `kept`: on a continued partial
  // file's own beginning, taken as a whole.
  struct JudgedHead {
    std::size_t size;
    bool kept;
    MediaType::Judgement judgement;
  };
  // The verdict a worker left, as it bears on the held bytes now; Undecided when none.
  MediaType::Verdict takeVerdictOnHead() REQUIRES(fileMutex_);
  // Judges the held bytes: their first few kilobytes here, more on a worker (Undecided then).
  MediaType::Verdict judgeHeadNow(bool whole) REQUIRES(fileMutex_);
  void judgeElsewhere(bool whole, bool kept) REQUIRES(fileMutex_);
  // On the main thread: keeps a worker's verdict and runs the step that waited for it.
  void takeVerdict(JudgedHead verdict) EXCLUDES(fileMutex_);
  // The file's first bytes judged as the player reads them (deciphered when ciphered).
  MediaType::Judgement judge(std::string_view head, bool whole,
                             const MediaType::Stream& stream) const;
  // How many of the held bytes are judged on the main thread: the stream's pending bytes are
  // judged with them.
  std::size_t judgedInPlaceBytes() const;
  // Whether a continued partial file's own beginning could begin a stream (deciphered when
  // ciphered).
  bool keptBeginningIsStream(std::string_view head) const;
  // What the lecture's first file settled so far (main thread).
  MediaType::Stream settledStream() const;
  void setJudged(std::string_view head) REQUIRES(fileMutex_);
  // Judges what is held back at the end of the answer and writes it when it is media; a file
  // that `complete`d its answer is checked for whole packets (or cipher blocks).
  Ending endOfMedia(bool complete, int& writeError) REQUIRES(fileMutex_);
  // Whether a transport stream (or a ciphered file) of `size` bytes ends mid-packet (mid-block).
  bool isCut(std::uint64_t size, std::size_t packetBytes) const;
  // Writes the bytes held back for judging to the partial file, as they are.
  void keepHeldBytes() REQUIRES(fileMutex_);
  // Writes to the open partial file; 0 or the errno of the failed write.
  int writeToFile(std::string_view bytes) REQUIRES(fileMutex_);
  // The answer is not media, or is cut where nothing showed its length: the transfer fails.
  void refuseNonMedia(platform::URLConnection& connection) EXCLUDES(fileMutex_);
  void failCut(platform::URLConnection& connection) EXCLUDES(fileMutex_);
  void fail(platform::URLConnection& connection, const platform::Error& error) EXCLUDES(fileMutex_);
  // A write failed with `errnoValue`: the partial file goes and the transfer fails.
  void failWriting(platform::URLConnection& connection, int errnoValue) EXCLUDES(fileMutex_);
  bool isFailed() const EXCLUDES(fileMutex_);
  void setRecovery(Recovery recovery) EXCLUDES(fileMutex_);
  // Removes the partial file of a coded answer, which can never be resumed.
  void dropCodedPartialFile() EXCLUDES(fileMutex_);
  // 0, or the errno of a flush or close that failed, this time or when the file was closed
  // before (a cancel from another thread may close it under the finishing delivery, whose
  // buffered bytes must not then be lost unsaid).
  int closeFile() EXCLUDES(fileMutex_);

  // Set before start, read-only after.
  std::string tempFilePath_;
  std::shared_ptr<const LectureFolder> folder_;
  std::string fileName_;
  std::uint64_t requestedStart_ = 0;      // the partial size asked for with "Range", 0 for none
  std::optional<std::string> validator_;  // sent as "If-Range" with the range
  std::string validatorPath_;             // validatorPathFor(tempFilePath_)
  bool expectsMedia_ = false;
  std::optional<Decryption> decryption_;
  // Shared by the lecture's files; changed on the main thread only.
  std::shared_ptr<MediaType::Stream> stream_;
  MediaType::Place place_ = MediaType::Place::Last;
  bool lastTry_ = false;

  // Changed after start, on the main thread (where the connection delivers and the downloader
  // finishes). Whether a validator read at the start, or written for the answer, lies beside the
  // partial file; only that one needs removing once the file is in place.
  std::atomic<bool> validatorOnDisk_ = false;
  // The partial file's write buffer: a whole segment, so it goes to the disk in one write.
  static constexpr std::size_t kWriteBufferBytes = 64 * 1024;
  std::unique_ptr<char[]> writeBuffer_;  // made on the main thread before file_ opens; outlives it

  // Guarded by fileMutex_ (the connection delivers on the main thread; a cancel may come from
  // any thread).
  mutable platform::Mutex fileMutex_;
  std::FILE* file_ GUARDED_BY(fileMutex_) = nullptr;
  int closeError_ GUARDED_BY(fileMutex_) = 0;          // of the last close that failed
  std::uint64_t offset_ GUARDED_BY(fileMutex_) = 0;    // bytes of the file before this answer
  std::uint64_t written_ GUARDED_BY(fileMutex_) = 0;   // bytes of this answer written
  std::int64_t expected_ GUARDED_BY(fileMutex_) = -1;  // this answer's length, -1 when unknown
  std::optional<ContentRange> range_ GUARDED_BY(fileMutex_);  // the part a 206 promised
  bool failed_ GUARDED_BY(fileMutex_) = false;
  bool coded_ GUARDED_BY(fileMutex_) = false;  // this answer's body comes content-coded
  Recovery recovery_ GUARDED_BY(fileMutex_) = Recovery::None;
  FileProgressHandler progress_ GUARDED_BY(fileMutex_);
  // A media file's first bytes, held back until they show what the file is.
  bool judged_ GUARDED_BY(fileMutex_) = true;
  std::string head_ GUARDED_BY(fileMutex_);
  // The held bytes' size at which they are judged next.
  std::size_t judgeAt_ GUARDED_BY(fileMutex_) = 0;
  std::size_t headInFile_ GUARDED_BY(fileMutex_) = 0;  // bytes of head_ in the partial already
  bool transportStream_ GUARDED_BY(fileMutex_) = false;
  std::size_t packetBytes_ GUARDED_BY(fileMutex_) = MediaType::kTransportPacketBytes;
  MediaType::Judgement judgement_ GUARDED_BY(fileMutex_);  // the verdict last given
  // The bytes judged on the main thread at most, a stream's pending bytes included: a few of
  // the player's probes, well under a millisecond each.
  static constexpr std::size_t kJudgedInPlaceBytes = 16 * 1024;
  bool judgedInPlace_ GUARDED_BY(fileMutex_) = false;  // the first kJudgedInPlaceBytes, undecided
  bool judging_ GUARDED_BY(fileMutex_) = false;        // a worker judges the held bytes
  std::optional<JudgedHead> verdictOnHead_ GUARDED_BY(fileMutex_);
  bool answerEnded_ GUARDED_BY(fileMutex_) = false;  // its end waits for the verdict
  std::weak_ptr<platform::URLConnection> connection_ GUARDED_BY(fileMutex_);
};
