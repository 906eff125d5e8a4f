#pragma once
// TAGContainerFutureImpl: the future an opener hands out; set once by its notifier. Any thread
// may set and ask; `get` runs the calling thread's run loop while it waits.

#include <memory>

#include "platform/foundation/Guarded.h"
#include "tagmanager/container/TAGContainerFuture.h"

class TAGContainerFutureImpl : public TAGContainerFuture {
 public:
  std::shared_ptr<TAGContainer> get() override;
  bool isDone() override;
  std::shared_ptr<TAGContainer> container() const { return _container.get(); }
  void setContainer(std::shared_ptr<TAGContainer> container) {
    _container.set(std::move(container));
  }

 private:
  platform::Guarded<std::shared_ptr<TAGContainer>> _container;
};
