/*
 * Fetches one URL for the media layer and reports a FetchResult on the main run loop. `begin`
 * picks the path: a file URL goes to `startFile`, which runs `readFile` on a global queue worker
 * and posts its result back. Any other URL goes to `startHTTP`, which either posts an error at
 * once or drives a URLConnection whose delegate callbacks fill `result_` on the main loop. Both
 * paths end in `finish`, which `done_` lets run at most once. `cancel` sets `done_` and the shared
 * `cancelled_` flag, so a worker still reading stops at its next chunk and its result is dropped.
 */
#include "platform/media/ResourceFetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/URLError.h"
#include "platform/webpage/PageResourcePolicy.h"

namespace platform {

namespace {

// The URL error keeps its code and URL; only its localized description is replaced with the fixed
// text.
Error fileError(int code, const std::string& url, const char* description) {
  Error error = urlError(code, url);
  error.userInfo()[kLocalizedDescriptionKey] = description;
  return error;
}

// A missing file or path component maps to kURLErrorFileDoesNotExist. Every other errno maps to
// kURLErrorNoPermissionsToReadFile, with a description naming the cause.
Error openError(int error, const std::string& url) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return fileError(kURLErrorFileDoesNotExist, url, "The file does not exist.");
    case EACCES:
    case EPERM:
      return fileError(kURLErrorNoPermissionsToReadFile, url, "no permission");
    case ELOOP:
      return fileError(kURLErrorNoPermissionsToReadFile, url, "The file is a link.");
    case EXDEV:
      return fileError(kURLErrorNoPermissionsToReadFile, url, "The file is outside its folder.");
    default:
      return fileError(kURLErrorNoPermissionsToReadFile, url, "The file cannot be read.");
  }
}

Error tooLong(const std::string& url) { return urlError(kURLErrorDataLengthExceedsMaximum, url); }

// Opens the file of `url` to read: below `folder` when one is given (a page's resource), else
// below its own folder, which `opened` then holds (a page). -1 with the result's error set when
// it cannot be.
int openFile(const std::string& url, const std::shared_ptr<const FolderHandle>& folder,
             std::shared_ptr<const FolderHandle>* opened, FetchResult* result) {
  std::optional<std::string> below;
  int error = 0;
  if (folder) {
    *opened = folder;
    below = PageResourcePolicy::pathBelow(folder->path(), url);
  } else if (auto own = PageResourcePolicy::folderOf(url)) {
    *opened = FolderHandle::open(*own, &error);
    if (!*opened) {
      result->error = openError(error, url);
      return -1;
    }
    // The path below the folder is the file path with the folder's own path cut off its front. For
    // example, folder "/m" and file "/m/p.html" leave "/p.html".
    below = PageResourcePolicy::filePath(url)->substr(own->size());
  }
  if (!below) {
    result->error = urlError(kURLErrorUnsupportedURL, url);
    return -1;
  }
  // Without blocking: opening a FIFO or a terminal must not wait for the other end.
  int fd = (*opened)->openBeneath(*below, O_RDONLY | O_NONBLOCK | O_NOCTTY, &error);
  if (fd < 0) result->error = openError(error, url);
  return fd;
}

