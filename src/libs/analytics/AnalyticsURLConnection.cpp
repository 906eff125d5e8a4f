/*
 * Runs one request on the analytics thread and reports its outcome once through the completion
 * handler. initWithRequest posts start to the run loop, and start either fakes a 200 answer in dry
 * run or launches a time-limited platform connection with this object as its weak delegate. Every
 * ending path goes through finish, whose finished_ flag lets only the first call through.
 */
#include "analytics/AnalyticsURLConnection.h"

#include "analytics/Analytics.h"
#include "platform/foundation/Thread.h"

// Read once in start, so switching it affects only requests whose start runs afterwards.
std::atomic<bool> AnalyticsURLConnection::_dryRun{false};

AnalyticsURLConnection::Class AnalyticsURLConnection::connectionClass() {
  return {&AnalyticsURLConnection::initWithRequest, &AnalyticsURLConnection::setDryRun};
}

std::shared_ptr<AnalyticsURLConnection> AnalyticsURLConnection::initWithRequest(
    const platform::URLRequest& request, std::shared_ptr<platform::dispatch::Queue> completionQueue,
    CompletionHandler completionHandler) {
  // Built with new because the constructor is private. The posted block holds a strong reference,
  // which keeps the object alive until start has run.
  std::shared_ptr<AnalyticsURLConnection> connection(new AnalyticsURLConnection(
      request, std::move(completionQueue), std::move(completionHandler)));
  Analytics::thread()->runLoop()->perform([connection] { connection->start(); });
  return connection;
}

AnalyticsURLConnection::AnalyticsURLConnection(
    platform::URLRequest request, std::shared_ptr<platform::dispatch::Queue> completionQueue,
    CompletionHandler completionHandler)
    : _request(std::move(request)),
      _completionQueue(std::move(completionQueue)),
      _completionHandler(std::move(completionHandler)) {}

void AnalyticsURLConnection::start() {
  auto runLoop = Analytics::thread()->runLoop();
  std::shared_ptr<platform::URLConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    // A cancel that ran before this block makes start do nothing, as does a second call.
    if (started_ || finished_) return;
    started_ = true;
    if (dryRun()) {
      _response = platform::URLResponse("", 200, {});
      _data = platform::Bytes();
    } else {
      // However steadily a host trickles its answer, the request ends at the limit.
      platform::URLRequest request = _request;
      request.setTimeLimit(kRequestTimeLimit);
      // The platform connection holds this object only weakly, while this object keeps the
      // connection in _connection until finish moves it out, so the two do not own each other.
      connection = platform::URLConnection::make(std::move(request), weak_from_this());
      connection->scheduleInRunLoop(runLoop);
      _connection = connection;
    }
  }
  // Dry run: no connection exists, so finish is reached directly, with no error.
  if (!connection) {
    finish(std::nullopt);
    return;
  }
  // Called after the lock is released, so no delegate callback reached from it runs while mutex_
  // is held.
  connection->start();
}

void AnalyticsURLConnection::cancel() {
  std::shared_ptr<platform::URLConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    if (finished_) return;
    // Clears the data so that the completion reports none.
    _data.reset();
    connection = _connection;
  }
  if (connection) connection->cancel();
  finish(std::nullopt);
}

void AnalyticsURLConnection::connectionDidReceiveResponse(platform::URLConnection&,
                                                          const platform::URLResponse& response) {
  std::shared_ptr<platform::URLConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    if (finished_) return;
    _response = response;
    // Whether the host took the hits or not, the answer's head says all the dispatcher reads:
    // the body, however long, slow or endless, changes nothing, and reading it would cost its
    // bytes at every retry.
    _data.emplace();
    connection = _connection;
  }
  if (connection) connection->cancel();
  finish(std::nullopt);
}

void AnalyticsURLConnection::connectionDidFinishLoading(platform::URLConnection&) {
  finish(std::nullopt);
}

void AnalyticsURLConnection::connectionDidFailWithError(platform::URLConnection&,
                                                        const platform::Error& error) {
  finish(error);
}

void AnalyticsURLConnection::finish(std::optional<platform::Error> error) {
  std::shared_ptr<platform::URLConnection> connection;
  {
    platform::MutexLock lock(mutex_);
    if (finished_) return;
    finished_ = true;
    // Moved out so the platform connection is released when this function returns, outside the
    // lock.
    connection = std::move(_connection);
  }
  if (!_completionHandler) return;
  // The completion reads the response and data as they are when it runs.
  auto self = shared_from_this();
  auto complete = [self, error = std::move(error)] {
    self->_completionHandler(self->response(), self->data(), error);
  };
  if (_completionQueue) {
    _completionQueue->async(std::move(complete));
  } else {
    Analytics::thread()->runLoop()->perform(std::move(complete));
  }
}

std::optional<platform::URLResponse> AnalyticsURLConnection::response() const {
  platform::MutexLock lock(mutex_);
  return _response;
}

std::optional<platform::Bytes> AnalyticsURLConnection::data() const {
  platform::MutexLock lock(mutex_);
  return _data;
}

bool AnalyticsURLConnection::isInFlight() const {
  platform::MutexLock lock(mutex_);
  // False before the posted start has run, and again once finish has run.
  return started_ && !finished_;
}
