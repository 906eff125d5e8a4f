#pragma once
// DownloadManager: the lecture download queue. It downloads one lecture at a time: for the
// current lecture it has a DownloadList build the file list, hands the files one after the other
// to the file downloader, follows the downloader's notifications and reports to the screens
// (object absent):
//   "STARTDOWN"           a lecture becomes current
//   "changP"              {"progress": "%.3f" of the lecture, "cwId"} after each progress notice
//   "cell_finish"         {"cwId"}: the lecture's last file is in place (or was present)
//   "cell_network_error"  {"cwId", "error" when known}: the lecture failed (any error of its
//                         playlist or a file), or, on losing the network while busy, once per
//                         queued lecture
// A lecture that ends (finished, failed or paused) makes the next queued lecture start at once.
//
// Notices are matched to the work in hand: a file list counts only when it is the current
// lecture's, and progress, completion and error notices only when they name the current file
// (or, for a playlist error, the current lecture). Nothing of the queue is stored.
//
// Lecture folders are "<downloadToPath>/<download key>"; each file goes to the name its list
// gave it. The folder must lie below the application's home folder and is made with no link
// followed (see DownloadList): a path elsewhere, or a link on the way, fails the lecture. Its
// files are then created, read, renamed into place and removed beneath the descriptor held from
// that check (LectureFolder), never by a path again. A key the
// playlist names is read once it is in place as the player reads it (its first 16 bytes), and the
// files ciphered with it (entries, an init segment) are handed to the downloader with it, to be
// judged deciphered. A key the player cannot use (fewer than 16 bytes, or 16 that do not decipher a
// file already stored under it) fails the lecture, and a file under a key refused as no stream
// fails it too; either way the key file is removed, so the next try asks for it afresh instead of
// finding it present. Until a file settles the lecture's stream, each entry is judged after the
// ones before it, as the player's first probe reads on across them: entries already stored are
// judged too (one the player reads nothing of is fetched afresh), and a stream refused takes the
// entries it kept pending with it (so does one whose settling bytes give the player no packet
// of a pending entry: an error body answered for the first segment). Once the stream is settled,
// each entry's name must be one the player's reader opens a segment of its format by, where the
// lecture names it and in the stored copy; one it refuses fails the lecture as a bad answer
// naming the segment. Main thread only (checked in debug builds).
//
// The screens are the callers: the course detail screen queues lectures, the download list
// screen pauses, resumes, retries, removes and reads the sets, the settings screen calls
// `pauseAllDownload` at logout and the application delegate reads `downingCount`. Kept from the
// design with no caller yet: `allDownloaded`, `reachableViaWWANDown`, `isError`, `autoStart`,
// `currentURL`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/DownloadList.h"
#include "download/MediaType.h"
#include "download/SIDownloadManager.h"
#include "model/CourseWare.h"
#include "platform/foundation/NotificationCenter.h"

class DownloadManager {
 public:
  using Lectures = std::map<std::string, std::shared_ptr<CourseWare>>;

  DownloadManager();
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Queues the lecture (starting it at once when idle); a queued key is resumed instead.
  void addDownlodTask(const std::shared_ptr<CourseWare>& cw, const std::string& cwId);
  // Moves a queued lecture to the paused set; pausing the current one cancels its file and
  // starts the next lecture.
  void pauseDownload(const std::string& cwId);
  // Moves a paused lecture back to the end of the queue; it starts when it is the only one.
  void resumeDownload(const std::string& cwId);
  // Drops the key from the queue and the paused set; a running file is not cancelled.
  void removeDownloadTask(const std::string& cwId);
  // Cancels the current file and every transfer of the downloader; the queue stays as it is.
  void cancleAllDownload();
  // Logout: every queued lecture moves to the paused set, every transfer is cancelled and the
  // manager becomes idle, so later downloads start again.
  void pauseAllDownload();
  // Queues the current lecture again.
  void reachableViaWWANDown();

