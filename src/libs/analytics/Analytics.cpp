/*
 * Implements the process-wide analytics entry point: a shared instance made on first use, plus a
 * logger slot and opt-out state kept in never-destroyed statics outside it, and a thread started
 * once. Trackers are made through the factory under the recursive instance lock, keyed by trimmed
 * name, and each is handed the dispatcher. The dispatcher is made on demand and published through
 * an atomic so that readers skip the lock. Options are stored under the lock, and the dry-run
 * option is pushed to the connection class. `reset` swaps out the dispatcher, drains the analytics
 * thread, then deletes the store files.
 */
#include "analytics/Analytics.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "analytics/AnalyticsBatchingDispatcher.h"
#include "analytics/AnalyticsDataStore.h"
#include "analytics/AnalyticsDefaultLogger.h"
#include "analytics/AnalyticsFields.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/AnalyticsNotifications.h"
#include "analytics/AnalyticsStringUtil.h"
#include "analytics/AnalyticsTrackerImpl.h"
#include "analytics/AnalyticsUncaughtExceptionHandler.h"
#include "analytics/AnalyticsUsageTracker.h"

namespace {

// Starts with the default logger, so logging works before `setLogger` is ever called. The mutex
// guards only the pointer, and callers log through their own copy.
struct LoggerSlot {
  platform::Mutex mutex;
  std::shared_ptr<AnalyticsLogger> logger GUARDED_BY(mutex) =
      std::make_shared<AnalyticsDefaultLogger>();
};

LoggerSlot& loggerSlot() {
  // Never destroyed: any thread may log while the process exits.
  static auto* slot = new LoggerSlot;
  return *slot;
}

// The flag is atomic so any thread reads it without a lock. Its observers are notified from
// `setOptOut`.
struct OptOutState {
  std::atomic<bool> optOut{false};
  platform::NotificationCenter observers;
};

OptOutState& optOutState() {
  // Never destroyed, so the flag and its observers stay usable during static destruction at exit.
  static auto* state = new OptOutState;
  return *state;
}

}  // namespace

std::shared_ptr<Analytics> Analytics::sharedInstance() {
  // Once set up, the instance is read without a lock. Setting it up takes the class lock; it is
  // recursive and the instance is recorded before its set-up, so a call made during the set-up
  // on the same thread finds it.
  static std::atomic<std::shared_ptr<Analytics>*> ready{nullptr};
  // The release store below pairs with this acquire load, so a thread that sees the pointer also
  // sees the finished set-up, without taking the lock.
  if (auto* instance = ready.load(std::memory_order_acquire)) return *instance;
  static auto* classLock = new platform::RecursiveMutex;
  static std::shared_ptr<Analytics>* instance = nullptr;
  platform::RecursiveMutexLock lock(*classLock);
  if (!instance) {
    // The pointer is assigned before `init()` runs. A call made from inside `init` on this thread
    // re-enters the recursive lock and finds it, while other threads wait on the lock until
    // `ready` is stored.
    instance = new std::shared_ptr<Analytics>(new Analytics());
    (*instance)->init();
    ready.store(instance, std::memory_order_release);
  }
  return *instance;
}

std::shared_ptr<AnalyticsLogger> Analytics::sharedLogger() {
  LoggerSlot& slot = loggerSlot();
  platform::MutexLock lock(slot.mutex);
  return slot.logger;
}

std::shared_ptr<platform::Thread> Analytics::thread() {
  static std::once_flag once;
  static std::shared_ptr<platform::Thread>* analyticsThread = nullptr;
  // `call_once` starts exactly one thread even when several threads ask at once. The heap-held
  // pointer is never freed, so it stays valid at exit.
  std::call_once(once, [] {
    analyticsThread = new std::shared_ptr<platform::Thread>(
        platform::Thread::startWithRunLoop("AnalyticsThread"));
  });
  return *analyticsThread;
}

void Analytics::performOnThreadAndWait(const std::function<void()>& work) {
  auto runLoop = thread()->runLoop();
  // Running inline when already on the analytics thread avoids the thread waiting on itself, which
  // would never return.
  if (runLoop->isCurrent()) {
    work();
  } else {
    runLoop->performAndWait(work);
  }
}

Analytics::Analytics() = default;

void Analytics::init() {
  {
    platform::RecursiveMutexLock lock(mutex_);
    // The factory and connection class are set before `dispatcher()` runs, so the first dispatcher
    // made receives this connection class.
    _trackerImplClass = &AnalyticsTrackerImpl::trackerWithDispatcher;
    _urlConnectionClass = AnalyticsURLConnection::connectionClass();
  }
  if (!dispatcher()) ANALYTICS_LOG_ERROR("Dispatcher initialization failed: (null)");
}

std::shared_ptr<AnalyticsTracker> Analytics::defaultTracker() {
  AnalyticsUsageTracker::trackAction("defaultTracker");
  // Read without the lock. Only a weak reference is kept, so a default tracker destroyed since
  // yields null.
  return _defaultTracker.load().lock();
}

