// The pixel-hit dispatcher against a loopback pixel endpoint on the manual clock: the rate
// limiter, batches, deleting and keeping failed hits, reachability, and the request's form.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "platform/net/FakeReachabilitySource.h"
#include "platform/net/URLError.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"
#include "support/TempHome.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagPixelSupport.h"
#include "tagmanager/base/TAGServerConfig.h"
#include "tagmanager/pixel/TAGDispatcher.h"
#include "tagmanager/pixel/TAGNetOperation.h"
#include "tagmanager/pixel/TAGNetReachability.h"

namespace {

using testsupport::onTagThread;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ScriptedServer;
using testsupport::storedHits;

// A pixel host that answers each request (204) a fixed time of clock after it came in. It
// keeps the time each waiting answer is due, so a test can tell an answer the clock has made
// due from one that is still to come, whatever the threads have managed to do so far.
class SlowHost {
 public:
  explicit SlowHost(double answerSeconds)
      : answerSeconds_(answerSeconds),
        server_([this](const ScriptedRequest&) { return answerWhenDue(); }) {}
  // Lets every waiting answer go before the server joins its threads.
  ~SlowHost() {
    {
      platform::MutexLock lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  const ScriptedServer& server() const { return server_; }

  // Requests whose answer is due only after `now`.
  std::size_t answersDueAfter(platform::MonoTime now) const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        dues_.begin(), dues_.end(), [&](platform::MonoTime due) { return due > now; }));
  }

 private:
  ScriptedReply answerWhenDue() EXCLUDES(mutex_) {
    auto clock = platform::Clock::shared();
    const auto due = clock->monotonicNow() + platform::seconds(answerSeconds_);
    platform::MutexLock lock(mutex_);
    auto mine = dues_.insert(due);
    platform::waitUntil(cv_, lock.native(), due, [&]() REQUIRES(mutex_) { return stopping_; });
    dues_.erase(mine);
    return ScriptedReply::text(204, "");
  }

  const double answerSeconds_;
  mutable platform::Mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::multiset<platform::MonoTime> dues_ GUARDED_BY(mutex_);
  ScriptedServer server_;
};

// Waits for what the dispatcher does on the tag manager's thread (its store, its operations, its
// view of the network), which tells the main loop nothing.
bool tagThreadEventually(const std::function<bool()>& condition) {
  return testsupport::runUntilWatching(condition);
}

class TAGPixelDispatcherTest : public ::testing::Test {
 protected:
  TAGPixelDispatcherTest()
      : endpoint_([this](const ScriptedRequest&) {
          platform::MutexLock lock(mutex_);
          return ScriptedReply::text(status_, "");
        }) {
    TAGServerConfig::setPixelHost("127.0.0.1");
  }
  ~TAGPixelDispatcherTest() override {
    dispatcher_.reset();
    onTagThread();
    TAGServerConfig::setPixelHost("");
  }

  // A dispatcher whose timer does not run: the test dispatches by hand.
  std::shared_ptr<TAGDispatcher> manualDispatcher() {
    dispatcher_ = TAGDispatcher::init();
    dispatcher_->setDispatchInterval(0);
    onTagThread();
    return dispatcher_;
  }

  void answerWith(int status) {
    platform::MutexLock lock(mutex_);
    status_ = status;
  }

  std::string url(const std::string& path) const { return endpoint_.url(path); }

  std::size_t inFlight() {
    std::size_t count = 0;
    onTagThread([&] { count = dispatcher_->operationCount(); });
    return count;
  }

  // Dispatches and waits until the batch has been answered and handled.
  void dispatchAndSettle(std::size_t expectedRequests) {
    dispatcher_->dispatch();
    settle(expectedRequests);
  }

