#include "httpengine/HttpEngineHost.h"

#include <utility>

#include "platform/foundation/Guarded.h"

namespace {

platform::Guarded<std::shared_ptr<HttpEngineHost>>& hostSlot() {
  // Never destroyed: operations may end their tasks while the process exits.
  static auto* slot = new platform::Guarded<std::shared_ptr<HttpEngineHost>>;
  return *slot;
}

}  // namespace

void HttpEngineHost::install(std::shared_ptr<HttpEngineHost> host) {
  // The previous host, handed back, goes after the lock is released: its destructor may do
  // anything.
  hostSlot().exchange(std::move(host));
}

std::shared_ptr<HttpEngineHost> HttpEngineHost::installed() { return hostSlot().get(); }
