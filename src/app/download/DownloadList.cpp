#include "download/DownloadList.h"

#include <string_view>
#include <utility>

#include "download/DownloadNotifications.h"
#include "download/HTMLAttributes.h"
#include "download/LectureFolder.h"
#include "download/LectureURL.h"
#include "download/M3U8.h"
#include "download/StoredLecture.h"
#include "download/TextReplacer.h"
#include "download/WorkerRelease.h"
#include "download/XPathDocument.h"
#include "net/NetworkEngine.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HeaderFields.h"
#include "platform/net/RelativeURL.h"
#include "platform/net/URLError.h"

namespace {

bool fitsAsFileName(const std::string& name) {
  return LectureURL::isStorableFileName(name) && name.size() <= LectureURL::kMaxFileNameBytes;
}

}  // namespace

DownloadList::DownloadList() {
  // The files the list writes itself keep their names.
  reserveName(kPageFileName);
}

DownloadList::~DownloadList() {
  WorkerRelease::of(std::move(_arryList), std::move(fileNames_), std::move(listed_),
                    std::move(storedNames_), std::move(takenNames_), std::move(segmentKeys_),
                    std::move(storedPlaylist_), std::move(listedURLs_), std::move(listedNames_));
}

const std::shared_ptr<NetworkEngine>& DownloadList::netWork() {
  if (!_netWork) _netWork = NetworkEngine::initWithDefaultSettings();
  return _netWork;
}

void DownloadList::parse() {
  platform::Error refused;
  folder_ = LectureFolder::open(_downloadToPath, &refused);
  if (!folder_) {
    playlistFailed(refused);
    return;
  }
  getTSFiles(_cw ? _cw->videoUrl() : std::nullopt);
}

std::optional<platform::Error> DownloadList::isExistPath(const std::string& path) {
  platform::Error refused;
  if (LectureFolder::open(path, &refused)) return std::nullopt;
  return refused;
}

void DownloadList::getTSFiles(const std::optional<std::string>& playlistURL) {
  if (!playlistURL || !LectureURL::isFetchable(*playlistURL)) {
    playlistFailed(platform::urlError(platform::kURLErrorBadURL, playlistURL.value_or("")));
    return;
  }
  std::weak_ptr<DownloadList> weakSelf = weak_from_this();
  std::string url = *playlistURL;
  netWork()->getM3u8(
      url,
      [weakSelf, url](const std::optional<std::string>& text) {
        if (weakSelf.lock()) listPlaylistElsewhere(weakSelf, url, text);
      },
      [weakSelf](const platform::Error& error) {
        if (auto self = weakSelf.lock()) self->playlistFailed(error);
      });
}

void DownloadList::listPlaylistElsewhere(const std::weak_ptr<DownloadList>& weakSelf,
                                         const std::string& url,
                                         const std::optional<std::string>& text) {
  // Reading, resolving and naming the entries of a lecture of 12,000 segments, and writing its
  // stored text, takes 15-30 ms: a worker lists them on a list of its own, which only it
  // touches, and the main thread takes that list over whole. The list holds nothing of this one,
  // so a list dropped meanwhile stops here.
  platform::dispatch::Queue::global()->async([weakSelf, url, text] {
    auto listed = DownloadList::create();
    const bool ok = listed->addPlaylistFiles(url, text);
    if (ok) listed->makeListedValues();
    platform::RunLoop::main()->perform([weakSelf, url, listed, ok] {
      if (auto self = weakSelf.lock()) self->takePlaylistFiles(url, std::move(*listed), ok);
    });
  });
}

void DownloadList::takePlaylistFiles(const std::string& url, DownloadList&& listed, bool ok) {
  if (!ok) {
    auto error = platform::urlError(platform::kURLErrorBadServerResponse, url);
    error.userInfo()[platform::kLocalizedFailureReasonKey] = listed.failureReason_;
    playlistFailed(error);
    return;
  }
  // Nothing is listed before the playlist step: its list is the whole list so far.
  _arryList = std::move(listed._arryList);
  fileNames_ = std::move(listed.fileNames_);
  listed_ = std::move(listed.listed_);
  storedNames_ = std::move(listed.storedNames_);
  takenNames_ = std::move(listed.takenNames_);
  playlistName_ = std::move(listed.playlistName_);
  playlistFileCount_ = listed.playlistFileCount_;
  keyFiles_ = std::move(listed.keyFiles_);
  initFiles_ = std::move(listed.initFiles_);
  segmentKeys_ = std::move(listed.segmentKeys_);
  storedPlaylist_ = std::move(listed.storedPlaylist_);
  listedURLs_ = std::move(listed.listedURLs_);
  listedNames_ = std::move(listed.listedNames_);
  if (int error = savePlaylist()) {
    playlistFailed(
        platform::Error::posix(error, "cannot store the playlist in " + _downloadToPath));
    return;
  }
  getHTMLFiles(_cw ? _cw->url() : std::nullopt);
}