  // Waits until `expectedRequests` have come in and their answers have been handled.
  void settle(std::size_t expectedRequests) {
    ASSERT_TRUE(endpoint_.waitForRequests(expectedRequests));
    ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }));
    onTagThread();
  }

  // The targets the endpoint has seen from `first` on, sorted: hits that never failed are sent
  // all at once, so they may arrive in any order.
  std::vector<std::string> targetsFrom(std::size_t first) const {
    std::vector<std::string> targets;
    auto requests = endpoint_.requests();
    for (std::size_t i = first; i < requests.size(); ++i) targets.push_back(requests[i].target);
    std::sort(targets.begin(), targets.end());
    return targets;
  }
  static std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> targets;
    for (int i = from; i < to; ++i) targets.push_back("/p?n=" + std::to_string(i));
    std::sort(targets.begin(), targets.end());
    return targets;
  }

  // Hits left in the store by an earlier run, oldest first.
  void leftFromAnEarlierRun(std::size_t count) {
    auto earlier = TAGDataProvider::init();
    for (std::size_t i = 0; i < count; ++i) {
      earlier->addHitWithURLString(url("/p?n=" + std::to_string(i)));
    }
    ASSERT_EQ(storedHits(*earlier).size(), count);
  }

  // Two hits that never failed, to `host`, left from an earlier run; a new dispatcher sends them
  // at once with its first send, a second after creation, and then a fresh hit to the endpoint
  // waits for the next dispatch.
  void twoHitsToAHostThenAFreshOne(ScriptedServer& host) {
    {
      auto earlier = TAGDataProvider::init();
      earlier->addHitWithURLString(host.url("/h?n=0"));
      earlier->addHitWithURLString(host.url("/h?n=1"));
    }
    dispatcher_ = TAGDispatcher::init();
    onTagThread();
    clock_->advanceSeconds(1);
    ASSERT_TRUE(host.waitForRequests(2)) << "one request to the host held the other back";
    dispatcher_->sendHitToUrl(url("/p?fresh"));
    onTagThread();
  }

  // Whether a request of the fresh queue holds a response (its head has arrived).
  bool aFreshRequestHasItsResponse() {
    bool arrived = false;
    for (const auto& operation : dispatcher_->network()->queue()->operations()) {
      auto pixel = std::static_pointer_cast<TAGNetOperation>(operation);
      onTagThread([&] { arrived = arrived || pixel->statusCode().has_value(); });
    }
    return arrived;
  }

  testsupport::TempHome home_;
  platform::ScopedManualClock clock_;
  platform::ScopedFakeReachability reachability_;
  testsupport::TagLogRecorder log_;
  platform::Mutex mutex_;
  int status_ GUARDED_BY(mutex_) = 204;
  ScriptedServer endpoint_;
  std::shared_ptr<TAGDispatcher> dispatcher_;
};

TEST_F(TAGPixelDispatcherTest, RateLimiterPassesSixtyThenOneEveryTwoSeconds) {
  auto dispatcher = manualDispatcher();
  for (int i = 0; i < 61; ++i) dispatcher->sendHitToUrl(url("/p?n=" + std::to_string(i)));
  EXPECT_EQ(storedHits(*dispatcher->store()).size(), 60u) << "the 61st is dropped";
  clock_->advanceSeconds(1.999);
  dispatcher->sendHitToUrl(url("/p?early"));
  EXPECT_EQ(storedHits(*dispatcher->store()).size(), 60u);
  clock_->advanceSeconds(2.0);
  dispatcher->sendHitToUrl(url("/p?later"));
  EXPECT_EQ(storedHits(*dispatcher->store()).back().dispatchURL, url("/p?later"));
}

TEST_F(TAGPixelDispatcherTest, AClockSetBackAnHourDropsNoHit) {
  auto dispatcher = manualDispatcher();
  dispatcher->sendHitToUrl(url("/p?before"));
  clock_->setDate(clock_->now() - std::chrono::hours(1));
  for (int i = 0; i < 10; ++i) dispatcher->sendHitToUrl(url("/p?n=" + std::to_string(i)));
  EXPECT_EQ(storedHits(*dispatcher->store()).size(), 11u);
  EXPECT_GE(dispatcher->rateLimiter()->tokens(), 0);
}

TEST_F(TAGPixelDispatcherTest, RateLimiterCountsFromTheReferenceDate) {
  auto limiter = TAGRateLimiter::rateLimiterWithMaxTokens(3, 10);
  EXPECT_EQ(limiter->lastTrackTime(), 0);
  EXPECT_TRUE(limiter->tokenAvailable());
  EXPECT_DOUBLE_EQ(limiter->lastTrackTime(), platform::toSeconds(clock_->now()) - 978307200.0);
  EXPECT_DOUBLE_EQ(limiter->tokens(), 2);
  clock_->advanceSeconds(5);
  EXPECT_TRUE(limiter->tokenAvailable());
  EXPECT_TRUE(limiter->tokenAvailable());
  EXPECT_DOUBLE_EQ(limiter->tokens(), 0.5) << "fractions of a token are kept";
  EXPECT_FALSE(limiter->tokenAvailable());
  EXPECT_FALSE(TAGRateLimiter::rateLimiterWithMaxTokens(3, 0)->tokenAvailable());
}

TEST_F(TAGPixelDispatcherTest, OneDispatchSendsTheFortyOldestWithTheUserAgent) {
  auto dispatcher = manualDispatcher();
  for (int i = 0; i < 45; ++i) {
    dispatcher->sendHitToUrl(url("/p?n=" + std::to_string(i)));
    onTagThread();
    clock_->advanceSeconds(2);
  }
  dispatchAndSettle(40);
  EXPECT_EQ(endpoint_.requestCount(), 40u);
  EXPECT_EQ(targetsFrom(0), numbered(0, 40));
  auto requests = endpoint_.requests();
  EXPECT_EQ(requests.front().method, "GET");
  EXPECT_EQ(requests.front().header("User-Agent"), TAGDispatchUtil::userAgentString());
  auto left = storedHits(*dispatcher->store());
  ASSERT_EQ(left.size(), 5u);
  EXPECT_EQ(left.front().dispatchURL, url("/p?n=40"));
}