void Analytics::setDefaultTracker(const std::shared_ptr<AnalyticsTracker>& tracker) {
  AnalyticsUsageTracker::trackAction("setDefaultTracker:");
  platform::RecursiveMutexLock lock(mutex_);
  _defaultTracker.store(tracker);
}

std::shared_ptr<AnalyticsTracker> Analytics::trackerWithName(const std::string& name,
                                                             const std::string& trackingId) {
  return trackerWithName(name, trackingId, false);
}

std::shared_ptr<AnalyticsTracker> Analytics::guestTrackerWithTrackingId(
    const std::string& trackingId) {
  return trackerWithName(trackingId, trackingId, true);
}

std::shared_ptr<AnalyticsTracker> Analytics::trackerWithName(const std::string& name,
                                                             const std::string& trackingId,
                                                             bool guest) {
  // Names are matched after trimming, so "a" and " a " share one tracker.
  std::string trimmed = AnalyticsStringUtil::trim(name);
  if (trimmed.empty()) {
    ANALYTICS_LOG_ERROR("Nil or empty name supplied. Cannot create tracker.");
    return nullptr;
  }
  AnalyticsUsageTracker::trackAction("trackerWithName:trackingId:");
  platform::RecursiveMutexLock lock(mutex_);
  auto known = _trackers.find(trimmed);
  // An existing tracker is returned as it is: `trackingId` and `guest` are not applied to it.
  if (known != _trackers.end()) return known->second;
  auto tracker = _trackerImplClass ? _trackerImplClass(dispatcherLocked(), trimmed) : nullptr;
  // A missing factory, or one that returns null, stores nothing.
  if (!tracker) return nullptr;
  tracker->an_set(kAnalyticsTrackingId, trackingId);
  if (guest) tracker->markAsGuest();
  _trackers[trimmed] = tracker;
  // The new tracker becomes the default only while no live default exists.
  if (!_defaultTracker.load().lock()) _defaultTracker.store(tracker);
  return tracker;
}

void Analytics::removeTrackerByName(const std::string& name) {
  AnalyticsUsageTracker::trackAction("removeTrackerByName:");
  // Declared before the lock, so the lock is released first, and any last reference to the removed
  // tracker is dropped outside it.
  std::shared_ptr<AnalyticsTracker> removed;
  platform::RecursiveMutexLock lock(mutex_);
  auto found = _trackers.find(name);
  if (found == _trackers.end()) return;
  removed = found->second;
  _trackers.erase(removed->name());
  // The default is cleared only when it is the removed tracker.
  if (_defaultTracker.load().lock() == removed) _defaultTracker.store({});
}

void Analytics::dispatch() {
  AnalyticsUsageTracker::trackAction("dispatch");
  // `dispatcher()` makes one when none exists; when it cannot be made, the call does nothing.
  if (auto current = dispatcher()) current->dispatch();
}

double Analytics::dispatchInterval() {
  auto current = dispatcher();
  // 0.0 when no dispatcher can be made.
  return current ? current->dispatchInterval() : 0.0;
}

void Analytics::setDispatchInterval(double interval) {
  AnalyticsUsageTracker::trackAction("setDispatchInterval:");
  if (auto current = dispatcher()) current->setDispatchInterval(interval);
}

bool Analytics::trackUncaughtExceptions() {
  AnalyticsUsageTracker::trackAction("trackUncaughtExceptions");
  platform::RecursiveMutexLock lock(mutex_);
  return _trackUncaughtExceptions;
}

void Analytics::setTrackUncaughtExceptions(bool track) {
  AnalyticsUsageTracker::trackAction("setTrackUncaughtExceptions:");
  platform::RecursiveMutexLock lock(mutex_);
  // Installing or restoring runs under the lock, so two threads toggling cannot interleave the
  // handler change with the flag write.
  if (track) {
    AnalyticsInstallUncaughtExceptionHandler();
  } else {
    AnalyticsRestoreUncaughtExceptionHandler();
  }
  _trackUncaughtExceptions = track;
}

bool Analytics::optOut() {
  AnalyticsUsageTracker::trackAction("optOut");
  return an_optOut();
}

bool Analytics::an_optOut() { return optOutState().optOut.load(); }

void Analytics::setOptOut(bool optOut) {
  AnalyticsUsageTracker::trackAction("setOptOut:");
  // The flag is stored before observers are posted, so an observer that reads `an_optOut` sees the
  // new value. Observers run on the calling thread.
  optOutState().optOut.store(optOut);
  optOutState().observers.post(kAnalyticsOptOutKeyPath, {}, {{kKeyValueChangeNewKey, optOut}});
}

bool Analytics::dryRun() {
  AnalyticsUsageTracker::trackAction("dryRun");
  platform::RecursiveMutexLock lock(mutex_);
  return _dryRun;
}

void Analytics::setDryRun(bool dryRun) {
  AnalyticsUsageTracker::trackAction("setDryRun:");
  platform::RecursiveMutexLock lock(mutex_);
  _dryRun = dryRun;
  // The switch is optional. When present, it runs under the recursive lock and may call back into
  // the instance.
  if (_urlConnectionClass.setDryRun) _urlConnectionClass.setDryRun(dryRun);
}

