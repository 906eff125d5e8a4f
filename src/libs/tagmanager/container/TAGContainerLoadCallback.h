#pragma once
// TAGContainerLoadCallback: what the container's disk and network load callbacks share: the
// container they apply outcomes to (held weakly: the container owns its callbacks) and the
// application's callback they report to, which `close` silences.

#include <memory>

#include "platform/foundation/Guarded.h"
#include "tagmanager/container/TAGContainerCallback.h"
#include "tagmanager/container/TAGLoadCallback.h"

template <class Resource>
class TAGContainerLoadCallback : public TAGLoadCallback<Resource> {
 public:
  TAGContainerLoadCallback(std::shared_ptr<TAGContainerCallback> callback,
                           std::weak_ptr<TAGContainer> container)
      : container_(std::move(container)), callback_(std::move(callback)) {}

  void close() { callback_.set(nullptr); }

 protected:
  std::shared_ptr<TAGContainerCallback> callback() const { return callback_.get(); }

  const std::weak_ptr<TAGContainer> container_;

 private:
  platform::Guarded<std::shared_ptr<TAGContainerCallback>> callback_;
};
