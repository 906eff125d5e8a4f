#include "tagmanager/container/TAGContainerFutureImpl.h"

#include <algorithm>

#include "platform/foundation/Clock.h"

std::shared_ptr<TAGContainer> TAGContainerFutureImpl::get() {
  auto loop = platform::RunLoop::current();
  {
    platform::MutexLock lock(mutex_);
    if (_container) return _container;
    waiting_.push_back(loop);
  }
  // No limit: the run loop's own wait is bounded, so the loop goes round.
  while (!isDone()) loop->runUntil([this] { return isDone(); }, platform::seconds(3600));
  platform::MutexLock lock(mutex_);
  std::erase_if(waiting_, [&](const std::weak_ptr<platform::RunLoop>& waiting) {
    return waiting.lock() == loop;
  });
  return _container;
}

std::shared_ptr<TAGContainer> TAGContainerFutureImpl::container() const {
  platform::MutexLock lock(mutex_);
  return _container;
}

void TAGContainerFutureImpl::setContainer(std::shared_ptr<TAGContainer> container) {
  std::vector<std::weak_ptr<platform::RunLoop>> waiting;
  {
    platform::MutexLock lock(mutex_);
    _container = std::move(container);
    waiting = waiting_;
  }
  // A post, not a bare wake-up: a waiter between its look and its sleep still sees it.
  for (const auto& weak : waiting)
    if (auto loop = weak.lock()) loop->perform([] {});
}
