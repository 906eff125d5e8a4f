#pragma once
// TAGNetworking: the queues pixel hits are sent through, and whether the pixel host is reachable.
// Hits that never failed are sent all at once (a batch is at most a dispatch's worth), so a host
// that takes requests and never answers holds only its own hits; hits that failed before go one
// at a time through a queue of their own, so that retries cannot crowd out a fresh hit. Each
// request has the time-out its sender gives it.
// `isReachable` is true from the start and false exactly while the watched host reports "not
// reachable"; a host that cannot be watched leaves it true for good. Its observer hears every
// change (on the main run loop, where reachability reports).
//
// Any thread may send.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/foundation/Guarded.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/SharedObject.h"
#include "tagmanager/pixel/TAGNetOperation.h"
#include "tagmanager/pixel/TAGNetReachability.h"

class TAGNetworking : public std::enable_shared_from_this<TAGNetworking> {
  CH_SHARED_OBJECT(TAGNetworking)

 public:
  // Starts watching the pixel host.
  static std::shared_ptr<TAGNetworking> init();
  ~TAGNetworking();

  // A GET for `url` that ignores cached data, with the tag manager's user agent.
  static platform::URLRequest requestWithURL(const std::string& url);
  // The operation, already queued (on the retry queue when the hit `failedBefore`), failing
  // once `timeoutSeconds` have passed since it started; `completion` runs on TAGThread.
  std::shared_ptr<TAGNetOperation> sendURL(
      const std::string& url, TAGNetOperation::Completion completion, bool failedBefore = false,
      double timeoutSeconds = platform::URLRequest::kDefaultTimeout);

  bool isReachable() const { return _isReachable.load(); }
  void setIsReachable(bool reachable);
  void setIsReachableObserver(std::function<void()> observer) {
    isReachableObserver_.set(std::move(observer));
  }
  const std::shared_ptr<TAGNetReachability>& reachability() const { return _reachability; }
  const std::shared_ptr<platform::OperationQueue>& queue() const { return queue_; }
  const std::shared_ptr<platform::OperationQueue>& retryQueue() const { return retryQueue_; }

 protected:
  TAGNetworking();

 private:
  const std::shared_ptr<platform::OperationQueue> queue_;
  const std::shared_ptr<platform::OperationQueue> retryQueue_;
  std::shared_ptr<TAGNetReachability> _reachability;
  std::atomic<bool> _isReachable{true};
  platform::Guarded<std::function<void()>> isReachableObserver_;
};