TEST_F(TAGPixelDispatcherTest, AFailingHitStaysUntilItsFirstFailureIsFourHoursOld) {
  auto dispatcher = manualDispatcher();
  answerWith(500);
  dispatcher->sendHitToUrl(url("/p?fails"));
  onTagThread();
  auto firstFailure = clock_->now();
  dispatchAndSettle(1);
  auto hits = storedHits(*dispatcher->store());
  ASSERT_EQ(hits.size(), 1u);
  ASSERT_TRUE(hits[0].dispatchTime.has_value());
  EXPECT_EQ(log_.lines("verbose").back(), "Failed to send hit: " + url("/p?fails"));

  clock_->advanceSeconds(500);
  dispatchAndSettle(2);
  hits = storedHits(*dispatcher->store());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(platform::toSeconds(*hits[0].dispatchTime), platform::toSeconds(firstFailure), 1e-3);

  clock_->advanceSeconds(14401 - 500);
  dispatchAndSettle(3);
  EXPECT_TRUE(storedHits(*dispatcher->store()).empty());
  EXPECT_EQ(log_.lines("verbose").back(), "Successfully sent hit: " + url("/p?fails"));
}

TEST_F(TAGPixelDispatcherTest, AFailureWithoutConnectionKeepsTheHit) {
  auto dispatcher = manualDispatcher();
  ScriptedServer closing([](const ScriptedRequest&) {
    ScriptedReply reply;
    reply.behaviour = ScriptedReply::Behaviour::CloseBeforeHead;
    return reply;
  });
  dispatcher->sendHitToUrl(closing.url("/p"));
  onTagThread();
  dispatcher->dispatch();
  ASSERT_TRUE(closing.waitForRequests(1));
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }));
  onTagThread();
  auto hits = storedHits(*dispatcher->store());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].dispatchTime.has_value()) << "no response counts as status 0";
}

TEST_F(TAGPixelDispatcherTest, HitsThatNeverFailedGoBeforeFailedOnes) {
  auto dispatcher = manualDispatcher();
  ScriptedServer failing([](const ScriptedRequest&) { return ScriptedReply::text(500, ""); });
  for (int i = 0; i < 40; ++i) {
    dispatcher->sendHitToUrl(failing.url("/f?n=" + std::to_string(i)));
    onTagThread();
    clock_->advanceSeconds(2);
  }
  dispatcher->dispatch();
  ASSERT_TRUE(failing.waitForRequests(40));
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }));
  onTagThread();
  for (const auto& hit : storedHits(*dispatcher->store())) ASSERT_TRUE(hit.dispatchTime);

  // A batch's worth of failing hits, all older: the new hit still goes out with the next batch.
  dispatcher->sendHitToUrl(url("/p?new"));
  onTagThread();
  dispatcher->dispatch();
  ASSERT_TRUE(failing.waitForRequests(79));
  ASSERT_TRUE(endpoint_.waitForRequests(1)) << "the new hit was held back";
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }));
  onTagThread();
  EXPECT_EQ(endpoint_.requests().at(0).target, "/p?new");
  EXPECT_EQ(failing.requestCount(), 79u) << "the rest of the batch: the oldest failed ones";
  auto left = storedHits(*dispatcher->store());
  EXPECT_EQ(left.size(), 40u);
  EXPECT_EQ(left.front().dispatchURL, failing.url("/f?n=0"));
}

TEST_F(TAGPixelDispatcherTest, AFreshHitLeavesWithinOneIntervalWhateverFailedHitsInFlightDo) {
  // Two hits that failed before, to a host that takes every request and never answers.
  ScriptedServer silent([](const ScriptedRequest&) {
    ScriptedReply reply;
    reply.behaviour = ScriptedReply::Behaviour::StallBeforeHead;
    return reply;
  });
  {
    auto earlier = TAGDataProvider::init();
    earlier->addHitWithURLString(silent.url("/f?n=0"));
    earlier->addHitWithURLString(silent.url("/f?n=1"));
    earlier->updateFailedHits(storedHits(*earlier));
    for (const auto& hit : storedHits(*earlier)) ASSERT_TRUE(hit.dispatchTime);
  }
  dispatcher_ = TAGDispatcher::init();
  dispatcher_->setDispatchInterval(30);
  onTagThread();
  dispatcher_->dispatch();
  ASSERT_TRUE(silent.waitForRequests(1));
  EXPECT_EQ(inFlight(), 2u);

  dispatcher_->sendHitToUrl(url("/p?fresh"));
  onTagThread();
  clock_->advanceSeconds(30);
  ASSERT_TRUE(endpoint_.waitForRequests(1)) << "the fresh hit waited behind the failed ones";
  EXPECT_EQ(endpoint_.requests().at(0).target, "/p?fresh");
  ASSERT_TRUE(tagThreadEventually([&] { return storedHits(*dispatcher_->store()).size() == 2; }));
  EXPECT_EQ(storedHits(*dispatcher_->store()).front().dispatchURL, silent.url("/f?n=0"));
}

