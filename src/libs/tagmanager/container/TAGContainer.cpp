/*
 * Builds the container's runtime from the first default content found (binary container file, then
 * property-list file, then JSON file, else an empty expanded resource), and builds a new runtime
 * each time a resource is accepted later. The typed getters share typedValue, which reads the
 * runtime, evaluates a macro reference and converts the result, falling back to the type's default
 * when the container is closed or anything throws. refresh rations early network loads with a
 * token count kept in atomics. loadWithCallback wires the disk and network load callbacks to the
 * storage and the scheduler under the recursive lock; close tears them down and then drops the
 * container from the manager.
 */
#include "tagmanager/container/TAGContainer.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "tagmanager/base/TAGExceptionNames.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/container/TAGResourceUtil.h"
#include "tagmanager/manager/TAGManager.h"
#include "tagmanager/manager/TAGPreviewManager.h"
#include "tagmanager/runtime/TAGExpandedResourceBuilder.h"
#include "tagmanager/runtime/TAGFunctionCallMacroHandlerAdapter.h"
#include "tagmanager/runtime/TAGFunctionCallTagHandlerAdapter.h"
#include "tagmanager/tags/TAGArbitraryPixel.h"
#include "tagmanager/tags/TAGUniversalAnalytics.h"
#include "tagmanager/values/TAGBoolean.h"
#include "tagmanager/values/TAGTypes.h"

namespace {

std::string exceptionReason(const std::exception& e) { return e.what(); }

}  // namespace

TAGContainer::TAGContainer(std::string containerId, const std::shared_ptr<TAGManager>& tagManager,
                           std::shared_ptr<TAGResourceStorage> resourceStorage)
    : _containerId(std::move(containerId)), _tagManager(tagManager) {
  // The lock is held only because _resourceStorage is declared guarded by mutex_.
  platform::RecursiveMutexLock lock(mutex_);
  _resourceStorage = std::move(resourceStorage);
}

std::shared_ptr<TAGContainer> TAGContainer::initWithId(
    const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager) {
  // The storage defaults to TAGResourceStorageImpl for the same id.
  return initWithId(containerId, tagManager, TAGResourceStorageImpl::create(containerId));
}

std::shared_ptr<TAGContainer> TAGContainer::initWithId(
    const std::string& containerId, const std::shared_ptr<TAGManager>& tagManager,
    std::shared_ptr<TAGResourceStorage> resourceStorage) {
  auto container = create(containerId, tagManager, std::move(resourceStorage));
  // The content is set up only after create has handed back a shared_ptr:
  // setupEvaluatorsWithExpandedResource calls weak_from_this, which would be empty inside the
  // constructor.
  container->createInitialContainer();
  return container;
}

void TAGContainer::createInitialContainer() {
  auto storage = resourceStorage();
  if (auto resource = storage->loadResourceFromContainerFile(_containerId)) {
    // Passing true keeps the bundled binary out of _lastLoadedResource, so loadAfterDelay later
    // asks the scheduler without a version.
    setupEvaluatorsWithResource(resource, true);
    return;
  }
  if (auto expanded = storage->loadExpandedResourceFromPlistFile(_containerId)) {
    setupEvaluatorsWithExpandedResource(expanded);
    return;
  }
  if (auto expanded = storage->loadExpandedResourceFromJsonFile(_containerId)) {
    setupEvaluatorsWithExpandedResource(expanded);
    return;
  }
  TAGLog::error("No default container found; creating an empty container.");
  // An empty resource still yields a runtime, so the getters answer with their defaults instead of
  // reporting a closed container.
  setupEvaluatorsWithExpandedResource(TAGExpandedResource::builder().build());
}

bool TAGContainer::setupEvaluatorsWithResource(
    const std::shared_ptr<const tagpb::TAGPResource>& resource, bool isDefaultResource) {
  std::shared_ptr<const TAGExpandedResource> expanded;
  try {
    expanded = TAGResourceUtil::expandResource(*resource);
  } catch (const platform::Exception& e) {
    // Only an invalid-resource exception becomes a false return; any other exception reaches the
    // caller untouched.
    if (e.name() != kTAGInvalidResourceException) throw;
    TAGLog::error("Not loading resource: " + TAGResourceUtil::summaryOfResource(*resource) +
                  " because it is invalid: " + e.name() + ": " + e.reason());
    return false;
  }
  // setupEvaluatorsWithExpandedResource takes this recursive lock again, so for anyone holding the
  // lock, _lastLoadedResource and the runtime change together.
  platform::RecursiveMutexLock lock(mutex_);
  if (!isDefaultResource) _lastLoadedResource = resource;
  setupEvaluatorsWithExpandedResource(expanded);
  return true;
}

