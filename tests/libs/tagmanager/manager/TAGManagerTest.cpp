// Opening containers through openers and futures (non-default and fresh waits, time-outs, waits
// shared between openers), and data-layer events running every open container's tags.

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "tagmanager/TagContainerSupport.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagResourceMaker.h"
#include "tagmanager/container/TAGContainerFutureImpl.h"
#include "tagmanager/container/TAGContainerOpener.h"
#include "tagmanager/manager/TAGManager.h"
#include "tagmanager/manager/TAGPreviewManager.h"

namespace {

using testsupport::ResourceMaker;
using testsupport::ScriptedReply;

// Seconds in an hour; saved-copy stamps are in milliseconds, so they use kHour * 1000, e.g. 13 *
// 3600 * 1000 = 46,800,000 ms back for a stale copy.
constexpr double kHour = 3600.0;

// Only the version is set, so a test can tell the saved copy ("1") from the network answer ("2")
// by the version alone.
tagpb::TAGPResource versioned(const std::string& version) {
  tagpb::TAGPResource resource;
  resource.set_version(version);
  return resource;
}

// Remembers the container it was told of and the container's refresh time at that moment.
class RecordingNotifier : public TAGContainerOpenerNotifier {
 public:
  // The refresh time is taken at the moment of telling, so a later refresh of the same container
  // cannot change what the test compares.
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override {
    ++count;
    this->container = container;
    refreshTimeWhenTold = container->lastRefreshTime();
  }
  int count = 0;
  std::shared_ptr<TAGContainer> container;
  // Stays -1 until the notifier is told.
  double refreshTimeWhenTold = -1;
};

// A custom tag handler that records the tags it runs.
class RecordingTagHandler : public TAGFunctionCallTagHandler {
 public:
  // Only the tag name is kept; the parameters are ignored.
  void execute(const std::string& tagName, const TAGCustomParameters&) override {
    names.push_back(tagName);
  }
  std::vector<std::string> names;
};

class TAGManagerTest : public ::testing::Test {
 protected:
  // getContainerById gives null for an id that was never opened, so only the containers a test
  // opened are closed, before the shared instance is cleared and any background disk work still
  // running is reported.
  ~TAGManagerTest() override {
    for (const auto& id : {"CTR-A", "CTR-B"}) {
      if (auto container = manager_->getContainerById(id)) container->close();
    }
    TAGManager::clearManagerInstance();
    EXPECT_TRUE(testsupport::backgroundDiskWorkEnded());
  }

  static void runFor(double seconds) {
    platform::RunLoop::main()->runFor(platform::seconds(seconds));
  }
  // Saved-copy stamps and lastRefreshTime are compared in milliseconds, so now is scaled from
  // seconds.
  double nowMs() { return platform::toSeconds(clock_->now()) * 1000.0; }
  // The container server never answers.
  void serverStalls() {
    ScriptedReply stall;
    stall.behaviour = ScriptedReply::Behaviour::StallBeforeHead;
    server_.answer(stall);
  }

  testsupport::TempHome home_;
  platform::ScopedManualClock clock_;
  testsupport::TagLogRecorder log_;
  testsupport::ContainerServer server_;
  // Passing false replaces any shared manager, so each test starts from a fresh one (see
  // SharedManagerIsKeptUnlessReplacedOrCleared).
  std::shared_ptr<TAGManager> manager_ = TAGManager::initWithSameInstance(false);
};

TEST_F(TAGManagerTest, FutureOfANonDefaultOpenIsDoneAtTheSavedCopy) {
  // The copy is one second old, and the server never answers, so only the saved copy can complete
  // the future.
  testsupport::writeSavedCopy("CTR-A", versioned("1"), nowMs() - 1000);
  serverStalls();
  auto future = TAGContainerOpener::openContainerWithId("CTR-A", manager_, 0, std::nullopt);
  ASSERT_NE(future, nullptr);
  // The saved copy is read later, so right after the open the future is not done; `get` waits for
  // it.
  EXPECT_FALSE(future->isDone());
  auto container = future->get();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container, manager_->getContainerById("CTR-A"));
  EXPECT_FALSE(container->isDefault());
}

// `get` sleeps until something reaches its loop: a container handed over from another thread
// while it sleeps wakes it at once. A set that forgot to wake it would leave `get` asleep until
// the watchdog's post, and the test reports it late.
TEST_F(TAGManagerTest, AContainerSetFromAnotherThreadEndsTheFuturesWaitAtOnce) {
  auto container = TAGContainer::initWithId("CTR-A", manager_);
  auto future = std::make_shared<TAGContainerFutureImpl>();
  platform::Mutex mutex;
  std::condition_variable changed;
  bool returned = false;  // under mutex
  bool late = false;      // under mutex
  auto loop = platform::RunLoop::main();
  // The setter spins until the main loop sleeps, so setContainer always lands while `get` is
  // already waiting.
  std::thread setter([&] {
    while (!loop->isWaiting()) std::this_thread::yield();
    future->setContainer(container);
  });
  std::thread watchdog([&] {
    platform::MutexLock lock(mutex);
    // After 5 s without `returned`, the watchdog marks the wait late and posts an empty task,
    // whose only effect is to wake the loop so the test cannot hang.
    if (!changed.wait_for(lock.native(), std::chrono::seconds(5),
                          [&]() REQUIRES(mutex) { return returned; })) {
      late = true;
      loop->perform([] {});
    }
  });
  EXPECT_EQ(future->get(), container);
  {
    platform::MutexLock lock(mutex);
    // `returned` is set under the mutex before notify_all, so the watchdog's predicate sees it and
    // ends its wait without posting.
    returned = true;
    changed.notify_all();
  }
  watchdog.join();
  setter.join();
  platform::MutexLock lock(mutex);
  EXPECT_FALSE(late) << "the container reached the waiting loop only by the watchdog's post";
}