// Reads a file as the fetcher answers it; runs on a worker.
FetchResult readFile(const std::string& url, const std::optional<std::uint64_t>& limit,
                     const std::optional<std::uint64_t>& head, bool keepBody,
                     std::shared_ptr<FetchBudget> budget,
                     const std::shared_ptr<const FolderHandle>& folder,
                     const std::atomic<bool>& cancelled) {
  // `result` carries only errors; a successful read is built apart in `read`, so a failed read
  // hands back no partial body.
  FetchResult result;
  std::shared_ptr<const FolderHandle> opened;
  // The Descriptor owns the fd and closes it on every return. When the open fails it holds -1, and
  // `openFile` has already set the error.
  Descriptor fd(openFile(url, folder, &opened, &result));
  if (!fd) return result;
  struct stat info {};
  // The checks run on the opened descriptor, not on the path, so they apply to exactly what was
  // opened.
  if (::fstat(fd.get(), &info) != 0) {
    result.error = openError(errno, url);
  } else if (S_ISDIR(info.st_mode)) {
    result.error = fileError(kURLErrorFileIsDirectory, url, "The file is a directory.");
  } else if (!S_ISREG(info.st_mode)) {
    result.error =
        fileError(kURLErrorNoPermissionsToReadFile, url, "The file is not a regular file.");
  } else {
    // A kept body takes its whole stat size from the budget before any byte is read. For example,
    // with a limit of 1000 a 1500-byte file fails as too long at once.
    auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    FetchResult read;
    if (keepBody) read.held = FetchBudget::Hold(std::move(budget));
    if (keepBody && ((limit && size > *limit) || !read.held.grow(size))) {
      result.error = tooLong(url);
    } else {
      if (keepBody) read.body.reserve(size);
      unsigned char chunk[64 * 1024];
      // Cancellation is checked once per 64 KiB chunk. A cancelled read still ends with status
      // 200, but `startFile` drops that result.
      while (!cancelled) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          read.error = fileError(kURLErrorNoPermissionsToReadFile, url, "The file cannot be read.");
          break;
        }
        if (n == 0) break;
        auto length = static_cast<std::size_t>(n);
        read.bodyLength += length;
        // A head read stops at the first chunk that reaches the head count, so `bodyLength` can
        // pass it. For example, a head of 100 and a first read of 65536 give 65536.
        if (head && read.bodyLength >= *head) break;
        if (!keepBody) continue;
        // A file that grows while it is read takes more of the budget, or fails.
        if ((limit && read.bodyLength > *limit) ||
            (read.bodyLength > read.held.bytes() &&
             !read.held.grow(read.bodyLength - read.held.bytes()))) {
          read.error = tooLong(url);
          break;
        }
        read.body.insert(read.body.end(), chunk, chunk + length);
      }
      // On an error only the error is handed back; `read`, with its partial body and its hold, is
      // dropped.
      if (read.error) {
        result.error = read.error;
      } else {
        // A file read in full answers like an HTTP 200. Its folder goes back with it, so a page's
        // resources can be opened below that folder.
        read.statusCode = 200;
        read.folder = std::move(opened);
        result = std::move(read);
      }
    }
  }
  return result;
}

}  // namespace

std::shared_ptr<ResourceFetcher> ResourceFetcher::start(
    const URLRequest& request, bool keepBody, Completion completion,
    std::shared_ptr<FetchBudget> budget, std::shared_ptr<const FolderHandle> folder) {
  // The fetcher is owned by a shared_ptr before `begin` runs, because `begin` takes
  // shared_from_this and weak_from_this.
  std::shared_ptr<ResourceFetcher> fetcher(
      new ResourceFetcher(keepBody, std::move(completion), std::move(budget)));
  // `folder_` is set before `begin` because `startFile` copies it into the worker's task.
  fetcher->folder_ = std::move(folder);
  fetcher->begin(request);
  return fetcher;
}

std::shared_ptr<ResourceFetcher> ResourceFetcher::startHead(const URLRequest& request,
                                                            std::uint64_t bytes,
                                                            Completion completion) {
  std::shared_ptr<ResourceFetcher> fetcher(
      new ResourceFetcher(false, std::move(completion), nullptr));
  // `headBytes_` is set before `begin` for the same reason; a head fetch keeps no body and has no
  // budget.
  fetcher->headBytes_ = bytes;
  fetcher->begin(request);
  return fetcher;
}

void ResourceFetcher::begin(const URLRequest& request) {
  // `url_` is kept for the too-long error that data callbacks may raise later.
  url_ = request.url();
  if (PageResourcePolicy::isFile(request.url())) {
    startFile(request);
  } else {
    startHTTP(request);
  }
}

ResourceFetcher::ResourceFetcher(bool keepBody, Completion completion,
                                 std::shared_ptr<FetchBudget> budget)
    : keepBody_(keepBody), completion_(std::move(completion)) {
  // Only a kept body holds part of a budget, and the budget may be null.
  if (keepBody_) result_.held = FetchBudget::Hold(std::move(budget));
}

ResourceFetcher::~ResourceFetcher() {
  // A file worker still running is not stopped here; its posted result is dropped because the weak
  // pointer no longer locks.
  if (connection_) connection_->cancel();
}

void ResourceFetcher::cancel() {
  // `done_` makes `finish` and a file result posted later return early. Clearing `result_` drops
  // any body received so far.
  done_ = true;
  *cancelled_ = true;
  completion_ = nullptr;
  if (connection_) connection_->cancel();
  result_ = {};
}

std::optional<std::string> ResourceFetcher::filePath(const std::string& url) {
  return PageResourcePolicy::filePath(url);
}