void TAGContainer::setupEvaluatorsWithExpandedResource(
    const std::shared_ptr<const TAGExpandedResource>& resource) {
  auto manager = tagManager();
  // With the manager gone, the tags and the runtime get a null data layer.
  auto dataLayer = manager ? manager->dataLayer() : nullptr;
  // The adapters get only a weak reference to the container, which owns the runtime they are
  // passed to.
  std::weak_ptr<TAGContainer> weak = weak_from_this();
  TAGRuntime::TrackingTags tags = {std::make_shared<TAGArbitraryPixel>(),
                                   std::make_shared<TAGUniversalAnalytics>(dataLayer)};
  auto runtime = TAGRuntime::runtimeWithResource(
      resource, dataLayer, std::make_shared<TAGFunctionCallMacroHandlerAdapter>(weak),
      std::make_shared<TAGFunctionCallTagHandlerAdapter>(weak), tags);
  // The runtime is built before the lock is taken; only the version and the swap happen under it.
  platform::RecursiveMutexLock lock(mutex_);
  _resourceVersion = resource->version();
  _runtime.set(std::move(runtime));
}

double TAGContainer::currentTimeInMilliseconds() {
  // For example, 12.5 s on the shared clock gives 12500 ms.
  return platform::toSeconds(platform::Clock::shared()->now()) * 1000.0;
}

bool TAGContainer::isDefaultContainerRefreshMode() const {
  auto manager = tagManager();
  // A refresh mode of 1 is what the log lines call DEFAULT_CONTAINER mode; without a manager the
  // answer is false.
  return manager && manager->refreshMode() == 1;
}

template <class Value, class Convert>
Value TAGContainer::typedValue(const char* getter, const std::string& key, Value fallback,
                               Convert convert) {
  // Any std::exception from reading the runtime, evaluating the key or converting the value yields
  // the fallback after an error line.
  try {
    auto runtime = this->runtime();
    if (!runtime) {
      TAGLog::error(std::string(getter) + " called for closed container");
      return fallback;
    }
    return convert(runtime->evaluateMacroReference(key)->value());
  } catch (const std::exception& e) {
    TAGLog::error(std::string("Calling ") + getter + " threw an exception: " + exceptionReason(e) +
                  " Returning default value.");
    return fallback;
  }
}

bool TAGContainer::booleanForKey(const std::string& key) {
  // Each getter passes its type's default from TAGTypes as the fallback, plus a converter from the
  // evaluated value.
  return typedValue(
      "booleanForKey", key, TAGTypes::defaultBoolean()->boolValue(),
      [](const TAGPValue::Ref& v) { return TAGTypes::valueToBoolean(v)->boolValue(); });
}

double TAGContainer::doubleForKey(const std::string& key) {
  return typedValue(
      "doubleForKey", key, TAGTypes::getDouble(TAGTypes::defaultDouble()),
      [](const TAGPValue::Ref& v) { return TAGTypes::getDouble(TAGTypes::valueToDouble(v)); });
}

std::int64_t TAGContainer::int64ForKey(const std::string& key) {
  return typedValue(
      "int64ForKey", key, TAGTypes::getInt64(TAGTypes::defaultInt64()),
      [](const TAGPValue::Ref& v) { return TAGTypes::getInt64(TAGTypes::valueToInt64(v)); });
}

std::string TAGContainer::stringForKey(const std::string& key) {
  return typedValue("stringForKey", key, *TAGTypes::defaultString(),
                    [](const TAGPValue::Ref& v) { return *TAGTypes::valueToString(v); });
}

void TAGContainer::refresh() {
  platform::RecursiveMutexLock lock(mutex_);
  try {
    if (!runtime()) {
      TAGLog::warning("refresh called for closed container");
    } else if (isDefaultContainerRefreshMode()) {
      TAGLog::warning("Container is in DEFAULT_CONTAINER mode. Refresh request is ignored.");
    } else {
      double now = currentTimeInMilliseconds();
      // The token check runs first; _lastRefreshMethodCalledTime is stored only after an accepted
      // refresh, because tokens are earned from that time.
      if (useAvailableTokenWithCurrentTime(now)) {
        TAGLog::verbose("Container refresh requested.");
        // A delay of 0 asks the scheduler for an immediate load; loadAfterDelay re-takes the
        // recursive lock.
        loadAfterDelay(0);
        _lastRefreshMethodCalledTime = now;
      } else {
        TAGLog::verbose("Container refresh was called too often. Ignored.");
      }
    }
  } catch (const std::exception& e) {
    TAGLog::error("Calling refresh threw an exception: " + exceptionReason(e));
  }
}

