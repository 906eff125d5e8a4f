#include "tagmanager/container/TAGContainerFutureImpl.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

std::shared_ptr<TAGContainer> TAGContainerFutureImpl::get() {
  auto loop = platform::RunLoop::current();
  // The container may arrive from the loader's thread without a post here: watched.
  while (!isDone()) loop->runUntilWatching([this] { return isDone(); }, platform::seconds(0.1));
  return container();
}

bool TAGContainerFutureImpl::isDone() { return container() != nullptr; }