  const std::string& downloadToPath() const { return _downloadToPath; }
  void setDownloadToPath(std::string path);
  std::size_t downingCount() const { return _isDownloading.size(); }
  const std::optional<std::string>& currentCwId() const { return _currentCwId; }
  const std::optional<std::string>& currentURL() const { return _currentURL; }
  const Lectures& isDownloading() const { return _isDownloading; }
  const Lectures& pauseDic() const { return _pauseDic; }
  const Lectures& allDownloaded() const { return _finishedDownlad; }
  // The lectures whose last run failed, each with its error (null when none was given), until
  // they are queued again, finish or are removed: a list that was not on screen when the
  // failure was told shows it when it opens. Kept in memory, so a full device cannot lose it.
  const platform::Dictionary& failures() const { return failures_; }
  // True while no lecture is current.
  bool isDownload() const { return _isDownload; }
  bool isError() const { return _isError; }
  bool autoStart() const { return _autoStart; }
  void setAutoStart(bool value) { _autoStart = value; }
  const std::vector<std::string>& arryList() const { return _arryList; }
  // The stored name of each file of `arryList`, in the same order.
  const std::vector<std::string>& fileNames() const { return fileNames_; }
  std::uint32_t currentId() const { return _currentId; }

  // The lecture progress text for file `index` of `count` at file fraction `fraction`.
  static std::string lectureProgress(double fraction, std::uint32_t index, std::uint32_t count);

 private:
  void startDownload(const std::string& cwId);
  void downIndex();
  // Goes on with the current file in the next turn of the main loop, for the same lecture run.
  void downIndexSoon();
  void continueNextDownlad();
  void pauseCurrentDownload();
  // The current lecture ended by finishing or failing (with `error`, when known): leaves the
  // queue, next one starts.
  void endCurrent(const char* notification, const platform::Value& error = {});
  void dequeue(const std::string& cwId);
  bool isCurrentFile(const platform::Notification& notification) const;
  // The key and IV file `index` of the current lecture is ciphered with, if it is.
  std::optional<SIBreakpointsDownload::Decryption> decryptionOf(std::size_t index) const;
  // Reads the key stored as file `index`; false (and the file removed) when it is not a key the
  // player can use: fewer than 16 bytes, or 16 that do not decipher the files stored under it
  // to a stream (read from the first, as far as they leave the player's first probe undecided;
  // when the first gives nothing, one of the next few stored may still speak for the key).
  bool takeKey(std::size_t index);
  bool decipheredFirstFileIsMedia(const std::string& keyName, const std::string& key) const;
  // How the files stored under a key read deciphered with it, from the first at or after
  // `from`: `first` absent when none is stored there.
  struct KeyReading {
    std::optional<std::size_t> first;
    bool readable = false;
  };
  KeyReading readUnderKey(const std::string& keyName, const std::string& key, std::size_t from,
                          std::size_t limit) const;
  // Keeps the init segment stored as file `index` (deciphered) for judging the entries after it.
  void takeInit(std::size_t index);
  // Removes the key file `index` is ciphered with, if any.
  void dropKeyOf(std::size_t index);
  // Where file `index` stands in the lecture's stream.
  MediaType::Place placeOf(std::size_t index) const;
  // Whether file `index` is one of the playlist's entries, read by the player as its stream.
  bool isStreamEntry(std::size_t index) const;
  // The first `limit` bytes of stored file `index` as the player reads them, deciphered with
  // `decryption` (the padding dropped when `whole`: the file ends within them); none when the
  // file is not stored.
  std::optional<std::string> storedBytesOf(
      std::size_t index, std::size_t limit,
      const std::optional<SIBreakpointsDownload::Decryption>& decryption, bool& whole) const;
  // The same, deciphered with the key the file is under, if any.
  std::string playedBytesOf(std::size_t index, std::size_t limit, bool& whole) const;
  // The last `limit` bytes of stored file `index` as the player reads them (deciphered, its
  // padding dropped); empty when it is not stored or is cut mid-block.
  std::string playedEndOf(std::size_t index, std::size_t limit) const;
  // Before entry `index` of an AC-3, E-AC-3 or ADTS stream is judged: the end of the stored entry
  // before it becomes the stream's carry, as the player's parser reads on from it into this one
  // (a segmenter may cut inside a frame; the frame left cut tells where this file's first frame
  // begins). Nothing for other streams, whose carry the judgements take on.
  void carryEndOfEntryBefore(std::size_t index);
  // Judges a present entry as the player reads it after the files before it, from its first
  // few kilobytes (Media for a file that is no entry; Undecided when more must be read): while
  // no file settled the stream, read after the pending bytes; after, by the demuxer it settled.
  // A transport stream stored cut mid-packet (ciphered bytes mid-block) is refused, as an
  // arriving one is asked for again. A verdict is taken into the stream.
  MediaType::Verdict judgePresentEntry(std::size_t index);
  // Whether stored file `index`, whose first bytes as stored are `head`, ends mid-packet of its
  // transport stream (ciphered: mid-block).
  bool isStoredCut(std::size_t index, std::string_view head) const;
  // Reads and judges more of it on a worker; the verdict comes back to the main thread, for the
  // same lecture run and file only.
  void judgePresentEntryElsewhere(std::size_t index);
  void takePresentJudgement(std::size_t index, const MediaType::Judgement& judgement,
                            std::string bytes);
  // Goes on from a present entry: taken when the player reads it, else fetched afresh.
  void presentEntryJudged(bool readable);
  static std::optional<std::string> readPlayedBytes(
      const LectureFolder& folder, const std::string& name, std::size_t limit,
      const std::optional<SIBreakpointsDownload::Decryption>& decryption, bool& whole);
  // The current lecture's folder, held since its list checked it: every file is read, written
  // and removed beneath it.
  const LectureFolder& folder() const { return *_downLoadList->folder(); }
  // An entry in place while no file settled the stream: its bytes are read before the next's.
  void keepPending(std::size_t index);
  // Removes the entries kept pending: read with a file refused, they gave the player nothing.
  void dropPendingFiles();
  // Once the stream is settled: the first entry up to the current one whose name the player's
  // reader refuses for the stream's format, online or from the stored copy.
  std::optional<std::size_t> unplayableName();

