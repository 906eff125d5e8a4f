#include "download/SIDownloadManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "download/DownloadNotifications.h"
#include "net/ServerConfig.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/net/URLError.h"

namespace {

platform::Dictionary urlInfo(const std::string& url) { return {{kURLKey, url}}; }

void post(const std::string& name, platform::Dictionary info, platform::Value object = {}) {
  platform::NotificationCenter::defaultCenter().post(name, std::move(object), std::move(info));
}

void postError(const std::string& url, const platform::Error& error) {
  post(kDownloadError,
       {{kURLKey, url},
        {kErrorKey, platform::Value::object(std::make_shared<platform::Error>(error))}});
}

std::string format2(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fraction);
  return text;
}

// The folder part of a target path, and its last component.
std::pair<std::string, std::string> splitTarget(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::shared_ptr<SIDownloadManager> SIDownloadManager::sharedSIDownloadManager() {
  static std::once_flag once;
  static std::shared_ptr<SIDownloadManager> shared;
  std::call_once(once, [] { shared.reset(new SIDownloadManager()); });
  return shared;
}

SIDownloadManager::SIDownloadManager()
    : HttpEngine(ServerConfig::webHost(), HeaderDictionary{{"x-client-identifier", "iOS"}}) {}

std::string SIDownloadManager::tempFilePathFor(const std::string& targetPath) {
  return LectureFolder::partialPathFor(targetPath);
}

void SIDownloadManager::addDownloadFileTaskInQueue(
    const std::string& url, const std::string& toFilePath, bool breakpointResume, bool rewriteFile,
    bool expectsMedia, std::optional<SIBreakpointsDownload::Decryption> decryption,
    std::shared_ptr<MediaType::Stream> stream, MediaType::Place place) {
  platform::assertMainThread("SIDownloadManager::addDownloadFileTaskInQueue");
  const auto [folderPath, name] = splitTarget(toFilePath);
  int error = 0;
  auto folder = LectureFolder::openPath(folderPath, &error);
  if (!folder) {
    _dic = urlInfo(url);
    postError(url, platform::Error::posix(error, "cannot open the folder " + folderPath));
    return;
  }
  addDownloadFileTaskInQueue(url, folder, name, breakpointResume, rewriteFile, expectsMedia,
                             std::move(decryption), std::move(stream), place);
}

void SIDownloadManager::addDownloadFileTaskInQueue(
    const std::string& url, const std::shared_ptr<const LectureFolder>& folder,
    const std::string& fileName, bool /*breakpointResume*/, bool rewriteFile, bool expectsMedia,
    std::optional<SIBreakpointsDownload::Decryption> decryption,
    std::shared_ptr<MediaType::Stream> stream, MediaType::Place place) {
  platform::assertMainThread("SIDownloadManager::addDownloadFileTaskInQueue");
  std::string partial = folder->partialPathOf(fileName);
  // A rewrite must not delete the partial file a running transfer is still writing: that
  // transfer could then never move its file into place.
  bool partialInUse =
      std::any_of(_downloadArray.begin(), _downloadArray.end(),
                  [&](const auto& running) { return running->tempFilePath() == partial; });
  auto operation = SIBreakpointsDownload::operationWithURLString(
      url, std::nullopt, "GET", partial, folder, fileName, rewriteFile && !partialInUse);
  _dic = urlInfo(url);
  if (!operation) {
    if (folder->isFile(fileName)) {
      post(kDownloadDone, urlInfo(url));
    } else {
      // Not present and no transfer could be made: the URL is unusable.
      postError(url, platform::urlError(platform::kURLErrorBadURL, url));
    }
    return;
  }
  for (const auto& running : _downloadArray) {
    if (running->url() == operation->url()) {
      post(kDownloadExist, urlInfo(url));
      return;
    }
  }
  operation->setExpectsMedia(expectsMedia);
  operation->setDecryption(std::move(decryption));
  operation->setLectureStream(std::move(stream), place);
  start(operation, url, true);
}

void SIDownloadManager::start(const std::shared_ptr<SIBreakpointsDownload>& operation,
                              const std::string& url, bool restartAllowed) {
  std::weak_ptr<SIDownloadManager> weakSelf =
      std::static_pointer_cast<SIDownloadManager>(shared_from_this());
  std::weak_ptr<SIBreakpointsDownload> weakOperation = operation;
  operation->setLastTry(!restartAllowed);
  operation->onFileProgressChanged([url](double fraction) {
    post(kDownloadChangeProgress, {{kURLKey, url}, {kProgressKey, format2(fraction)}});
  });
  operation->addCompletionHandler(
      [weakSelf, weakOperation, url](const HttpOperation::Ptr&) {
        auto self = weakSelf.lock();
        auto transfer = weakOperation.lock();
        if (!self || !transfer) return;
        self->finishSoon(transfer, url);
      },
      [weakSelf, weakOperation, url, restartAllowed](const HttpOperation::Ptr&,
                                                     const platform::Error& error) {
        auto self = weakSelf.lock();
        auto transfer = weakOperation.lock();
        if (self && transfer) self->failed(transfer, url, error, restartAllowed);
      });
  _downloadArray.push_back(operation);
  // Started from here: a transfer is never cached, so it needs none of the global queue's
  // steps, and the next file's request goes out without waking two more threads.
  enqueueUncachedOperation(operation);
}

void SIDownloadManager::finishSoon(const std::shared_ptr<SIBreakpointsDownload>& operation,
                                   const std::string& url) {
  // Finished on the next turn of the main loop, once the connection that delivered the outcome
  // is released, so the next file's request can reuse it at once. The file is complete: it is
  // moved into place even if a cancel comes in between.
  auto self = std::static_pointer_cast<SIDownloadManager>(shared_from_this());
  platform::RunLoop::main()->perform(
      [self, operation, url]() mutable { self->finish(std::move(operation), url); });
}

void SIDownloadManager::finish(std::shared_ptr<SIBreakpointsDownload> operation,
                               const std::string& url) {
  remove(operation);
  // Beneath the folder's descriptor: wherever its path leads by now, the file goes to the
  // folder checked.
  if (int error = operation->folder()->moveInto(operation->tempFilePath(), operation->fileName())) {
    // The partial file stays; the lecture can be fetched again once its folder is usable.
    postError(url, platform::Error::posix(error, "cannot move the downloaded file to " +
                                                     operation->downloadFilePath()));
    return;
  }
  operation->removeKeptValidator();
  // Done with before the notice: the notice may start the next file, whose request then goes
  // out without this transfer's teardown between it and the transfer thread.
  operation.reset();
  post(kDownloadDidComplete, urlInfo(url),
       platform::Value::object(std::static_pointer_cast<SIDownloadManager>(shared_from_this())));
}

void SIDownloadManager::failed(const std::shared_ptr<SIBreakpointsDownload>& operation,
                               const std::string& url, const platform::Error& error,
                               bool restartAllowed) {
  remove(operation);
  auto recovery = operation->recovery();
  if (recovery == SIBreakpointsDownload::Recovery::Complete) {
    finishSoon(operation, url);
    return;
  }
  // The server's range did not continue the partial file, which is gone now: the file is asked
  // for once more from its first byte, once. A short answer that added bytes is followed by a
  // request for the rest; each such answer grows the file, so this ends.
  bool again = recovery == SIBreakpointsDownload::Recovery::Continue ||
               (recovery == SIBreakpointsDownload::Recovery::Restart && restartAllowed);
  if (again) {
    auto next = SIBreakpointsDownload::operationWithURLString(
        url, std::nullopt, "GET", operation->tempFilePath(), operation->folder(),
        operation->fileName(), false);
    if (next) {
      next->setExpectsMedia(operation->expectsMedia());
      next->setDecryption(operation->decryption());
      next->setLectureStream(operation->lectureStream(), operation->place());
      start(next, url, restartAllowed && recovery != SIBreakpointsDownload::Recovery::Restart);
      return;
    }
  }
  postError(url, error);
}

void SIDownloadManager::remove(const std::shared_ptr<SIBreakpointsDownload>& operation) {
  std::erase(_downloadArray, operation);
}

void SIDownloadManager::cancelDownloadFileTaskInQueue(const std::string& url) {
  platform::assertMainThread("SIDownloadManager::cancelDownloadFileTaskInQueue");
  std::shared_ptr<SIBreakpointsDownload> match;
  for (auto it = _downloadArray.rbegin(); it != _downloadArray.rend(); ++it) {
    if ((*it)->url() == url) {
      match = *it;
      break;
    }
  }
  post(kDownloadPause, urlInfo(url));
  if (!match) return;
  match->cancel();
  remove(match);
}

void SIDownloadManager::cancelAllDonloads() {
  platform::assertMainThread("SIDownloadManager::cancelAllDonloads");
  auto transfers = std::move(_downloadArray);
  _downloadArray.clear();
  for (const auto& transfer : transfers) transfer->cancel();
}

void SIDownloadManager::reachabilityChanged(const platform::Notification&) {
  platform::assertMainThread("SIDownloadManager::reachabilityChanged");
  auto watcher = reachability();
  NetworkStatus status = watcher ? watcher->currentReachabilityStatus() : NotReachable;
  const char* type = kNetworkTypeWWAN;
  if (status == NotReachable) {
    cancelAllDonloads();
    type = kNetworkTypeOffline;
  } else if (status == ReachableViaWiFi) {
    type = kNetworkTypeWiFi;
  }
  post(kDownloadChangeNetwork, {{kTypeKey, platform::Value(type)}});
}
