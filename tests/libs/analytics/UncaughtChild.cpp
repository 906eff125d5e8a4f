// A process that starts the usage analytics as the application does, stores one screen view and
// then lets an exception go uncaught. The collection hosts come from the environment.
//
//   analytics_uncaught_child <home> [chain] [instance-lock | held-lock | tracker-lock |
//                                    store-lock | store-busy | worker | worker-hit | return |
//                                    return-while-sending | hold-store]
//
// "chain" installs a terminate handler of its own first, which ends the process with exit code
// 42, to show that the analytics handler hands over to it. "instance-lock" throws from the
// tracker factory, so the exception goes uncaught while the analytics instance lock is held.
// "held-lock" throws once the analytics log waits for a lock that is never let go, as a lock the
// thrower holds would be: the report then cannot end. "tracker-lock" throws from inside the
// default tracker's send, under the tracker's lock. "store-lock" holds the hit store's write
// lock for good from a connection of its own, as another process might, before it throws.
// "store-busy" has another process hold the hit store's write lock, then has the analytics
// thread wait for it inside a store operation, and throws. "hold-store" is that other process:
// it takes the lock of the store at <home>, says so with a byte on its standard output, and
// keeps the lock until its standard input ends (its parent is gone).
// "worker" throws on a thread of its own while the main thread waits to join it, for good.
// "worker-hit" does the same with one screen view stored and waiting (no timer dispatch: the
// interval is 0), so only the report could send it.
// "worker-after-batch" sends one screen view as an ordinary batch from a thread of its own while
// the main thread waits to join it, waits (20 s at most) until the batch's answer has been
// handled, and then throws there.
// "return" throws nothing: it hands one screen view to the tracker and returns from `main` at
// once, with no terminate notification (exit status 0); the collection host reads as unreachable.
// "return-while-sending" returns from `main` as "return" does, while a thread of its own keeps
// sending hits through the default tracker.

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsBatchingDispatcher.h"
#include "analytics/AnalyticsDataStore.h"
#include "analytics/AnalyticsDictionaryBuilder.h"
#include "analytics/AnalyticsDispatchSender.h"
#include "analytics/AnalyticsFields.h"
#include "analytics/AnalyticsLogger.h"
#include "analytics/AnalyticsTracker.h"
#include "analytics/AnalyticsTrackerImpl.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/net/FakeReachabilitySource.h"
#include "sqlite/SQLDatabase.h"

extern char** environ;

namespace {

[[noreturn]] void previousHandler() { _exit(42); }

[[noreturn]] void throwUncaught() { throw std::out_of_range("lecture index past the end"); }

// A lock taken for good by a thread of its own, which never lets go.
std::mutex& heldForGood() {
  static std::mutex gate;
  static std::once_flag once;
  std::call_once(once, [] {
    std::mutex started;
    std::condition_variable cv;
    bool holding = false;
    std::thread([&] {
      gate.lock();
      {
        // Notified under the lock: the waiter's variables live until it has seen `holding`.
        std::lock_guard<std::mutex> lock(started);
        holding = true;
        cv.notify_one();
      }
      // Holds the gate until the process ends.
      std::mutex never;
      std::unique_lock<std::mutex> wait(never);
      std::condition_variable().wait(wait, [] { return false; });
    }).detach();
    std::unique_lock<std::mutex> lock(started);
    cv.wait(lock, [&] { return holding; });
  });
  return gate;
}

// A logger whose every line waits for the lock held for good.
class BlockedLogger : public AnalyticsLogger {
 public:
  void verbose(const std::string&) override { wait(); }
  void info(const std::string&) override { wait(); }
  void warning(const std::string&) override { wait(); }
  void error(const std::string&) override { wait(); }
  std::uint32_t logLevel() const override { return 4; }
  void setLogLevel(std::uint32_t) override {}

 private:
  static void wait() { std::lock_guard<std::mutex> lock(heldForGood()); }
};

// A logger that tells when a batch's answer has been handled ("<n> hit(s) sent").
class SentWatcher : public AnalyticsLogger {
 public:
  void verbose(const std::string& message) override { see(message); }
  void info(const std::string& message) override { see(message); }
  void warning(const std::string& message) override { see(message); }
  void error(const std::string& message) override { see(message); }
  std::uint32_t logLevel() const override { return 4; }
  void setLogLevel(std::uint32_t) override {}

  // Whether a batch was answered and handled within `bound`.
  bool waitForSent(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return sent_; });
  }

 private:
  void see(const std::string& message) {
    if (message.find(" hit(s) sent") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex_);
    sent_ = true;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool sent_ = false;  // guarded by mutex_
};

// Hands hits on to the analytics dispatcher, but throws at the first one: the exception goes
// uncaught inside the tracker's send, with the tracker's lock held.
class ThrowingForwarder : public AnalyticsDispatchSender {
 public:
  void queueModel(std::shared_ptr<AnalyticsTrackerModel> model) override {
    if (!thrown_.exchange(true)) throwUncaught();
    Analytics::sharedInstance()->dispatcher()->queueModel(std::move(model));
  }
  void queueDispatch(const platform::Dictionary& parameters) override {
    Analytics::sharedInstance()->dispatcher()->queueDispatch(parameters);
  }
  void sendExceptionModel(std::shared_ptr<AnalyticsTrackerModel> model) override {
    Analytics::sharedInstance()->dispatcher()->sendExceptionModel(std::move(model));
  }

 private:
  std::atomic<bool> thrown_{false};
};

void throwUnderTheTrackersLock(Analytics& analytics) {
  auto tracker =
      AnalyticsTrackerImpl::trackerWithDispatcher(std::make_shared<ThrowingForwarder>(), "crash");
  tracker->set(kAnalyticsTrackingId, "UA-12345-3");
  analytics.setDefaultTracker(tracker);
  tracker->send({{kAnalyticsHitType, platform::Value("appview")}});
}