void DownloadList::getHTMLFiles(const std::optional<std::string>& pageURL) {
  if (!pageURL || !LectureURL::isFetchable(*pageURL)) {
    deliver();
    return;
  }
  std::weak_ptr<DownloadList> weakSelf = weak_from_this();
  std::string url = *pageURL;
  pageReader_ = PageReader::read(url, [weakSelf, url](const std::optional<std::string>& text) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (text) {
      // Delivered without its notes, the lecture would count as downloaded for good.
      if (int error = self->savePage(self->rewritePage(url, *text))) {
        self->playlistFailed(platform::Error::posix(
            error, "cannot store the notes page in " + self->_downloadToPath));
        return;
      }
    }
    self->deliver();
  });
}

int DownloadList::savePlaylist() { return folder_->write(playlistName_, storedPlaylist_); }

int DownloadList::savePage(const std::string& text) { return folder_->write(kPageFileName, text); }

void DownloadList::makeListedValues() {
  listedURLs_.insert(listedURLs_.end(), _arryList.begin() + listedURLs_.size(), _arryList.end());
  listedNames_.insert(listedNames_.end(), fileNames_.begin() + listedNames_.size(),
                      fileNames_.end());
}

void DownloadList::deliver() {
  pageReader_.reset();
  _parseOk = true;
  makeListedValues();
  platform::NotificationCenter::defaultCenter().post(
      kParseDownlistOK, {},
      {{kArryListKey, std::exchange(listedURLs_, {})},
       {kFileNamesKey, std::exchange(listedNames_, {})},
       {kCwIdKey, _cwId}});
}

void DownloadList::playlistFailed(const platform::Error& error) {
  platform::NotificationCenter::defaultCenter().post(
      kDownloadError, {},
      {{kURLKey, _cwId},
       {kErrorKey, platform::Value::object(std::make_shared<platform::Error>(error))}});
}

bool DownloadList::addPlaylistFiles(const std::string& playlistURL,
                                    const std::optional<std::string>& text) {
  if (!text || !M3U8::hasPlaylistHeader(*text)) {
    failureReason_ = "the answer is no playlist";
    return false;
  }
  auto playlist = M3U8::create(text);
  if (playlist->m3u8Files().empty()) {
    failureReason_ = "the playlist lists nothing";
    return false;
  }
  if (!playlist->problem().empty()) {
    failureReason_ = "the player cannot read the playlist: " + playlist->problem();
    return false;
  }
  // Without the URL's query, as every file is stored: the next course tree may renew a token in
  // it. The player asks for the playlist by this very name, so it cannot be given another.
  std::string playlistName = StoredLecture::playlistName(playlistURL);
  if (!fitsAsFileName(playlistName)) {
    failureReason_ = "the playlist's name cannot be stored";
    return false;
  }
  auto storable = [&](const std::string& written) -> std::optional<std::string> {
    auto url = LectureURL::resolve(playlistURL, written);
    if (!url || !LectureURL::isFetchable(*url) ||
        !LectureURL::isStorableFileName(LectureURL::pathFileName(*url))) {
      failureReason_ = "the playlist names a file that cannot be stored: " + written;
      return std::nullopt;
    }
    return url;
  };
  std::vector<std::string> tagged;
  for (const auto& file : playlist->tagFiles()) {
    auto url = storable(file.uri);
    if (!url) return false;
    tagged.push_back(*url);
  }
  std::vector<std::string> entries;
  for (const auto& file : playlist->m3u8Files()) {
    auto url = storable(file->fileName());
    if (!url) return false;
    entries.push_back(*url);
  }
  playlistName_ = playlistName;
  reserveName(playlistName);
  storedNames_[playlistURL] = playlistName;
  list(playlistURL);
  for (std::size_t i = 0; i < tagged.size(); ++i) {
    if (listed_.count(tagged[i])) continue;
    const auto& file = playlist->tagFiles()[i];
    if (file.kind == M3U8::TagFileKind::Key) keyFiles_.insert(_arryList.size());
    if (file.kind == M3U8::TagFileKind::InitSegment) initFiles_.insert(_arryList.size());
    // An init segment under a key is read deciphered, as the entries are.
    if (const auto* key = playlist->initKey(file.uri)) {
      auto keyURL = LectureURL::resolve(playlistURL, key->uri);
      segmentKeys_[_arryList.size()] = SegmentKey{storedNameFor(*keyURL), key->iv};
    }
    list(tagged[i]);
  }
  const std::size_t firstEntry = _arryList.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const auto& key = playlist->m3u8Files()[i]->key()) {
      // Named by a tag, so checked and listed above.
      auto keyURL = LectureURL::resolve(playlistURL, key->uri);
      segmentKeys_[_arryList.size()] = SegmentKey{storedNameFor(*keyURL), key->iv};
    }
    list(entries[i]);
  }
  playlistFileCount_ = _arryList.size();
  // The player asks the local server for each entry, which decodes the escapes of the request:
  // the stored name is written escaped so that what is asked for is what is stored.
  storedPlaylist_ = M3U8::rewriteEntries(
      *text,
      [&](std::size_t index, const std::string&) {
        return LectureURL::escapedForPath(fileNames_[firstEntry + index]);
      },
      [&](const std::string& uri) {
        return LectureURL::escapedForPath(storedNameFor(*LectureURL::resolve(playlistURL, uri)));
      });
  return true;
}

