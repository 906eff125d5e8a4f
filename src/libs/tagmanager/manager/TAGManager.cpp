/*
 * Implements the tag manager. It holds a process-wide shared instance behind its own mutex, a data
 * layer whose two listeners are registered at creation, and a table of open containers by id under
 * mutex_. Container work runs outside mutex_. Opening builds the container unlocked and inserts it
 * after a second check. Preview and refresh first take a copy of the table.
 */
#include "tagmanager/manager/TAGManager.h"

#include <map>
#include <vector>

#include "platform/foundation/Assert.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/manager/TAGAdClickReferrerListener.h"
#include "tagmanager/manager/TAGManagerListener.h"
#include "tagmanager/manager/TAGPreviewManager.h"

namespace {

struct Shared {
  platform::Mutex mutex;
  std::shared_ptr<TAGManager> manager GUARDED_BY(mutex);
};

Shared& shared() {
  // Allocated and never deleted, so the shared instance is still reachable during static
  // destruction at exit.
  static auto* value = new Shared;
  return *value;
}

}  // namespace

TAGManager::TAGManager() : _dataLayer(std::make_shared<TAGDataLayer>()) {}

std::shared_ptr<TAGManager> TAGManager::make() {
  // The manager is owned by a shared_ptr before the listeners are made, since TAGManagerListener
  // is handed that pointer.
  auto manager = std::shared_ptr<TAGManager>(new TAGManager);
  manager->_dataLayer->registerListener(std::make_shared<TAGManagerListener>(manager));
  manager->_dataLayer->registerListener(std::make_shared<TAGAdClickReferrerListener>());
  return manager;
}

std::shared_ptr<TAGManager> TAGManager::instance() { return initWithSameInstance(true); }

std::shared_ptr<TAGManager> TAGManager::initWithSameInstance(bool sameInstance) {
  Shared& s = shared();
  platform::MutexLock lock(s.mutex);
  // With sameInstance false, a new manager always replaces the stored one; callers holding the old
  // one keep it alive.
  if (s.manager && sameInstance) return s.manager;
  s.manager = make();
  return s.manager;
}

void TAGManager::clearManagerInstance() {
  Shared& s = shared();
  platform::MutexLock lock(s.mutex);
  s.manager.reset();
}

std::shared_ptr<TAGContainer> TAGManager::openContainerById(
    const std::string& containerId, std::shared_ptr<TAGContainerCallback> callback) {
  auto alreadyOpen = [&] {
    TAGLog::error("Container id: " + containerId + " has already been opened");
    return nullptr;
  };
  {
    platform::MutexLock lock(mutex_);
    if (containers_.count(containerId)) return alreadyOpen();
  }
  // Made outside the manager's lock, which is never held while a container's lock is taken.
  auto container = TAGContainer::initWithId(containerId, shared_from_this());
  if (auto server = ctfeServerAddress()) container->setCtfeServerAddress(server);
  {
    platform::MutexLock lock(mutex_);
    // A second check is needed because the lock was released while the container was built. When
    // another thread opened the same id meanwhile, this call returns null, and its container is
    // dropped without being loaded.
    if (!containers_.emplace(containerId, container).second) return alreadyOpen();
  }
  container->loadWithCallback(std::move(callback));
  return container;
}

std::shared_ptr<TAGContainer> TAGManager::getContainerById(const std::string& containerId) {
  platform::MutexLock lock(mutex_);
  auto it = containers_.find(containerId);
  return it == containers_.end() ? nullptr : it->second;
}

void TAGManager::removeContainerById(const std::string& containerId) {
  platform::MutexLock lock(mutex_);
  containers_.erase(containerId);
}

bool TAGManager::previewWithUrl(const std::optional<std::string>& url) {
  std::map<std::string, std::shared_ptr<TAGContainer>> open;
  std::optional<std::string> previewedId, previewPath;
  std::int32_t mode = 0;
  try {
    platform::MutexLock lock(mutex_);
    auto& preview = TAGPreviewManager::instance();
    // Preview data is generated and read under mutex_, so the id, path and mode come from one
    // request. A std::exception from there is logged and answered with false.
    if (!preview.generatePreviewDataForUrl(url)) return false;
    previewedId = preview.containerId();
    previewPath = preview.ctfeUrlPath();
    mode = preview.previewMode();
    open = containers_;
  } catch (const std::exception& e) {
    TAGLog::error(std::string("Calling previewWithUrl threw an exception: ") + e.what());
    return false;
  }
  // Containers are reached outside the manager's lock: a container's lock is held while the
  // application hears of its loads, and the application may call the manager from there.
  for (const auto& [id, container] : open) {
    bool previewed = previewedId && id == *previewedId;
    // In mode 1, the previewed container gets the preview path, and any other container that has a
    // path has it cleared. In mode 0, only the previewed container's path is cleared. Only
    // containers changed this way are refreshed.
    if (mode == 1 && previewed) {
      container->setCtfeUrlPathAndQuery(previewPath);
    } else if ((mode == 1 && container->ctfeUrlPathAndQuery()) || (mode == 0 && previewed)) {
      container->setCtfeUrlPathAndQuery(std::nullopt);
    } else {
      continue;
    }
    container->refresh();
  }
  return true;
}

void TAGManager::refreshTagsInAllContainers(const std::string& eventName) {
  std::vector<std::shared_ptr<TAGContainer>> snapshot;
  {
    platform::MutexLock lock(mutex_);
    for (const auto& [id, container] : containers_) snapshot.push_back(container);
  }
  for (const auto& container : snapshot) container->evaluateTags(eventName);
}

void TAGManager::setLogger(std::shared_ptr<TAGLogger> logger) {
  TAGLog::setLogger(std::move(logger));
}

std::shared_ptr<TAGLogger> TAGManager::logger() { return TAGLog::logger(); }