// Takes the hit store's write lock from a connection of its own and keeps it.
void holdTheStoreLock(Analytics& analytics) {
  analytics.clientId();  // the store is set up
  static std::shared_ptr<SQLDatabase> holder = SQLDatabase::databaseWithPath(
      AnalyticsDataStore::databaseFullPath(AnalyticsDataStore::kCurrentStoreName).value_or(""));
  if (!holder->open() || !holder->executeUpdate("BEGIN EXCLUSIVE")) std::_Exit(3);
}

// Takes the store's write lock in another process (this program, "hold-store") and waits until
// it holds it; the lock goes when this process ends and the holder's input with it.
void holdTheStoreFromAnotherProcess(const char* home) {
  int toHolder[2], fromHolder[2];
  if (pipe(toHolder) != 0 || pipe(fromHolder) != 0) std::_Exit(3);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toHolder[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromHolder[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toHolder[1]);
  posix_spawn_file_actions_addclose(&actions, fromHolder[0]);
  std::string self = "/proc/self/exe", homeArg = home, mode = "hold-store";
  char* argv[] = {self.data(), homeArg.data(), mode.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0) std::_Exit(3);
  close(toHolder[0]);
  close(fromHolder[1]);
  char held = 0;
  if (read(fromHolder[0], &held, 1) != 1) std::_Exit(3);
}

[[noreturn]] void holdStore() {
  auto holder = SQLDatabase::databaseWithPath(
      AnalyticsDataStore::databaseFullPath(AnalyticsDataStore::kCurrentStoreName).value_or(""));
  if (!holder->open() || !holder->executeUpdate("BEGIN EXCLUSIVE")) std::_Exit(3);
  if (write(STDOUT_FILENO, "1", 1) != 1) std::_Exit(3);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// Another process holds the store; the analytics thread is inside a store operation waiting for
// it when main throws.
void throwWhileTheStoreIsBusy(Analytics& analytics, const char* home) {
  analytics.clientId();  // the store is set up
  holdTheStoreFromAnotherProcess(home);
  static std::atomic<bool> waiting{false};
  auto store = analytics.dispatcher()->dataStore();
  Analytics::thread()->runLoop()->perform([store] {
    waiting.store(true);
    store->addHit({{"parameters", platform::Dictionary{{"&t", platform::Value("appview")}}}});
  });
  while (!waiting.load()) std::this_thread::yield();
  throwUncaught();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::Paths::setHome(argv[1]);
  std::set<std::string> modes(argv + 2, argv + argc);
  if (modes.count("hold-store")) holdStore();
  if (modes.count("chain")) std::set_terminate(&previousHandler);
  // Nothing is sent while the process ends (the first dispatch, 1 s after start on a clock that
  // does not move, never comes): the hit can only be kept by being stored.
  const bool returns = modes.count("return") || modes.count("return-while-sending");
  if (returns) {
    platform::Clock::setShared(std::make_shared<platform::ManualClock>());
    platform::ReachabilitySource::setShared(std::make_shared<platform::FakeReachabilitySource>(0));
  }
  auto analytics = Analytics::sharedInstance();
  analytics->setTrackUncaughtExceptions(true);
  analytics->setDispatchInterval(20.0);
  analytics->logger()->setLogLevel(4);
  analytics->trackerWithTrackingId("UA-12345-1");
  if (modes.count("instance-lock")) {
    analytics->setTrackerImplClass(
        [](auto, const std::string&) -> std::shared_ptr<AnalyticsTrackerImpl> { throwUncaught(); });
    analytics->trackerWithTrackingId("UA-12345-2");
  }
  if (modes.count("held-lock")) {
    heldForGood();
    analytics->setLogger(std::make_shared<BlockedLogger>());
  }
  if (modes.count("return-while-sending")) {
    // Past its rate limit the tracker only logs; the lines would flood the test's output.
    analytics->logger()->setLogLevel(0);
    static std::atomic<bool> sent{false};
    std::thread([tracker = analytics->defaultTracker()] {
      for (;;) {
        tracker->send({{kAnalyticsHitType, platform::Value("appview")}});
        sent.store(true);
      }
    }).detach();
    while (!sent.load()) std::this_thread::yield();
    return 0;
  }
  if (modes.count("return")) {
    analytics->defaultTracker()->send({{kAnalyticsHitType, platform::Value("appview")},
                                       {"&cd", platform::Value("handed over last")}});
    return 0;
  }
  if (modes.count("tracker-lock")) throwUnderTheTrackersLock(*analytics);
  if (modes.count("store-lock")) holdTheStoreLock(*analytics);
  if (modes.count("store-busy")) throwWhileTheStoreIsBusy(*analytics, argv[1]);
  if (modes.count("worker-hit")) {
    analytics->setDispatchInterval(0);
    analytics->defaultTracker()->send({{kAnalyticsHitType, platform::Value("appview")}});
    Analytics::performOnThreadAndWait([] {});  // stored
  }
  if (modes.count("worker-after-batch")) {
    analytics->setDispatchInterval(0);
    auto watcher = std::make_shared<SentWatcher>();
    analytics->setLogger(watcher);
    analytics->defaultTracker()->send({{kAnalyticsHitType, platform::Value("appview")}});
    Analytics::performOnThreadAndWait([] {});  // stored
    std::thread([&] {
      analytics->dispatcher()->dispatch();
      watcher->waitForSent(std::chrono::seconds(20));
      throwUncaught();
    }).join();
    return 0;
  }
  if (modes.count("worker") || modes.count("worker-hit")) {
    std::thread(throwUncaught).join();
    return 0;
  }
  throwUncaught();
}