TEST_F(TAGManagerTest, NonDefaultOpenWithoutAnyContentTimesOutAfterTwoSeconds) {
  serverStalls();
  auto notifier = std::make_shared<RecordingNotifier>();
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 0, std::nullopt, notifier);
  // No saved copy was written, so the open goes to the network; waiting for that request starts
  // the time-out count from a known point.
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return server_.requestCount() == 1; }))
      << "the saved-copy failure sends the container to the network, and is not enough";
  // With no timeout given, the wait lasts 2 s: nothing by 1.9 s, told by 2.1 s.
  runFor(1.9);
  EXPECT_EQ(notifier->count, 0);
  runFor(0.2);
  EXPECT_EQ(notifier->count, 1);
  // Nothing arrived, so the notifier is handed the default container.
  EXPECT_TRUE(notifier->container->isDefault());
}

TEST_F(TAGManagerTest, FreshOpenSkipsAStaleSavedCopyAndTakesTheNetworkAnswer) {
  // The copy is 13 hours old, past the 12-hour limit of a fresh open (refresh type 1), so it is
  // skipped.
  testsupport::writeSavedCopy("CTR-A", versioned("1"), nowMs() - 13 * kHour * 1000);
  server_.answerResource(versioned("2"));
  auto notifier = std::make_shared<RecordingNotifier>();
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 1, 5.0, notifier);
  ASSERT_TRUE(testsupport::runUntil([&] { return notifier->count == 1; }));
  // The clock has not moved, so a network success stamps exactly the current time.
  EXPECT_EQ(notifier->refreshTimeWhenTold, nowMs()) << "told at the network success";
  // Six seconds passes the 5 s time-out, which must not tell the notifier a second time.
  runFor(6);
  EXPECT_EQ(notifier->count, 1) << "told once; the time-out finds it told";
}

TEST_F(TAGManagerTest, FreshOpenTakesASavedCopyFromTheLast12Hours) {
  // 11 hours old is inside the limit, so the copy's own stamp becomes the refresh time the
  // notifier sees.
  double stamp = nowMs() - 11 * kHour * 1000;
  testsupport::writeSavedCopy("CTR-A", versioned("1"), stamp);
  serverStalls();
  auto notifier = std::make_shared<RecordingNotifier>();
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 1, 5.0, notifier);
  ASSERT_TRUE(testsupport::runUntil([&] { return notifier->count == 1; }));
  EXPECT_EQ(notifier->refreshTimeWhenTold, stamp);
}

TEST_F(TAGManagerTest, FreshOpenIsToldOfANetworkFailureAndOfItsTimeOut) {
  // A 500 ends the network try at once, so the notifier is told before any time-out, with the
  // default container.
  server_.answer(ScriptedReply::text(500, ""));
  auto failed = std::make_shared<RecordingNotifier>();
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 1, 5.0, failed);
  ASSERT_TRUE(testsupport::runUntil([&] { return failed->count == 1; }));
  EXPECT_TRUE(failed->container->isDefault());

  serverStalls();
  auto timedOut = std::make_shared<RecordingNotifier>();
  // A 3 s time-out: nothing at 2.9 s, told at 3.1 s, not at the 2 s default.
  TAGContainerOpener::openContainerWithId("CTR-B", manager_, 1, 3.0, timedOut);
  runFor(2.9);
  EXPECT_EQ(timedOut->count, 0);
  runFor(0.2);
  EXPECT_EQ(timedOut->count, 1);
}

TEST_F(TAGManagerTest, OpenersOfOneIdAreToldTogetherOrAtOnce) {
  serverStalls();
  auto first = std::make_shared<RecordingNotifier>();
  auto second = std::make_shared<RecordingNotifier>();
  // The first opener's 1 s time-out ends the shared wait for both, although the second asked for
  // 30 s.
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 0, 1.0, first);
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 0, 30.0, second);
  runFor(1.1);
  EXPECT_EQ(first->count, 1);
  EXPECT_EQ(second->count, 1) << "told together with the first";

  auto third = std::make_shared<RecordingNotifier>();
  // The container is already out, so the third notifier is told within the call, before any loop
  // runs.
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 0, 30.0, third);
  EXPECT_EQ(third->count, 1) << "already told: handed over at once";
  EXPECT_EQ(third->container, first->container);
}