AnalyticsURLConnection::Class Analytics::urlConnectionClass() {
  platform::RecursiveMutexLock lock(mutex_);
  return _urlConnectionClass;
}

void Analytics::setUrlConnectionClass(AnalyticsURLConnection::Class connectionClass) {
  platform::RecursiveMutexLock lock(mutex_);
  _urlConnectionClass = std::move(connectionClass);
  // A newly set connection class takes the current dry-run setting at once.
  if (_urlConnectionClass.setDryRun) _urlConnectionClass.setDryRun(_dryRun);
}

void Analytics::setLogger(std::shared_ptr<AnalyticsLogger> logger) {
  std::shared_ptr<AnalyticsLogger> previous;
  {
    LoggerSlot& slot = loggerSlot();
    platform::MutexLock lock(slot.mutex);
    // Setting the logger already in place returns early and records no usage.
    if (slot.logger == logger) return;
    // The old logger is moved into a local that is released when the function returns, after the
    // slot lock has been dropped, so its destructor never runs under that lock.
    previous = std::move(slot.logger);
    slot.logger = std::move(logger);
  }
  AnalyticsUsageTracker::trackAction("setLogger:");
}

std::optional<std::string> Analytics::clientId() {
  // Without the lock: the store may wait for the analytics thread, whose work (building a hit)
  // asks for this very client id, and the lock may be held by a thread that will never let go
  // (an exception thrown under it, on its way to the uncaught-exception report).
  auto current = _dispatcher.load();
  return current ? current->clientId() : std::nullopt;
}

void Analytics::reset() {
  std::shared_ptr<AnalyticsBatchingDispatcher> old;
  {
    platform::RecursiveMutexLock lock(mutex_);
    old = _dispatcher.exchange(nullptr);
    // A negative interval stops periodic dispatch on the old dispatcher before it is dropped.
    if (old) old->setDispatchInterval(-1.0);
    _trackers.clear();
    _defaultTracker.store({});
  }
  // Everything queued on the thread before now has run once this returns.
  performOnThreadAndWait([] {});
  // Released only after the thread has drained, so work already queued with the old dispatcher ran
  // while this reference still held it.
  old.reset();
  for (const char* name :
       {AnalyticsDataStore::kOldStoreName, AnalyticsDataStore::kCurrentStoreName}) {
    auto path = AnalyticsDataStore::databaseFullPath(name);
    // A store without a path is skipped. Removal errors are ignored, so a missing file does not
    // stop the loop.
    if (!path) continue;
    std::error_code ignored;
    // The hits a quit kept for the next launch go with the store they were meant for.
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-pending"}) {
      std::filesystem::remove(*path + suffix, ignored);
    }
  }
}

std::shared_ptr<AnalyticsBatchingDispatcher> Analytics::dispatcher() {
  // Lock-free fast path. `dispatcherLocked` checks again under the lock, so threads racing here
  // make only one dispatcher.
  if (auto current = _dispatcher.load()) return current;
  platform::RecursiveMutexLock lock(mutex_);
  return dispatcherLocked();
}

std::shared_ptr<AnalyticsBatchingDispatcher> Analytics::dispatcherLocked() {
  if (auto current = _dispatcher.load()) return current;
  auto made = AnalyticsBatchingDispatcher::dispatcher();
  if (!made) {
    // Nothing is stored on failure, so the next call tries again.
    ANALYTICS_LOG_ERROR("Cannot initiate dispatcher: (null)");
    return nullptr;
  }
  // The new dispatcher gets the connection class current at its creation.
  made->setUrlConnectionClass(_urlConnectionClass);
  _dispatcher.store(made);
  return made;
}

Analytics::Trackers Analytics::trackers() {
  platform::RecursiveMutexLock lock(mutex_);
  // Returns a copy of the map taken under the lock, so callers can iterate it without holding the
  // lock.
  return _trackers;
}

void Analytics::setTrackers(Trackers trackers) {
  platform::RecursiveMutexLock lock(mutex_);
  _trackers = std::move(trackers);
}

Analytics::TrackerClass Analytics::trackerImplClass() {
  platform::RecursiveMutexLock lock(mutex_);
  return _trackerImplClass;
}

void Analytics::setTrackerImplClass(TrackerClass trackerClass) {
  platform::RecursiveMutexLock lock(mutex_);
  _trackerImplClass = std::move(trackerClass);
}

void Analytics::setDispatcher(std::shared_ptr<AnalyticsBatchingDispatcher> dispatcher) {
  platform::RecursiveMutexLock lock(mutex_);
  // Stored as given; unlike `dispatcherLocked`, this does not pass it the connection class.
  _dispatcher.store(std::move(dispatcher));
}

platform::ObserverToken Analytics::addObserver(const std::string& keyPath,
                                               KeyValueObserver observer) {
  // The wrapper hands the observer only the notification's userInfo, which `setOptOut` fills with
  // the new value under `kKeyValueChangeNewKey`.
  return optOutState().observers.addObserver(
      keyPath, [observer = std::move(observer)](const platform::Notification& notification) {
        observer(notification.userInfo);
      });
}
