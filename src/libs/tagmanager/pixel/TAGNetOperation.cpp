/*
 * Runs one pixel request as a concurrent operation. `start` marks it executing, then opens a
 * connection on TAGThread whose delegate is the operation itself, and each delegate callback ends
 * in `finish`. `finish` drops the connection and flips executing to finished at most once. It also
 * takes the completion out under the lock, so the completion runs at most once, whichever of
 * answer, error or cancel gets there first.
 */
#include "tagmanager/pixel/TAGNetOperation.h"

#include "tagmanager/base/TAGDispatchUtil.h"

void TAGNetOperation::start() {
  _isExecuting = true;
  stateDidChange();
  if (!isReady()) return;
  auto self = std::static_pointer_cast<TAGNetOperation>(shared_from_this());
  TAGDispatchUtil::background(
      [self] {
        // A cancel that got in first has already finished the operation, so no connection is
        // opened and the second `finish` has no completion left to run.
        if (self->_isCancelled) {
          self->finish();
          return;
        }
        // The time-out bounds the whole request as well as its silences.
        platform::URLRequest request = self->_request;
        request.setTimeLimit(request.timeoutInterval());
        // The connection holds its delegate only weakly, so it does not by itself keep the
        // operation alive.
        std::weak_ptr<platform::URLConnectionDelegate> delegate = self;
        self->connection_ = platform::URLConnection::make(std::move(request), delegate);
        self->connection_->scheduleInRunLoop(TAGDispatchUtil::runLoop());
        self->connection_->start();
      },
      false);
}

void TAGNetOperation::cancel() {
  auto self = std::static_pointer_cast<TAGNetOperation>(shared_from_this());
  TAGDispatchUtil::background(
      [self] {
        if (self->connection_) self->connection_->cancel();
        // A cancelled operation reports no status, even if a head had arrived.
        self->statusCode_.reset();
        self->_isCancelled = true;
        self->finish();
      },
      false);
}

std::optional<int> TAGNetOperation::statusCode() const {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::statusCode");
  return statusCode_;
}

const std::optional<platform::Error>& TAGNetOperation::error() const {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::error");
  return _error;
}

void TAGNetOperation::connectionDidReceiveResponse(platform::URLConnection&,
                                                   const platform::URLResponse& response) {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::connectionDidReceiveResponse");
  // The status is all the dispatcher reads: whether the host took the hit or not, the body,
  // however long, slow or endless, changes nothing, and reading it would cost its bytes at every
  // retry.
  statusCode_ = response.statusCode();
  if (connection_) connection_->cancel();
  finish();
}

void TAGNetOperation::connectionDidReceiveData(platform::URLConnection&, const platform::Bytes&) {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::connectionDidReceiveData");
}

void TAGNetOperation::connectionDidFailWithError(platform::URLConnection&,
                                                 const platform::Error& error) {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::connectionDidFailWithError");
  _error = error;
  finish();
}

void TAGNetOperation::connectionDidFinishLoading(platform::URLConnection&) {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::connectionDidFinishLoading");
  // A load that ends without a head still completes, with neither status nor error set.
  finish();
}

void TAGNetOperation::finish() {
  TAGDispatchUtil::assertOnThread("TAGNetOperation::finish");
  connection_.reset();
  // The exchange makes the executing-to-finished change happen once, even when `finish` runs again
  // after a cancel.
  if (_isExecuting.exchange(false)) {
    _isFinished = true;
    stateDidChange();
  }
  // The completion is moved out under the lock and called after the lock is released, so any later
  // `finish` finds it empty.
  Completion completion;
  {
    platform::MutexLock lock(mutex_);
    completion = std::move(completion_);
    completion_ = nullptr;
  }
  if (completion) completion(*this);
}