// The dispatch interval is shorter than the request time-out here, so the hanging requests are
// still in flight at the next dispatches: they are not sent again, and they hold back nothing.
TEST_F(TAGPixelDispatcherTest, AHangingHostHoldsBackOnlyItsOwnHits) {
  // The host takes every request and never answers.
  ScriptedServer silent([](const ScriptedRequest&) {
    ScriptedReply reply;
    reply.behaviour = ScriptedReply::Behaviour::StallBeforeHead;
    return reply;
  });
  twoHitsToAHostThenAFreshOne(silent);   // at 1 s
  dispatcher_->setDispatchInterval(25);  // ticks at 26, 51 and 76 s
  onTagThread();

  clock_->advanceSeconds(25);
  ASSERT_TRUE(endpoint_.waitForRequests(1)) << "the fresh hit waited behind the hanging host";
  EXPECT_EQ(endpoint_.requests().at(0).target, "/p?fresh");
  ASSERT_TRUE(tagThreadEventually([&] { return storedHits(*dispatcher_->store()).size() == 2; }));
  clock_->advanceSeconds(25);
  onTagThread();
  EXPECT_EQ(inFlight(), 2u);
  EXPECT_FALSE(silent.waitForInFlight(3, 0.5)) << "a hit in flight was sent again";

  // They end at the platform's request time-out, 60 s after they started, as failures.
  clock_->advanceSeconds(platform::URLRequest::kDefaultTimeout - 50 - 0.001);
  onTagThread();
  EXPECT_EQ(inFlight(), 2u) << "a request ended before the platform's time-out";
  clock_->advanceSeconds(0.001);
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }));
  for (const auto& hit : storedHits(*dispatcher_->store())) EXPECT_TRUE(hit.dispatchTime);
  EXPECT_EQ(silent.requestCount(), 2u);
}

// Hosts that take longer than half the dispatch interval to answer, and one that takes longer
// than the interval itself: each pixel reaches its host once, however many dispatches pass
// while its request runs. Pixels are made once a second for the first 10 s of clock.
TEST_F(TAGPixelDispatcherTest, ASlowHostReceivesEachPixelOnce) {
  struct Case {
    double answerSeconds;
    double interval;
  };
  for (const Case& c : {Case{1.5, 2}, Case{7.5, 10}, Case{3, 2}}) {
    SCOPED_TRACE(std::to_string(c.answerSeconds) + " s to answer, every " +
                 std::to_string(c.interval) + " s");
    SlowHost host(c.answerSeconds);
    dispatcher_ = TAGDispatcher::init();
    dispatcher_->setDispatchInterval(c.interval);
    onTagThread();
    // Each step lets the dispatches due run, and waits until their requests have reached the
    // host and taken their time to answer, and every answer the clock has made due has been
    // given and handled: what is in flight at both ends is then exactly what is still to come.
    auto step = [&] {
      clock_->advanceSeconds(0.5);
      onTagThread();
      ASSERT_TRUE(testsupport::runUntilWatching([&] {
        const auto toCome = host.answersDueAfter(clock_->monotonicNow());
        return inFlight() == toCome && host.server().inFlight() == toCome;
      })) << "a request never reached the host, or a due answer was never handled";
    };
    int pixels = 0;
    for (int halfSeconds = 0; halfSeconds < 60; ++halfSeconds) {
      if (halfSeconds < 20 && halfSeconds % 2 == 0) {
        dispatcher_->sendHitToUrl(host.url("/p?n=" + std::to_string(pixels++)));
      }
      ASSERT_NO_FATAL_FAILURE(step());
    }
    for (int more = 0; more < 60; ++more) {
      if (inFlight() == 0 && storedHits(*dispatcher_->store()).empty()) break;
      ASSERT_NO_FATAL_FAILURE(step());
    }
    EXPECT_TRUE(storedHits(*dispatcher_->store()).empty());
    std::map<std::string, int> received;
    for (const auto& request : host.server().requests()) ++received[request.target];
    ASSERT_EQ(received.size(), static_cast<std::size_t>(pixels));
    for (const auto& [target, count] : received) EXPECT_EQ(count, 1) << target;
    dispatcher_.reset();
    onTagThread();
  }
}

