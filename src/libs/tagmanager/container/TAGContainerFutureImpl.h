#pragma once
// TAGContainerFutureImpl: the future an opener hands out; set once by its notifier. Any thread
// may set and ask; `get` runs the calling thread's run loop while it waits, and the set wakes
// that loop by a post, so the wait looks at the future only when something arrived.

#include <memory>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "tagmanager/container/TAGContainerFuture.h"

class TAGContainerFutureImpl : public TAGContainerFuture {
 public:
  std::shared_ptr<TAGContainer> get() override EXCLUDES(mutex_);
  bool isDone() override { return container() != nullptr; }
  std::shared_ptr<TAGContainer> container() const EXCLUDES(mutex_);
  void setContainer(std::shared_ptr<TAGContainer> container) EXCLUDES(mutex_);

 private:
  mutable platform::Mutex mutex_;
  std::shared_ptr<TAGContainer> _container GUARDED_BY(mutex_);
  // The loops of the threads waiting in `get`, woken when the container is set.
  std::vector<std::weak_ptr<platform::RunLoop>> waiting_ GUARDED_BY(mutex_);
};
