#pragma once
// ResourceFetcher: one GET of a URL for the media layer: "http" and "https" through the
// platform URL connection, "file" read from disk. It reports exactly once, on the main run
// loop and never inside `start`, unless cancelled first; after `cancel` (or the fetcher's end)
// nothing is reported. The HTTP status is handed back as it came: callers decide what an error
// status means to them.
//
// A file is read as an answer is: on a worker, never on the main thread; opened without
// blocking, below a folder held open (`FolderHandle`: no link followed, ".." never above it):
// a page's file below its own folder, which the result hands back, and a page's resource below
// the page's folder given to `start`; read only when the opened descriptor is a
// regular file (a device, FIFO or socket fails at once); read up to the request's largest body
// and no further. A body that is kept takes its bytes from the fetch's budget, when it has one,
// as they arrive: a fetch that finds none left fails (kURLErrorDataLengthExceedsMaximum).
//
// A fetch of a body's head (`startHead`) finishes as soon as that many bytes have arrived, as if
// the body ended there: no more of it is read, from the network or from a file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/FolderHandle.h"
#include "platform/foundation/Value.h"
#include "platform/media/FetchBudget.h"
#include "platform/net/URLConnection.h"

namespace platform {

struct FetchResult {
  std::optional<Error> error;  // set when nothing usable arrived (no answer, unreadable file)
  int statusCode = 0;          // the HTTP status; 200 for a file that was read
  Bytes body;                  // empty unless the body was asked to be kept
  std::size_t bodyLength = 0;  // body bytes received, kept or not
  FetchBudget::Hold held;      // what the kept body holds of the fetch's budget
  // The folder a file was opened below (its own folder for a page), for its resources.
  std::shared_ptr<const FolderHandle> folder;
};

class ResourceFetcher : public URLConnectionDelegate,
                        public std::enable_shared_from_this<ResourceFetcher> {
 public:
  using Completion = std::function<void(FetchResult)>;

  // Starts fetching `request`. With `keepBody` false the body is only counted (media segments).
  // A kept body takes its bytes from `budget` when one is given. A file is opened below `folder`
  // when one is given (the path `PageResourcePolicy::pathBelow` gives), else below its own.
  static std::shared_ptr<ResourceFetcher> start(
      const URLRequest& request, bool keepBody, Completion completion,
      std::shared_ptr<FetchBudget> budget = nullptr,
      std::shared_ptr<const FolderHandle> folder = nullptr);
  // Fetches the first `bytes` of `request`'s body (or the whole of a shorter one), counted and
  // not kept: the player's first look at a media segment, however long the segment is.
  static std::shared_ptr<ResourceFetcher> startHead(const URLRequest& request, std::uint64_t bytes,
                                                    Completion completion);
  ~ResourceFetcher() override;

  void cancel();

  // The file path of a "file:" URL (percent escapes decoded); absent for another scheme, a
  // file URL naming a host other than this one, or a malformed or NUL escape.
  static std::optional<std::string> filePath(const std::string& url);

  void connectionDidReceiveResponse(URLConnection&, const URLResponse& response) override;
  void connectionDidReceiveData(URLConnection&, const Bytes& data) override;
  void connectionDidFinishLoading(URLConnection&) override;
  void connectionDidFailWithError(URLConnection&, const Error& error) override;

 private:
  // Made only by `start`: the fetcher hands itself to its connection and its queued work.
  ResourceFetcher(bool keepBody, Completion completion, std::shared_ptr<FetchBudget> budget);
  void begin(const URLRequest& request);
  void startHTTP(const URLRequest& request);
  void startFile(const URLRequest& request);
  void finish();

  bool keepBody_;
  std::string url_;
  std::optional<std::uint64_t> maxBody_;
  std::optional<std::uint64_t> headBytes_;  // the bytes after which a head fetch finishes
  Completion completion_;
  FetchResult result_;
  std::shared_ptr<URLConnection> connection_;
  std::shared_ptr<const FolderHandle> folder_;
  // Seen by the worker reading a file, which stops at the next piece once it is set.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  bool done_ = false;
};

}  // namespace platform