// The host sends a 200 head and then nothing: the hit was taken, and is done at its head, with
// the clock standing still. The application quits three seconds later; the next launch has
// nothing to send again.
TEST_F(TAGPixelDispatcherTest, A200HeadIsDoneAtItsHeadAndNeverSentAgain) {
  ScriptedServer headOnly([](const ScriptedRequest&) {
    ScriptedReply reply = ScriptedReply::text(200, "GIF89a");
    reply.behaviour = ScriptedReply::Behaviour::Paced;
    return reply;
  });
  dispatcher_ = TAGDispatcher::init();
  onTagThread();
  dispatcher_->sendHitToUrl(headOnly.url("/p?once"));
  onTagThread();
  clock_->advanceSeconds(1);
  ASSERT_TRUE(headOnly.waitForRequests(1));
  ASSERT_TRUE(testsupport::runUntilWatching([&] {
    return inFlight() == 0 && storedHits(*dispatcher_->store()).empty();
  })) << "the request waited for a body that never comes";
  EXPECT_EQ(log_.lines("verbose").back(), "Successfully sent hit: " + headOnly.url("/p?once"));

  clock_->advanceSeconds(3);
  dispatcher_.reset();
  onTagThread();
  dispatcher_ = TAGDispatcher::init();
  onTagThread();
  clock_->advanceSeconds(240);
  onTagThread();
  EXPECT_EQ(headOnly.requestCount(), 1u);
  headOnly.allowBodyBytes(6);
}

// A host that answers 200 with a long body (a captive portal's page for every URL): the request
// ends at the head and reads nothing of the body, so no answer of any length is held.
TEST_F(TAGPixelDispatcherTest, A200AnswersBodyIsNeitherReadNorKept) {
  constexpr std::size_t kBody = std::size_t{48} << 20;
  const std::string body(kBody, 'x');
  ScriptedServer portal([&](const ScriptedRequest&) { return ScriptedReply::text(200, body); });
  dispatcher_ = TAGDispatcher::init();
  onTagThread();
  dispatcher_->sendHitToUrl(portal.url("/p?portal"));
  onTagThread();
  clock_->advanceSeconds(1);
  ASSERT_TRUE(portal.waitForRequests(1));
  // The hit ends on the tag manager's thread, which tells the main loop nothing.
  ASSERT_TRUE(testsupport::runUntilWatching(
      [&] { return inFlight() == 0 && storedHits(*dispatcher_->store()).empty(); }));
  EXPECT_LT(portal.bodyBytesSent(), kBody / 2) << "the body was read to its end";
}

// Pixel hosts that answer 404 or 500 with a body of 1 GiB, or with chunks that never end: each
// request ends at its head, so a failing pixel costs its head and what the buffers on the way
// take in before the connection goes, not the body, at each of its tries (the hits stay, failed,
// for the next ones).
TEST_F(TAGPixelDispatcherTest, AFailingPixelsRequestEndsAtItsHeadWhateverItsBody) {
  ScriptedServer failing([](const ScriptedRequest& request) {
    ScriptedReply reply =
        ScriptedReply::text(request.path() == "/404" ? 404 : 500, std::string(64 * 1024, 'x'));
    reply.reason = "Failed";
    reply.headers = {
        request.path() == "/chunked"
            ? std::make_pair(std::string("Transfer-Encoding"), std::string("chunked"))
            : std::make_pair(std::string("Content-Length"), std::to_string(std::size_t{1} << 30))};
    reply.behaviour = ScriptedReply::Behaviour::Endless;
    return reply;
  });
  auto dispatcher = manualDispatcher();
  constexpr int kPixels = 10;
  for (int i = 0; i < kPixels; ++i) {
    const char* path = i % 3 == 0 ? "/404" : i % 3 == 1 ? "/500" : "/chunked";
    dispatcher->sendHitToUrl(failing.url(std::string(path) + "?n=" + std::to_string(i)));
  }
  onTagThread();
  dispatcher->dispatch();
  ASSERT_TRUE(failing.waitForRequests(kPixels));
  // The requests end on the tag manager's thread, which tells the main loop nothing.
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }));
  onTagThread();
  auto hits = storedHits(*dispatcher->store());
  ASSERT_EQ(hits.size(), static_cast<std::size_t>(kPixels));
  for (const auto& hit : hits) EXPECT_TRUE(hit.dispatchTime) << hit.dispatchURL << " failed";
  // What loopback's socket buffers and the connection's own hold, a few MB a request at most;
  // reading to the platform's body limit took 64 MiB each.
  EXPECT_LT(failing.bodyBytesSent(), std::size_t{kPixels} * (16u << 20));
}

// A pixel URL past a few KB is refused before it is stored (and before it takes a token of the
// rate limiter); one at the limit is stored.
TEST_F(TAGPixelDispatcherTest, APixelUrlPastTheLimitIsRefusedBeforeItIsStored) {
  auto dispatcher = manualDispatcher();
  const std::string base = url("/p?x=");
  const std::string atLimit = base + std::string(TAGDataProvider::kMaxURLBytes - base.size(), 'a');
  dispatcher->sendHitToUrl(atLimit + "a");
  dispatcher->sendHitToUrl(base + std::string(4 << 20, 'a'));
  dispatcher->sendHitToUrl(atLimit);
  onTagThread();
  auto hits = storedHits(*dispatcher->store());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].dispatchURL, atLimit);
  const auto warnings = log_.lines("warning");
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& line : warnings) {
    EXPECT_EQ(line.rfind("Refused hit whose URL is longer than 8192 bytes: ", 0), 0u) << line;
    EXPECT_LE(line.size(), 300u);
  }
}

