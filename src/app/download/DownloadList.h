#pragma once
// DownloadList: turns one lecture into the list of files of its offline copy. `parse` creates
// the lecture folder and fetches the playlist once; a text whose first line is not "#EXTM3U" is
// no playlist. The playlist's entries are resolved against the playlist URL and each is given
// the name it is stored under in the folder: the last component of its URL's path (without query
// or fragment), unless another file of the lecture already has that name (then a digest of the
// URL goes in front) or it is too long to store (then it is shortened). The playlist is stored at
// once, under the last path component of its URL without query or fragment
// (StoredLecture::playlistName, the name the player asks for), as the very text that was fetched
// with each entry line replaced by the stored name, so the offline copy plays from the folder
// alone.
//
// Then the notes page is read; its scripts, style sheets and images are resolved against the
// page URL and listed once each, every occurrence of their references in the page is replaced by
// their stored names, and the page is saved in the folder as "leture.htm". Last,
// "parseDownlistOK" is posted with {"arryList": the URLs, "fileNames": their stored names,
// "cwId": the lecture's download key}. The stored playlist is first in the list, so the queue
// finds it present and never fetches it a second time.
//
// The lecture folder is made below the application's home folder with no link followed at any
// step, and must be the learner's (see LearnerFolder): a link planted at Documents, at the
// learner's folder or at the lecture's folder, or a folder of another user or writable by
// others, fails the lecture at once, "downloadError" with {"URL": the download key, "error":
// the POSIX error naming the folder refused}, before anything is fetched or written. The folder
// is then held by the descriptor so checked (`folder()`), and every file of the lecture is
// written beneath it (see LectureFolder), never by a path again.
//
// A playlist that cannot be fetched, is no playlist, lists nothing, has an entry that forms no
// fetchable URL or cannot be stored posts "downloadError" with {"URL": the download key,
// "error"} instead, and no list. A notes page that cannot be read only leaves "leture.htm" out;
// one that cannot be written (a full device) posts "downloadError" with the POSIX error, as a
// playlist that cannot be stored does, and leaves no part of the page behind.
//
// A list is a shared object (`create()`) used once; dropping it stops its work: nothing is
// posted for a list nobody holds. Called on the main thread; answers arrive there too. The
// playlist's entries are listed on a worker (a lecture of 12,000 segments takes tens of
// milliseconds to list), over a list of the worker's own that the main thread then takes over.
//
// The files the playlist's tags name (init segments, keys) are listed too, stored in the folder
// and named by their stored names in the stored playlist, as entries are: the offline copy plays
// only with them. A tag naming a file that forms no fetchable URL or cannot be stored fails the
// playlist, with the file named in the error's failure reason.
//
// List order: the playlist URL, the files its tags name (each once, before any entry, so a key
// is in place before the entries ciphered under it), its entries in playlist order (repeats
// kept), then the "src" of every script, the "href" of every link and the "src" of every image,
// each only when not yet listed.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "download/LectureFolder.h"
#include "download/PageReader.h"
#include "download/XPathElement.h"
#include "model/CourseWare.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/SharedObject.h"
#include "platform/foundation/Value.h"

class NetworkEngine;

class DownloadList : public std::enable_shared_from_this<DownloadList> {
  CH_SHARED_OBJECT(DownloadList)

 public:
  static constexpr const char* kPageFileName = "leture.htm";

  ~DownloadList();

  const std::shared_ptr<CourseWare>& cw() const { return _cw; }
  void setCw(std::shared_ptr<CourseWare> cw) { _cw = std::move(cw); }
  const std::string& cwId() const { return _cwId; }
  void setCwId(std::string cwId) { _cwId = std::move(cwId); }
  const std::string& downloadToPath() const { return _downloadToPath; }
  void setDownloadToPath(std::string path) { _downloadToPath = std::move(path); }
  // Whether the list was delivered; kept from the design, nothing reads it yet.
  bool parseOk() const { return _parseOk; }
  // The engine of the playlist fetch, made on first use; only the list's own playlist step
  // uses it.
  const std::shared_ptr<NetworkEngine>& netWork();

  // Creates the lecture folder and starts the playlist step; a folder refused (see
  // `isExistPath`) posts "downloadError" with its POSIX error instead, and nothing is fetched.
  void parse();
  // The lecture folder `parse` checked and holds; null before, and when it was refused.
  const std::shared_ptr<const LectureFolder>& folder() const { return folder_; }
  // Makes the folder, below the home folder, with its parents where missing, no link followed
  // at any step (see LearnerFolder); the POSIX error of the folder refused, if one was.
  static std::optional<platform::Error> isExistPath(const std::string& path);
  // The two steps `parse` runs in turn; the queue only ever calls `parse`.
  // The playlist step: fetch, list the entries, store the playlist, then the page step.
  void getTSFiles(const std::optional<std::string>& playlistURL);
  // The page step: read, rewrite, save, then deliver the list.
  void getHTMLFiles(const std::optional<std::string>& pageURL);