  void start(const platform::Notification& notification);
  void SIProgress(const platform::Notification& notification);
  void SIComplete(const platform::Notification& notification);
  // The current file is in place: a key or an init is taken, and the next file is asked for.
  void takeFile();
  void SIDone(const platform::Notification& notification);
  void SIError(const platform::Notification& notification);
  void SIChangeNetwork(const platform::Notification& notification);

  // Named by the design.
  std::shared_ptr<SIDownloadManager> _siDownloadManager;
  std::string _downloadToPath;
  Lectures _isDownloading;
  Lectures _pauseDic;
  Lectures _finishedDownlad;
  std::optional<std::string> _currentCwId;
  std::uint32_t _currentId = 0;
  std::optional<std::string> _currentURL;
  std::vector<std::string> _arryList;
  std::shared_ptr<DownloadList> _downLoadList;
  bool _isDownload = true;
  bool _isError = false;
  bool _autoStart = false;

  // Our own.
  // The keys of `_isDownloading` in queue order.
  std::vector<std::string> queueOrder_;
  std::vector<std::string> fileNames_;
  platform::Dictionary failures_;
  // The current lecture's keys in place, by stored name.
  std::map<std::string, std::string> keys_;
  // What the current lecture's first media file settled: its later files are judged by it.
  std::shared_ptr<MediaType::Stream> stream_;
  // The entries in place while no file settled the stream, in order.
  std::vector<std::size_t> pendingFiles_;
  // The files before this one have names the player's reader takes for the stream.
  std::size_t namesChecked_ = 0;
  // Counts the lecture runs started, so a verdict from a worker reaches only its own run.
  std::uint64_t lectureRun_ = 0;
  // Held while the manager lives: a worker's verdict comes back only to a living manager.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Set while a file step runs, and when it asked for another one meanwhile.
  bool inFileStep_ = false;
  bool fileStepAgain_ = false;
  // Last, so the observers go before anything they touch.
  std::vector<platform::ObserverToken> observers_;
};