TEST_F(TAGPixelDispatcherTest, AFreshHitLeavesWithinOneIntervalWhileAHostTricklesItsAnswer) {
  // The host lets its head go a byte every few seconds, never idle for a whole time-out (any
  // head, once whole, would end the request).
  ScriptedServer trickling([](const ScriptedRequest&) {
    ScriptedReply reply = ScriptedReply::text(503, std::string(1000, 'x'));
    reply.behaviour = ScriptedReply::Behaviour::PacedHead;
    return reply;
  });
  twoHitsToAHostThenAFreshOne(trickling);

  // Two bytes every 5 s, from their start to their time-out.
  double now = 1;
  const double timeOut = now + platform::URLRequest::kDefaultTimeout;
  for (std::size_t bytes = 2; now < timeOut; bytes += 2) {
    trickling.allowBodyBytes(2);
    ASSERT_TRUE(trickling.waitForBodyBytes(bytes, 10));
    const double step = std::min(5.0, timeOut - now);
    clock_->advanceSeconds(step);
    now += step;
  }
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return inFlight() == 0; }))
      << "a request that keeps moving outlived its time-out";
  // Failed, and kept for the retry queue.
  EXPECT_TRUE(tagThreadEventually([&] {
    auto hits = storedHits(*dispatcher_->store());
    return hits.size() == 3 && std::count_if(hits.begin(), hits.end(), [](const auto& hit) {
                                 return hit.dispatchTime.has_value();
                               }) == 2;
  }));
  EXPECT_EQ(endpoint_.requestCount(), 0u);
  clock_->advanceSeconds(120 - now);
  ASSERT_TRUE(endpoint_.waitForRequests(1)) << "the fresh hit waited behind the trickling host";
  EXPECT_EQ(endpoint_.requests().at(0).target, "/p?fresh");
}

TEST_F(TAGPixelDispatcherTest, AHitWhoseUrlCanNeverBeSentIsDropped) {
  auto dispatcher = manualDispatcher();
  const std::vector<std::string> unsendable = {"ftp://127.0.0.1/p",
                                               "file:///etc/hostname",
                                               "gopher://127.0.0.1/x",
                                               "mailto:a@127.0.0.1",
                                               "",
                                               "http://[::1/p",
                                               "http:///nohost",
                                               "HTTPS://?q=1",
                                               "http://user@/p",
                                               "http://:8080/p"};
  for (const auto& hit : unsendable) dispatcher->sendHitToUrl(hit);
  dispatcher->sendHitToUrl(url("/p?good"));
  onTagThread();
  dispatchAndSettle(1);
  EXPECT_TRUE(storedHits(*dispatcher->store()).empty());
  auto lines = log_.lines("verbose");
  for (const auto& hit : unsendable) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Dropped hit that cannot be sent: " + hit),
              lines.end())
        << hit;
  }
  EXPECT_EQ(endpoint_.requestCount(), 1u);
}

TEST_F(TAGPixelDispatcherTest, TimerRunsOnlyWhileHitsWaitAndTheHostIsReachable) {
  dispatcher_ = TAGDispatcher::init();
  onTagThread();
  auto& dispatcher = dispatcher_;
  dispatcher->sendHitToUrl(url("/p?1"));
  onTagThread();
  // The first send goes out a second after creation.
  clock_->advanceSeconds(1);
  ASSERT_TRUE(endpoint_.waitForRequests(1));
  ASSERT_TRUE(tagThreadEventually([&] { return storedHits(*dispatcher->store()).empty(); }));
  onTagThread();
  double interval = -1;
  onTagThread([&] { interval = dispatcher->timerInterval(); });
  EXPECT_EQ(interval, 0) << "no hits, no timer";

  reachability_->setFlags("127.0.0.1", 0);
  ASSERT_TRUE(tagThreadEventually([&] { return !dispatcher->network()->isReachable(); }));
  dispatcher->sendHitToUrl(url("/p?2"));
  onTagThread();
  clock_->advanceSeconds(240);
  onTagThread();
  EXPECT_EQ(endpoint_.requestCount(), 1u) << "nothing goes out while unreachable";

  reachability_->setFlags("127.0.0.1", platform::kReachabilityFlagsReachable);
  ASSERT_TRUE(tagThreadEventually([&] { return dispatcher->network()->isReachable(); }));
  onTagThread();
  onTagThread([&] { interval = dispatcher->timerInterval(); });
  EXPECT_EQ(interval, 120);
  clock_->advanceSeconds(119);
  onTagThread();
  EXPECT_EQ(endpoint_.requestCount(), 1u);
  clock_->advanceSeconds(1);
  ASSERT_TRUE(endpoint_.waitForRequests(2));
  EXPECT_EQ(endpoint_.requests()[1].target, "/p?2");
}

