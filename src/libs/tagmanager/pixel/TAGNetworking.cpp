/*
 * Builds the pixel GET requests and queues each one as a TAGNetOperation, fresh hits on one queue
 * and hits that failed before on a retry queue limited to one at a time. `init` also starts
 * watching the pixel host and turns its status reports into the reachable flag, calling the
 * observer only when the flag changes.
 */
#include "tagmanager/pixel/TAGNetworking.h"

#include "tagmanager/base/TAGDispatchUtil.h"
#include "tagmanager/base/TAGServerConfig.h"

TAGNetworking::TAGNetworking()
    : queue_(platform::OperationQueue::create("TAGNetworking")),
      retryQueue_(platform::OperationQueue::create("TAGNetworking.retry")) {
  // The fresh queue keeps whatever limit it is created with, so only retries are serialised.
  retryQueue_->setMaxConcurrentOperationCount(1);
}

std::shared_ptr<TAGNetworking> TAGNetworking::init() {
  auto networking = create();
  networking->_reachability = TAGNetReachability::create(TAGServerConfig::pixelHost());
  std::weak_ptr<TAGNetworking> weak = networking;
  // The weak capture stops the watcher from keeping this object alive, and reports that arrive
  // after it is gone do nothing. Only status 1 clears the flag.
  networking->_reachability->setStatusChange([weak](std::int32_t status) {
    if (auto self = weak.lock()) self->setIsReachable(status != 1);
  });
  networking->_reachability->start();
  return networking;
}

TAGNetworking::~TAGNetworking() {
  if (_reachability) _reachability->stop();
}

platform::URLRequest TAGNetworking::requestWithURL(const std::string& url) {
  platform::URLRequest request(url);
  request.setHTTPMethod("GET");
  request.setValue(TAGDispatchUtil::userAgentString(), "User-Agent");
  return request;
}

std::shared_ptr<TAGNetOperation> TAGNetworking::sendURL(const std::string& url,
                                                        TAGNetOperation::Completion completion,
                                                        bool failedBefore, double timeoutSeconds) {
  platform::URLRequest request = requestWithURL(url);
  request.setTimeoutInterval(timeoutSeconds);
  auto operation = TAGNetOperation::operationWithRequest(std::move(request), std::move(completion));
  (failedBefore ? retryQueue_ : queue_)->addOperation(operation);
  return operation;
}

void TAGNetworking::setIsReachable(bool reachable) {
  // The exchange returns the old value, so a report that repeats the current state does not call
  // the observer.
  if (_isReachable.exchange(reachable) == reachable) return;
  if (auto observer = isReachableObserver_.get()) observer();
}