const DownloadList::SegmentKey* DownloadList::segmentKey(std::size_t index) const {
  auto found = segmentKeys_.find(index);
  return found == segmentKeys_.end() ? nullptr : &found->second;
}

std::string DownloadList::rewritePage(const std::string& pageURL, const std::string& text) {
  auto document = XPathDocument::documentWithHTMLData(platform::Bytes(text.begin(), text.end()));
  std::string page = text;
  page = parseHtmlArray(document->searchWithXPathQuery("//script"), page, pageURL, "src");
  page = parseHtmlArray(document->searchWithXPathQuery("//link"), page, pageURL, "href");
  page = parseHtmlArray(document->searchWithXPathQuery("//img"), page, pageURL, "src");
  return page;
}

std::string DownloadList::parseHtmlArray(const XPathElement::List& elements,
                                         const std::string& returnStr, const std::string& pageURL,
                                         const std::string& attrName) {
  // All references of the pass are replaced in one sweep over the page: one search of the whole
  // page per element made a page of many images take minutes.
  TextReplacer replacer;
  std::unordered_map<std::string, std::string> storedByValue;
  for (const auto& element : elements) {
    auto value = element->objectForKey(attrName);
    if (!value || value->empty()) continue;
    auto url = LectureURL::resolve(pageURL, *value);
    if (!url || !LectureURL::isFetchable(*url)) continue;
    if (!LectureURL::isStorableFileName(LectureURL::pathFileName(*url))) continue;
    // Written escaped as the playlist's entries are: the page's pictures are asked of the
    // local server too.
    std::string stored = LectureURL::escapedForPath(listOnce(*url));
    replacer.add(*value, stored);
    storedByValue.emplace(*value, std::move(stored));
  }
  // The parsed page reads values with their character references decoded ("&amp;" as "&"); the
  // page text writes them as they were written, so those are replaced as written too.
  if (!storedByValue.empty()) {
    HTMLAttributes::forEach(returnStr, [&](std::string_view name, std::string_view written) {
      if (!platform::equalsIgnoringCase(std::string(name), attrName) ||
          written.find('&') == std::string_view::npos)
        return;
      auto found = storedByValue.find(HTMLAttributes::decoded(written));
      if (found != storedByValue.end()) replacer.add(std::string(written), found->second);
    });
  }
  return replacer.apply(returnStr);
}

std::string DownloadList::getFileName(const std::string& url) { return LectureURL::fileName(url); }

const std::string& DownloadList::listOnce(const std::string& url) {
  // A page's references are taken as written ("a b.png", "讲义.png"), which the HTTP client
  // refuses raw: the file is asked for escaped, as a browser asks for it, and still named by
  // the reference as written, which is what the stored page's escaped reference reads back as.
  if (!listed_.count(url)) list(url, platform::RelativeURL::escaped(url));
  return storedNameFor(url);
}

void DownloadList::list(const std::string& url) { list(url, url); }

void DownloadList::list(const std::string& url, const std::string& fetchURL) {
  fileNames_.push_back(storedNameFor(url));
  _arryList.push_back(fetchURL);
  listed_.insert(url);
}

void DownloadList::reserveName(const std::string& name) { takenNames_.insert(name); }

const std::string& DownloadList::storedNameFor(const std::string& url) {
  auto known = storedNames_.find(url);
  if (known != storedNames_.end()) return known->second;
  // Two files of one lecture may end in the same name ("a/0.ts", "b/0.ts"); the later one is
  // told apart by a digest of its URL, so both are fetched and the stored playlist names each.
  std::string base = LectureURL::pathFileName(url);
  std::string name = LectureURL::fitFileName(base, LectureURL::kMaxFileNameBytes);
  for (int attempt = 0; takenNames_.count(name); ++attempt) {
    std::string salted = attempt == 0 ? url : url + "\n" + std::to_string(attempt);
    name = LectureURL::fitFileName(platform::md5Hex(salted).substr(0, 8) + "_" + base,
                                   LectureURL::kMaxFileNameBytes);
  }
  takenNames_.insert(name);
  return storedNames_.emplace(url, std::move(name)).first->second;
}