void ResourceFetcher::startHTTP(const URLRequest& request) {
  bool http = PageResourcePolicy::isRemote(request.url());
  if (!http) {
    // Without a scheme it is no URL at all; with another one, one this fetcher does not read.
    bool schemeless = request.url().find(':') == std::string::npos;
    result_.error = urlError(schemeless ? kURLErrorBadURL : kURLErrorUnsupportedURL, request.url());
    // Even a refused URL reports through the main loop, so the completion never runs inside
    // `start`. A fetcher released before then reports nothing.
    std::weak_ptr<ResourceFetcher> weak = shared_from_this();
    RunLoop::main()->perform([weak] {
      if (auto self = weak.lock()) self->finish();
    });
    return;
  }
  URLRequest sent = request;
  // A body that is only counted takes no memory, so a long media segment needs no limit.
  if (!keepBody_) sent.setMaximumBodyLength(std::nullopt);
  // `maxBody_` caps the room reserved when the response announces its length.
  maxBody_ = sent.maximumBodyLength();
  connection_ = URLConnection::make(std::move(sent), weak_from_this());
  connection_->scheduleInRunLoop(RunLoop::main());
  connection_->start();
}

void ResourceFetcher::startFile(const URLRequest& request) {
  std::weak_ptr<ResourceFetcher> weak = shared_from_this();
  std::optional<std::uint64_t> limit = request.maximumBodyLength();
  auto budget = result_.held.budget();
  // The worker captures copies and a weak pointer, never `this`, so it may outlive the fetcher.
  dispatch::Queue::global()->async([weak, url = request.url(), limit, head = headBytes_,
                                    keep = keepBody_, budget, folder = folder_,
                                    cancelled = cancelled_] {
    if (*cancelled) return;
    auto result =
        std::make_shared<FetchResult>(readFile(url, limit, head, keep, budget, folder, *cancelled));
    // Checking again after the read drops a result whose fetch was cancelled during it, without
    // posting to the main loop.
    if (*cancelled) return;
    RunLoop::main()->perform([weak, result] {
      auto self = weak.lock();
      // `done_` catches a cancel that came after the result was posted.
      if (!self || self->done_) return;
      self->result_ = std::move(*result);
      self->finish();
    });
  });
}

void ResourceFetcher::connectionDidReceiveResponse(URLConnection&, const URLResponse& response) {
  result_.statusCode = response.statusCode();
  // Room for the body the server announces, made once rather than grown (growing a vector
  // holds the old copy beside the new one), within what the body may take at all.
  std::int64_t announced = response.expectedContentLength();
  // Nothing is reserved for an unknown or zero length, or for a body that is only counted. For
  // example, 10 MB announced, a 4 MB maximum and 1 MB of budget left reserve 1 MB.
  if (!keepBody_ || announced <= 0) return;
  std::size_t room = static_cast<std::size_t>(announced);
  if (maxBody_) room = std::min<std::size_t>(room, *maxBody_);
  if (const auto& budget = result_.held.budget()) room = std::min(room, budget->left());
  result_.body.reserve(room);
}

void ResourceFetcher::connectionDidReceiveData(URLConnection&, const Bytes& data) {
  // Data that arrives after `finish` or `cancel` is ignored.
  if (done_) return;
  result_.bodyLength += data.size();
  // A head fetch ends with no error, as though the body ended here; the count may pass
  // `headBytes_` by part of the last piece.
  if (headBytes_ && result_.bodyLength >= *headBytes_) {
    connection_->cancel();
    finish();
    return;
  }
  if (!keepBody_) return;
  // The budget grows one piece at a time. The first piece it refuses stops the connection and
  // fails the fetch as too long.
  if (!result_.held.grow(data.size())) {
    connection_->cancel();
    result_.error = tooLong(url_);
    finish();
    return;
  }
  result_.body.insert(result_.body.end(), data.begin(), data.end());
}

void ResourceFetcher::connectionDidFinishLoading(URLConnection&) { finish(); }

void ResourceFetcher::connectionDidFailWithError(URLConnection&, const Error& error) {
  result_.error = error;
  finish();
}

void ResourceFetcher::finish() {
  if (done_) return;
  // `done_` is set first, so a callback reached from within the completion cannot finish a second
  // time.
  done_ = true;
  // The completion may drop the last reference to this fetcher.
  auto self = shared_from_this();
  // The completion is moved out before it runs; `result_` is left moved-from afterwards.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  // What failed holds nothing of the budget.
  if (result_.error) result_.held = {};
  if (completion) completion(std::move(result_));
}

}  // namespace platform