TEST_F(TAGManagerTest, ASecondOpenOfOneOpenerTellsNobodyAgain) {
  serverStalls();
  auto notifier = std::make_shared<RecordingNotifier>();
  // One opener with a 1 s time-out; repeated opens of it must not add notifications.
  auto opener = TAGContainerOpener::initWithContainerId("CTR-A", manager_, 1.0, notifier);
  opener->openWithRefreshType(0);
  opener->openWithRefreshType(0);  // while the first waits
  runFor(1.1);
  ASSERT_EQ(notifier->count, 1);
  opener->openWithRefreshType(0);  // once the container is open
  runFor(1.1);
  EXPECT_EQ(notifier->count, 1);
}

TEST_F(TAGManagerTest, OpenerArgumentsAreChecked) {
  // A missing id or manager returns no future and logs an error; a missing notifier only logs and
  // opens nothing.
  EXPECT_EQ(TAGContainerOpener::openContainerWithId(std::nullopt, manager_, 0, std::nullopt),
            nullptr);
  EXPECT_EQ(TAGContainerOpener::openContainerWithId("CTR-A", nullptr, 0, std::nullopt), nullptr);
  TAGContainerOpener::openContainerWithId("CTR-A", manager_, 0, std::nullopt, nullptr);
  EXPECT_EQ(log_.lines("error"),
            (std::vector<std::string>{"containerId must be non-nil", "tagManager must be non-nil",
                                      "notifier must be non-nil"}));
  EXPECT_EQ(manager_->getContainerById("CTR-A"), nullptr);

  serverStalls();
  // A timeout of 150 is kept as given but warned about as too large; no timeout gives 2.0.
  auto opener = TAGContainerOpener::initWithContainerId("CTR-A", manager_, 150.0,
                                                        std::make_shared<RecordingNotifier>());
  EXPECT_EQ(opener->timeout(), 150.0);
  EXPECT_EQ(log_.lines("warning").back(),
            "Excessive timeout detected (150.000000). Timeout should be in seconds.");
  EXPECT_EQ(TAGContainerOpener::initWithContainerId("CTR-A", manager_, std::nullopt,
                                                    std::make_shared<RecordingNotifier>())
                ->timeout(),
            2.0);
}

TEST_F(TAGManagerTest, AnEventRunsTheTagsOfEveryOpenContainer) {
  ResourceMaker r;
  // The event macro reads the data-layer key "event"; the predicate compares it with "go", and the
  // rule fires the "_func" tag, which calls the handler registered as "recorder".
  int eventName = r.string("event");
  *r.resource.add_macro() =
      r.call(r.functionId("_e"), {r.property(r.key("instance_name"), eventName)});
  int isGo = r.addPredicate("_eq", r.macroReference(eventName), r.string("go"));
  int tag = r.addTag("_func", {{"function_call_macro_name", r.string("recorder")}});
  r.addRule({isGo}, {tag});
  r.resource.set_version("1");
  server_.answerResource(r.resource);

  auto recorderA = std::make_shared<testsupport::ContainerCallbackRecorder>();
  auto recorderB = std::make_shared<testsupport::ContainerCallbackRecorder>();
  // Both ids get the same scripted resource, so each container holds the same rule.
  auto a = manager_->openContainerById("CTR-A", recorderA);
  auto b = manager_->openContainerById("CTR-B", recorderB);
  ASSERT_TRUE(testsupport::runUntil(
      [&] { return recorderA->heard("success:1") && recorderB->heard("success:1"); }));
  auto handlerA = std::make_shared<RecordingTagHandler>();
  auto handlerB = std::make_shared<RecordingTagHandler>();
  a->registerFunctionCallTagHandler(handlerA, "recorder");
  b->registerFunctionCallTagHandler(handlerB, "recorder");

  // A push without an event, or with "stay", fails the predicate; only "go" runs the tag, in both
  // containers, before push returns.
  manager_->dataLayer()->push({{"page", platform::Value("home")}});
  manager_->dataLayer()->push({{"event", platform::Value("stay")}});
  EXPECT_TRUE(handlerA->names.empty());
  manager_->dataLayer()->push({{"event", platform::Value("go")}});
  EXPECT_EQ(handlerA->names, (std::vector<std::string>{"recorder"}));
  EXPECT_EQ(handlerB->names, (std::vector<std::string>{"recorder"}));
}

TEST(TAGManagerInstanceTest, SharedManagerIsKeptUnlessReplacedOrCleared) {
  // instance() keeps returning one manager until initWithSameInstance(false) replaces it or
  // clearManagerInstance drops it; the last clear leaves no shared manager behind.
  auto shared = TAGManager::instance();
  EXPECT_EQ(TAGManager::instance(), shared);
  EXPECT_EQ(TAGManager::initWithSameInstance(true), shared);
  auto replaced = TAGManager::initWithSameInstance(false);
  EXPECT_NE(replaced, shared);
  EXPECT_EQ(TAGManager::instance(), replaced);
  TAGManager::clearManagerInstance();
  EXPECT_NE(TAGManager::instance(), replaced);
  TAGManager::clearManagerInstance();
}

}  // namespace