  const std::vector<std::string>& arryList() const { return _arryList; }
  // How many files at the front of `arryList` come from the playlist (the playlist, its tags'
  // files and its entries): those are media but for keys, the rest are the notes page's
  // resources.
  std::size_t playlistFileCount() const { return playlistFileCount_; }
  // Whether file `index` of `arryList` is a key a player deciphers entries with.
  bool isKey(std::size_t index) const { return keyFiles_.count(index) > 0; }
  // Whether file `index` of `arryList` is an init segment the player reads before entries.
  bool isInit(std::size_t index) const { return initFiles_.count(index) > 0; }
  // For an entry or an init segment ciphered with AES-128: the stored name of its key and its IV
  // (16 bytes).
  struct SegmentKey {
    std::string keyFileName;
    std::string iv;
  };
  const SegmentKey* segmentKey(std::size_t index) const;
  // The name each file of `arryList` is stored under in the lecture folder, in the same order.
  const std::vector<std::string>& fileNames() const { return fileNames_; }
  // The playlist as it is stored: the fetched text, each entry line naming its stored file.
  const std::string& storedPlaylist() const { return storedPlaylist_; }

  // Checks the playlist text, names its entries and tags' files and appends the playlist URL,
  // its tags' files and its entries. False, with the list unchanged, when the text is absent, no
  // playlist, lists no entries, or has an entry or a tag's file that forms no storable URL: such
  // a playlist is an error, never an empty lecture (`failureReason` says which).
  bool addPlaylistFiles(const std::string& playlistURL, const std::optional<std::string>& text);
  const std::string& failureReason() const { return failureReason_; }
  // The three resource passes (scripts, links, images) over a page read from `pageURL`;
  // returns the rewritten page.
  std::string rewritePage(const std::string& pageURL, const std::string& text);
  // One resource pass: lists the attribute `attrName` of each element, resolved against
  // `pageURL`, and replaces every occurrence of the attribute's value in `returnStr` with the
  // listed file's stored name (longer values first where values overlap). Values that name
  // nothing fetchable or storable are left alone.
  std::string parseHtmlArray(const XPathElement::List& elements, const std::string& returnStr,
                             const std::string& pageURL, const std::string& attrName);
  // The text after the last "/".
  static std::string getFileName(const std::string& url);

 private:
  DownloadList();

  // Lists the page resource `url` (as resolved from the page) unless it is listed already, to be
  // fetched escaped; returns its stored name.
  const std::string& listOnce(const std::string& url);
  void list(const std::string& url);
  // Lists `url`, stored under its name, to be fetched from `fetchURL`.
  void list(const std::string& url, const std::string& fetchURL);
  // The playlist step's listing, off the main thread: `addPlaylistFiles` runs on a worker over a
  // list of its own, whose files `takePlaylistFiles` takes over on the main thread (or whose
  // failure it reports), unless this list was dropped meanwhile.
  static void listPlaylistElsewhere(const std::weak_ptr<DownloadList>& weakSelf,
                                    const std::string& url, const std::optional<std::string>& text);
  void takePlaylistFiles(const std::string& url, DownloadList&& listed, bool ok);
  // Makes the values "parseDownlistOK" carries of the files listed since the last call: the
  // worker makes those of the playlist's files, so the main thread makes only the page's.
  void makeListedValues();
  // Keeps `name` (and the name it is written under first) from being given to a listed file.
  void reserveName(const std::string& name);
  // The name `url` is stored under, given on first use.
  const std::string& storedNameFor(const std::string& url);
  // Write the stored playlist, and the rewritten page as "leture.htm", in the folder; 0, else
  // the error of the write that failed.
  int savePlaylist();
  int savePage(const std::string& text);
  void playlistFailed(const platform::Error& error);
  void deliver();

  // Named by the design.
  std::shared_ptr<CourseWare> _cw;
  std::string _cwId;
  std::string _downloadToPath;
  std::vector<std::string> _arryList;
  std::shared_ptr<NetworkEngine> _netWork;
  bool _parseOk = false;

  // Our own.
  std::vector<std::string> fileNames_;
  std::unordered_set<std::string> listed_;                    // the texts of _arryList
  std::unordered_map<std::string, std::string> storedNames_;  // URL -> stored name
  std::unordered_set<std::string> takenNames_;                // names given in the folder
  std::string playlistName_;
  std::size_t playlistFileCount_ = 0;
  std::unordered_set<std::size_t> keyFiles_;   // indices of keys in _arryList
  std::unordered_set<std::size_t> initFiles_;  // indices of init segments in _arryList
  std::unordered_map<std::size_t, SegmentKey> segmentKeys_;  // index of a ciphered entry -> key
  std::string failureReason_;
  std::string storedPlaylist_;
  // `_arryList` and `fileNames_` as the values "parseDownlistOK" carries, as far as made.
  platform::Array listedURLs_;
  platform::Array listedNames_;
  std::shared_ptr<PageReader> pageReader_;
  std::shared_ptr<const LectureFolder> folder_;
};