// The store reports its hits while it opens, before the dispatcher listens; the dispatcher must
// still start its timer, or only the first batch ever goes out.
TEST_F(TAGPixelDispatcherTest, EachTickSendsTheNextFortyUntilTheStoreIsEmpty) {
  leftFromAnEarlierRun(100);
  dispatcher_ = TAGDispatcher::init();
  onTagThread();
  double interval = 0;
  onTagThread([&] { interval = dispatcher_->timerInterval(); });
  EXPECT_EQ(interval, 120) << "hits wait and the host is reachable";

  // The first batch a second after creation; the timer, started at creation, ticks at 120 s.
  clock_->advanceSeconds(1);
  settle(40);
  EXPECT_EQ(targetsFrom(0), numbered(0, 40));
  clock_->advanceSeconds(118);
  onTagThread();
  EXPECT_EQ(endpoint_.requestCount(), 40u);
  clock_->advanceSeconds(1);
  settle(80);
  EXPECT_EQ(targetsFrom(40), numbered(40, 80));
  clock_->advanceSeconds(120);
  settle(100);
  EXPECT_EQ(targetsFrom(80), numbered(80, 100));
  EXPECT_TRUE(storedHits(*dispatcher_->store()).empty());

  onTagThread([&] { interval = dispatcher_->timerInterval(); });
  EXPECT_EQ(interval, 0) << "an empty store stops the timer";
  clock_->advanceSeconds(600);
  onTagThread();
  EXPECT_EQ(endpoint_.requestCount(), 100u);
}

TEST_F(TAGPixelDispatcherTest, AFailingHitIsTriedEveryIntervalUntilDroppedAfterFourHours) {
  answerWith(500);
  leftFromAnEarlierRun(1);
  dispatcher_ = TAGDispatcher::init();
  onTagThread();
  clock_->advanceSeconds(1);
  settle(1);
  auto firstFailure = storedHits(*dispatcher_->store()).at(0).dispatchTime;
  ASSERT_TRUE(firstFailure.has_value());

  // The first failure is at 1 s; the timer then ticks every 120 s from creation, and the tick at
  // 121 * 120 = 14,520 s is the first more than 14,400 s after that failure: 122 tries in all,
  // the last one dropping the hit. Each step below passes exactly one tick.
  for (std::size_t tries = 2; tries <= 122; ++tries) {
    clock_->advanceSeconds(120);
    settle(tries);
    auto left = storedHits(*dispatcher_->store());
    ASSERT_EQ(left.size(), tries < 122 ? 1u : 0u) << tries;
    if (!left.empty()) {
      EXPECT_EQ(left[0].dispatchTime, firstFailure) << tries;
    }
  }
  EXPECT_EQ(log_.lines("verbose").back(), "Successfully sent hit: " + url("/p?n=0"));
  clock_->advanceSeconds(1200);
  onTagThread();
  EXPECT_EQ(endpoint_.requestCount(), 122u);
}

TEST_F(TAGPixelDispatcherTest, WrapperSettingsWrapTheEncodedUrl) {
  auto dispatcher = manualDispatcher();
  dispatcher->setWrapperUrl("http://127.0.0.1/w");
  dispatcher->setWrapperQueryParameter("p");
  dispatcher->sendHitToUrl("http://127.0.0.1/x?a=1&b=2");
  EXPECT_EQ(storedHits(*dispatcher->store())[0].dispatchURL,
            "http://127.0.0.1/w?p=http%3A%2F%2F127.0.0.1%2Fx%3Fa%3D1%26b%3D2");
}

// What TAGThread owns is checked where it is reached: anywhere else is an assertion failure,
// as for a socket's queue; on TAGThread the same calls go through.
TEST_F(TAGPixelDispatcherTest, TagThreadStateRefusesOtherThreads) {
  auto dispatcher = manualDispatcher();
  auto store = dispatcher->store();
  auto operation = TAGNetOperation::operationWithRequest(
      platform::URLRequest("http://127.0.0.1:9/"), [](TAGNetOperation&) {});
  const std::pair<const char*, std::function<void()>> entries[] = {
      {"TAGDataProvider::context", [&] { store->context(); }},
      {"TAGDataProvider::save", [&] { store->save(); }},
      {"TAGDataProvider::hitCount", [&] { store->hitCount(nullptr); }},
      {"TAGDataProvider::deleteExcessHits", [&] { store->deleteExcessHits(nullptr); }},
      {"TAGDispatcher::timerInterval", [&] { dispatcher->timerInterval(); }},
      {"TAGDispatcher::operationCount", [&] { dispatcher->operationCount(); }},
      {"TAGNetOperation::statusCode", [&] { operation->statusCode(); }},
      {"TAGNetOperation::error", [&] { operation->error(); }},
  };
  for (const auto& entry : entries) {
    const std::string name = entry.first;
    try {
      entry.second();
      ADD_FAILURE() << name << " ran off TAGThread";
    } catch (const platform::AssertionFailure& failure) {
      EXPECT_EQ(failure.what(), name + " must run on TAGThread");
    }
    onTagThread([&] { EXPECT_NO_THROW(entry.second()) << name; });
  }
}