bool TAGContainer::useAvailableTokenWithCurrentTime(double now) {
  double last = _lastRefreshMethodCalledTime.load();
  // Zero means no refresh has been accepted yet, so the first one always passes and spends a token
  // (30 becomes 29).
  if (last == 0) {
    _numTokens = _numTokens.load() - 1;
    return true;
  }
  double elapsed = now - last;
  // Within 5 s of the last accepted refresh nothing changes, e.g. elapsed 3000 ms gives false with
  // the tokens untouched.
  if (elapsed < minimumRefreshPeriodInBurstMode) return false;
  std::uint32_t tokens = _numTokens.load();
  if (tokens < maximumTokenCount) {
    // One token per full 15 min since the last accepted refresh; e.g. 40 min with 10 tokens earns
    // floor(2400000 / 900000) = 2, leaving 11 after this one is spent.
    double earned = std::floor(elapsed / minimumRefreshPeriod);
    // Comparing before the cast caps the count at 30 and keeps a long gap, such as days earning
    // hundreds of tokens, from overflowing the uint32.
    tokens = earned >= maximumTokenCount - tokens ? maximumTokenCount
                                                  : tokens + static_cast<std::uint32_t>(earned);
  }
  if (tokens == 0) {
    // The count is stored but the time is not, so the next call measures from the same last
    // accepted refresh and may have earned a token.
    _numTokens = tokens;
    return false;
  }
  _numTokens = tokens - 1;
  return true;
}

void TAGContainer::close() {
  {
    platform::RecursiveMutexLock lock(mutex_);
    try {
      if (_networkLoadScheduler) _networkLoadScheduler->close();
      _networkLoadScheduler.reset();
      _resourceStorage.reset();
      // Closing a callback silences the application's callback, so a load outcome still in flight
      // reports to no one.
      if (diskLoadCallback_) diskLoadCallback_->close();
      diskLoadCallback_.reset();
      if (networkLoadCallback_) networkLoadCallback_->close();
      networkLoadCallback_.reset();
      // Without a runtime, the getters log and return defaults, evaluateTags does nothing and
      // refresh only warns.
      _runtime.set(nullptr);
    } catch (const std::exception& e) {
      TAGLog::error("Calling close threw an exception: " + exceptionReason(e));
    }
  }
  // Outside the container's lock: the manager takes its own lock first when it reaches into
  // containers, so taking them the other way round here could deadlock.
  if (auto manager = tagManager()) manager->removeContainerById(_containerId);
}

void TAGContainer::registerFunctionCallTagHandler(
    std::shared_ptr<TAGFunctionCallTagHandler> handler, const std::string& tagName) {
  platform::RecursiveMutexLock lock(mutex_);
  // A second handler under the same name replaces the first.
  functionCallTagHandlers_[tagName] = std::move(handler);
}

void TAGContainer::registerFunctionCallMacroHandler(
    std::shared_ptr<TAGFunctionCallMacroHandler> handler, const std::string& macroName) {
  platform::RecursiveMutexLock lock(mutex_);
  functionCallMacroHandlers_[macroName] = std::move(handler);
}

std::shared_ptr<TAGFunctionCallTagHandler> TAGContainer::functionCallTagHandlerForTag(
    const std::string& tagName) {
  platform::RecursiveMutexLock lock(mutex_);
  auto it = functionCallTagHandlers_.find(tagName);
  // nullptr when no handler is registered under that name.
  return it == functionCallTagHandlers_.end() ? nullptr : it->second;
}

std::shared_ptr<TAGFunctionCallMacroHandler> TAGContainer::functionCallMacroHandlerForMacro(
    const std::string& macroName) {
  platform::RecursiveMutexLock lock(mutex_);
  auto it = functionCallMacroHandlers_.find(macroName);
  return it == functionCallMacroHandlers_.end() ? nullptr : it->second;
}

void TAGContainer::evaluateTags(const std::string& eventName) {
  if (auto runtime = this->runtime()) runtime->evaluateTags(eventName);
}

void TAGContainer::loadWithCallback(std::shared_ptr<TAGContainerCallback> callback) {
  loadWithCallback(std::move(callback), TAGResourceLoaderScheduler::create(_containerId));
}

