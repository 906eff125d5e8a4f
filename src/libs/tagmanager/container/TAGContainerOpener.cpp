/*
 * Opens a container for a caller and tells that caller's notifier about it: at once if the manager
 * already holds the container, otherwise when the wait ends. Every open of the same id shares a
 * process-wide waiting list keyed by container id. The first open creates the list and asks the
 * manager to open the container with a waiter callback; later opens join the list, and
 * callNotifiers empties it, telling each entry. An opener hands over its notifier only on its
 * first open. Only the first callNotifiers call on an opener notifies, and the timer set for what
 * is left of the timeout makes that call.
 */
#include "tagmanager/container/TAGContainerOpener.h"

#include <cstdio>
#include <map>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGContainerFutureImpl.h"
#include "tagmanager/container/TAGFutureNotifier.h"
#include "tagmanager/container/TAGWaitForFresh.h"
#include "tagmanager/container/TAGWaitForNonDefaultRefresh.h"
#include "tagmanager/manager/TAGManager.h"

namespace {

using Notifiers = std::vector<std::shared_ptr<TAGContainerOpenerNotifier>>;

// Container id to the notifiers waiting for that container's first notification.
struct WaitingLists {
  platform::Mutex mutex;
  std::map<std::string, Notifiers> lists GUARDED_BY(mutex);
};

WaitingLists& waitingLists() {
  // Allocated and never deleted, so the lists survive static destruction at exit.
  static auto* shared = new WaitingLists;
  return *shared;
}

double nowSeconds() { return platform::toSeconds(platform::Clock::shared()->now()); }

}  // namespace

std::shared_ptr<TAGContainerFuture> TAGContainerOpener::openContainerWithId(
    const std::optional<std::string>& containerId, const std::shared_ptr<TAGManager>& tagManager,
    std::int32_t openType, std::optional<double> timeout) {
  // Without an id or a manager, no future is returned.
  if (!containerId) {
    TAGLog::error("containerId must be non-nil");
    return nullptr;
  }
  if (!tagManager) {
    TAGLog::error("tagManager must be non-nil");
    return nullptr;
  }
  // The caller keeps the future, and the notifier wrapping it is handed to the opener.
  auto future = std::make_shared<TAGContainerFutureImpl>();
  openContainerWithId(containerId, tagManager, openType, timeout,
                      std::make_shared<TAGFutureNotifier>(future));
  return future;
}

void TAGContainerOpener::openContainerWithId(const std::optional<std::string>& containerId,
                                             const std::shared_ptr<TAGManager>& tagManager,
                                             std::int32_t openType, std::optional<double> timeout,
                                             std::shared_ptr<TAGContainerOpenerNotifier> notifier) {
  if (!containerId) {
    TAGLog::error("containerId must be non-nil");
    return;
  }
  if (!tagManager) {
    TAGLog::error("tagManager must be non-nil");
    return;
  }
  if (!notifier) {
    TAGLog::error("notifier must be non-nil");
    return;
  }
  auto opener = initWithContainerId(*containerId, tagManager, timeout, std::move(notifier));
  // Any nonzero type becomes 1 (wait for fresh content), e.g. 5 gives 1; 0 waits for a non-default
  // refresh.
  opener->openWithRefreshType(openType != 0 ? 1 : 0);
}

std::shared_ptr<TAGContainerOpener> TAGContainerOpener::initWithContainerId(
    const std::string& containerId, std::shared_ptr<TAGManager> tagManager,
    std::optional<double> timeout, std::shared_ptr<TAGContainerOpenerNotifier> notifier) {
  double seconds = timeout.value_or(defaultTimeout);
  // A large value is only warned about and still used, e.g. 2000 waits 2000 seconds.
  if (timeout && *timeout >= 100) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", *timeout);
    TAGLog::warning(std::string("Excessive timeout detected (") + text +
                    "). Timeout should be in seconds.");
  }
  // Owned by a shared_ptr from the start, so shared_from_this works in openWithRefreshType.
  return std::shared_ptr<TAGContainerOpener>(
      new TAGContainerOpener(containerId, std::move(tagManager), seconds, std::move(notifier)));
}

TAGContainerOpener::TAGContainerOpener(std::string containerId,
                                       std::shared_ptr<TAGManager> tagManager, double timeout,
                                       std::shared_ptr<TAGContainerOpenerNotifier> notifier)
    : containerId_(std::move(containerId)),
      tagManager_(tagManager),
      _timeout(timeout),
      notifier_(std::move(notifier)) {}

void TAGContainerOpener::openWithRefreshType(std::int32_t openType) {
  // The start time lets the timer get only what is left of the timeout, e.g. 2 s minus 0.3 s spent
  // opening gives 1.7 s.
  double start = nowSeconds();
  auto manager = tagManager_.lock();
  if (!manager) return;
  std::shared_ptr<TAGContainer> container;
  auto notifier = notifier_.exchange(nullptr);
  // Opened before: its notifier has been told, or waits to be, and nobody else is to be told.
  if (!notifier) return;
  {
    WaitingLists& waiting = waitingLists();
    platform::MutexLock lock(waiting.mutex);
    auto list = waiting.lists.find(containerId_);
    if (list != waiting.lists.end()) {
      // An earlier open has not notified yet: told together with it.
      list->second.push_back(std::move(notifier));
      return;
    }
    // The lookup and the list entry happen under one lock, so a second open of the same id either
    // finds the container or joins this list.
    container = manager->getContainerById(containerId_);
    if (!container) waiting.lists[containerId_].push_back(notifier);
  }
  if (container) {
    notifier->containerAvailable(container);
    return;
  }
  // Opened outside the waiting lists' lock: the container's lock is held when a refresh tells
  // the waiters, and they take the waiting lists' lock then.
  std::shared_ptr<TAGContainerCallback> waiter;
  if (openType == 1) {
    waiter = std::make_shared<TAGWaitForFresh>(
        shared_from_this(), nowSeconds() * 1000.0 - TAGContainer::refreshPeriodOnSuccess);
  } else {
    waiter = std::make_shared<TAGWaitForNonDefaultRefresh>(shared_from_this());
  }
  container = manager->openContainerById(containerId_, waiter);
  auto self = shared_from_this();
  // The timer holds the opener and the container until it fires.
  platform::Timer::scheduled(platform::seconds(_timeout - (nowSeconds() - start)), false,
                             [self, container](platform::Timer&) { self->handleTimer(container); });
}

void TAGContainerOpener::callNotifiers(const std::shared_ptr<TAGContainer>& container) {
  // The flag makes only the first call, from any source, tell anyone.
  if (_haveNotified.exchange(true)) return;
  Notifiers notifiers;
  {
    WaitingLists& waiting = waitingLists();
    platform::MutexLock lock(waiting.mutex);
    auto list = waiting.lists.find(containerId_);
    if (list != waiting.lists.end()) {
      // The list is taken out and erased under the lock, so a later open of this id starts a new
      // list.
      notifiers = std::move(list->second);
      waiting.lists.erase(list);
    }
  }
  // Notified outside the waiting lists' lock, so a notifier that opens again can take that lock.
  for (const auto& notifier : notifiers) {
    if (notifier) notifier->containerAvailable(container);
  }
}

void TAGContainerOpener::handleTimer(const std::shared_ptr<TAGContainer>& container) {
  // When the timeout runs out, the container is handed over with whatever content it holds by
  // then.
  callNotifiers(container);
}