TEST(TAGNetReachabilityTest, FlagsBecomeStatuses) {
  using namespace platform;
  struct Case {
    std::uint32_t flags;
    std::int32_t status;
  };
  const Case cases[] = {
      {0, 1},
      {kReachabilityFlagsReachable, 2},
      {kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN, 3},
      {kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired, 1},
      {kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired |
           kReachabilityFlagsConnectionOnTraffic,
       2},
      {kReachabilityFlagsReachable | kReachabilityFlagsConnectionRequired |
           kReachabilityFlagsConnectionOnDemand | kReachabilityFlagsInterventionRequired,
       1},
  };
  for (const auto& c : cases) EXPECT_EQ(TAGNetReachability::statusForFlags(c.flags), c.status);
}

TEST(TAGNetReachabilityTest, OnlyAChangedStatusIsReported) {
  auto watcher = TAGNetReachability::create("127.0.0.1");
  std::vector<std::int32_t> reported;
  watcher->setStatusChange([&](std::int32_t status) { reported.push_back(status); });
  watcher->setReachabilityStatus(2);
  watcher->setReachabilityStatus(2);
  watcher->setReachabilityStatus(1);
  EXPECT_EQ(reported, (std::vector<std::int32_t>{2, 1}));
}

TEST(TAGNetOperationTest, CancelledOperationCompletesOnceWithoutResponse) {
  int completions = 0;
  bool cancelled = false, hadResponse = true;
  auto operation = TAGNetOperation::operationWithRequest(
      platform::URLRequest("http://127.0.0.1:9/"), [&](TAGNetOperation& op) {
        ++completions;
        cancelled = op.isCancelled();
        hadResponse = op.statusCode().has_value();
      });
  operation->cancel();
  operation->cancel();
  onTagThread();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(hadResponse);
}

// The head of an answer ends the request at once, whatever its status, which the completion
// keeps; nothing of the body is awaited (the host stalls after its head).
TEST(TAGNetOperationTest, AnyHeadEndsTheRequestWithItsStatus) {
  platform::ScopedManualClock clock;
  for (int status : {204, 304, 404, 500}) {
    ScriptedServer host([&](const ScriptedRequest&) {
      ScriptedReply reply = ScriptedReply::text(status, std::string(100, 'x'));
      reply.behaviour = ScriptedReply::Behaviour::StallAfterHead;
      return reply;
    });
    std::atomic<int> completions{0};
    std::optional<int> seen;
    std::optional<platform::Error> error;
    auto operation = TAGNetOperation::operationWithRequest(platform::URLRequest(host.url("/h")),
                                                           [&](TAGNetOperation& op) {
                                                             seen = op.statusCode();
                                                             error = op.error();
                                                             ++completions;
                                                           });
    operation->start();
    // The operation completes on the tag manager's thread, which tells the main loop nothing.
    ASSERT_TRUE(testsupport::runUntilWatching([&] { return completions.load() > 0; }))
        << status << ": the request waited for a body";
    onTagThread();
    EXPECT_EQ(completions.load(), 1) << status;
    EXPECT_EQ(seen, status);
    EXPECT_FALSE(error.has_value()) << status;
  }
}

// A host that lets the bytes of its head go one every 5 s, so the connection is never idle for a
// whole time-out: the request still ends when its time-out has passed since it started, as a
// time-out and with no status.
TEST(TAGNetOperationTest, AHeadThatTricklesEndsAtTheTimeOut) {
  platform::ScopedManualClock clock;
  ScriptedServer host([](const ScriptedRequest&) {
    ScriptedReply reply = ScriptedReply::text(503, "");
    reply.behaviour = ScriptedReply::Behaviour::PacedHead;
    return reply;
  });
  platform::URLRequest request(host.url("/h"));
  request.setTimeoutInterval(20);
  int completions = 0;
  std::optional<int> status;
  std::optional<platform::Error> error;
  auto operation = TAGNetOperation::operationWithRequest(request, [&](TAGNetOperation& op) {
    ++completions;
    status = op.statusCode();
    error = op.error();
  });
  operation->start();
  ASSERT_TRUE(host.waitForRequests(1));
  for (std::size_t bytes = 1; bytes <= 4; ++bytes) {
    host.allowBodyBytes(1);
    ASSERT_TRUE(host.waitForBodyBytes(bytes, 10));
    clock->advanceSeconds(5);
  }
  // The operation completes on the tag manager's thread, which tells the main loop nothing.
  ASSERT_TRUE(testsupport::runUntilWatching([&] {
    int count = 0;
    onTagThread([&] { count = completions; });
    return count > 0;
  }));
  onTagThread();
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(status.has_value());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), platform::kURLErrorTimedOut);
  host.allowBodyBytes(100);
}

}  // namespace