void TAGContainer::loadWithCallback(
    std::shared_ptr<TAGContainerCallback> callback,
    std::shared_ptr<TAGResourceLoaderScheduler> resourceLoaderScheduler) {
  platform::RecursiveMutexLock lock(mutex_);
  // diskLoadCallback_ marks a started load; close clears it.
  if (diskLoadCallback_) {
    throw platform::Exception(kTAGContainerAlreadyLoadedException,
                              "Container already loaded: container Id:" + _containerId);
  }
  std::weak_ptr<TAGContainer> weak = weak_from_this();
  diskLoadCallback_ = std::make_shared<TAGDiskLoadCallback>(callback, weak);
  // In default-container mode only the disk callback is created, which marks the load as started,
  // but nothing is loaded.
  if (isDefaultContainerRefreshMode()) {
    TAGLog::info("Container is in DEFAULT_CONTAINER mode. Use default container.");
    return;
  }
  if (_resourceStorage) _resourceStorage->setLoadCallback(diskLoadCallback_);
  networkLoadCallback_ = std::make_shared<TAGNetworkLoadCallback>(callback, weak);
  resourceLoaderScheduler->setLoadCallback(networkLoadCallback_);
  auto& preview = TAGPreviewManager::instance();
  // While this container is being previewed, the preview path is recorded and sent to the
  // scheduler.
  if (preview.isPreviewingContainer(_containerId)) {
    _ctfeUrlPathAndQuery = preview.ctfeUrlPath();
    resourceLoaderScheduler->setCtfeUrlPathAndQuery(_ctfeUrlPathAndQuery);
  }
  if (_ctfeServerAddress) resourceLoaderScheduler->setCtfeServerAddress(_ctfeServerAddress);
  _networkLoadScheduler = std::move(resourceLoaderScheduler);
  // Started last, because loadAfterDelay, which the load callbacks use, does nothing until
  // _networkLoadScheduler has been set above.
  if (_resourceStorage) _resourceStorage->loadResourceFromDiskInBackground();
}

void TAGContainer::loadAfterDelay(double delay) {
  platform::RecursiveMutexLock lock(mutex_);
  if (isDefaultContainerRefreshMode() || !_networkLoadScheduler) return;
  std::optional<std::string> version;
  // No version while only default content has been loaded.
  if (_lastLoadedResource) version = _lastLoadedResource->version();
  _networkLoadScheduler->loadAfterDelay(delay, version);
}

void TAGContainer::saveResourceToDisk(const std::shared_ptr<const tagpb::TAGPResource>& resource) {
  platform::RecursiveMutexLock lock(mutex_);
  char text[64];
  std::snprintf(text, sizeof text, "%f", lastRefreshTime());
  TAGLog::verbose(std::string("Saving resource to disk with timestamp of ") + text);
  auto saved = std::make_shared<tagpb::TAGPResourceWithMetadata>();
  // The time stamp is lastRefreshTime truncated toward zero, e.g. 1234.9 becomes 1234; the
  // resource is copied into the wrapper message.
  saved->set_time_stamp(static_cast<std::int64_t>(lastRefreshTime()));
  *saved->mutable_resource() = *resource;
  // After close the storage is null, so nothing is saved.
  if (_resourceStorage) _resourceStorage->saveResourceToDiskInBackground(saved);
}

std::shared_ptr<const tagpb::TAGPResource> TAGContainer::lastLoadedResource() {
  platform::RecursiveMutexLock lock(mutex_);
  return _lastLoadedResource;
}

std::optional<std::string> TAGContainer::resourceVersion() {
  platform::RecursiveMutexLock lock(mutex_);
  return _resourceVersion;
}

std::optional<std::string> TAGContainer::ctfeServerAddress() {
  platform::RecursiveMutexLock lock(mutex_);
  return _ctfeServerAddress;
}

void TAGContainer::setCtfeServerAddress(std::optional<std::string> address) {
  platform::RecursiveMutexLock lock(mutex_);
  _ctfeServerAddress = std::move(address);
  // A scheduler made later receives the stored value from loadWithCallback instead.
  if (_networkLoadScheduler) _networkLoadScheduler->setCtfeServerAddress(_ctfeServerAddress);
}

std::optional<std::string> TAGContainer::ctfeUrlPathAndQuery() {
  platform::RecursiveMutexLock lock(mutex_);
  return _ctfeUrlPathAndQuery;
}

void TAGContainer::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
  platform::RecursiveMutexLock lock(mutex_);
  _ctfeUrlPathAndQuery = std::move(pathAndQuery);
  // A scheduler made later receives the stored value from loadWithCallback instead.
  if (_networkLoadScheduler) _networkLoadScheduler->setCtfeUrlPathAndQuery(_ctfeUrlPathAndQuery);
}

std::shared_ptr<TAGResourceLoaderScheduler> TAGContainer::networkLoadScheduler() {
  platform::RecursiveMutexLock lock(mutex_);
  return _networkLoadScheduler;
}

std::shared_ptr<TAGResourceStorage> TAGContainer::resourceStorage() {
  platform::RecursiveMutexLock lock(mutex_);
  return _resourceStorage;
}
