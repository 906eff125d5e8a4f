// The tags a container fires: the image pixel ("_img": its URL, parameters, once-only ids across
// a restart and across threads, bounded in count) and the analytics tag ("_ua": pass-through
// hits, "&aip", transactions and their items, the hits a container may queue).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsBatchingDispatcher.h"
#include "analytics/AnalyticsDataStore.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/AnalyticsServerConfig.h"
#include "platform/foundation/Clock.h"
#include "platform/net/FakeReachabilitySource.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"
#include "support/TempHome.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagResourceMaker.h"
#include "tagmanager/TagValues.h"
#include "tagmanager/base/TAGPropertyListUtil.h"
#include "tagmanager/container/TAGResourceUtil.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/tags/TAGArbitraryPixel.h"
#include "tagmanager/tags/TAGUniversalAnalytics.h"

namespace {

using namespace tagtest;

// Sends nothing and records each URL it is given. The mutex is needed because
// ConcurrentTagsSendOneIdOnce calls it from four threads through one shared sender. The logger is
// always null, and setLogger ignores its argument.
class RecordingHitSender : public TAGHitSender {
 public:
  void sendHitToUrl(const std::string& url) override {
    platform::MutexLock lock(mutex_);
    urls_.push_back(url);
  }
  std::shared_ptr<TAGLogger> logger() const override { return nullptr; }
  void setLogger(std::shared_ptr<TAGLogger>) override {}
  // Returns a copy taken under the lock, so the caller holds a fixed list even while other threads
  // may still append.
  std::vector<std::string> urls() const {
    platform::MutexLock lock(mutex_);
    return urls_;
  }

 private:
  mutable platform::Mutex mutex_;
  std::vector<std::string> urls_ GUARDED_BY(mutex_);
};

// The pixel's id cache is process-wide, so it is cleared before and after each test; otherwise ids
// fired in one test would silence pixels in the next.
class TAGArbitraryPixelTest : public ::testing::Test {
 protected:
  TAGArbitraryPixelTest() { TAGArbitraryPixel::clearCache(); }
  ~TAGArbitraryPixelTest() override { TAGArbitraryPixel::clearCache(); }

  // Uses a new sender and a new tag for each call, so the result holds only this evaluation's
  // URLs; successive calls share only the static id cache and the id file.
  std::vector<std::string> fire(const TAGPropertyMap& properties) {
    auto sender = std::make_shared<RecordingHitSender>();
    TAGArbitraryPixel(sender).evaluate(properties);
    return sender->urls();
  }

  testsupport::TempHome home_;
  testsupport::TagLogRecorder log_;
};

TEST_F(TAGArbitraryPixelTest, AdditionalParamsJoinTheUrl) {
  struct Case {
    std::string url;
    TAGPValue::Ref params;
    std::string expected;
  };
  // Each map in the list becomes key=value, with the pairs joined by '&'. They go after '?', or
  // after '&' when the URL already has a query. Keys and values are percent-encoded, so "a b"
  // becomes "a%20b" and "x&y=z" becomes "x%26y%3Dz". A null entry means the key is left out.
  const Case cases[] = {
      {"http://127.0.0.1/p", list({map({{str("a"), integer(1)}}), map({{str("b"), integer(2)}})}),
       "http://127.0.0.1/p?a=1&b=2"},
      {"http://127.0.0.1/p?x=0",
       list({map({{str("a"), integer(1)}}), map({{str("b"), integer(2)}})}),
       "http://127.0.0.1/p?x=0&a=1&b=2"},
      {"http://127.0.0.1/p", list({map({{str("a b"), str("x&y=z")}})}),
       "http://127.0.0.1/p?a%20b=x%26y%3Dz"},
      // An empty list still adds its separator.
      {"http://127.0.0.1/p", list({}), "http://127.0.0.1/p?"},
      {"http://127.0.0.1/p", nullptr, "http://127.0.0.1/p"},
  };
  for (const auto& c : cases) {
    TAGPropertyMap properties{{"url", str(c.url)}};
    // Only non-null params set the key, so the last case checks an absent additional_params, not a
    // null one.
    if (c.params) properties["additional_params"] = c.params;
    EXPECT_EQ(fire(properties), (std::vector<std::string>{c.expected})) << c.expected;
  }
  // Only "url" is required, and the pixel reports itself as not cacheable.
  EXPECT_EQ(TAGArbitraryPixel(nullptr).requiredKeys(), std::set<std::string>{"url"});
  EXPECT_FALSE(TAGArbitraryPixel(nullptr).isCacheable());
}

TEST_F(TAGArbitraryPixelTest, BadParamsSendNothingAndSayWhy) {
  // A map where a list belongs: nothing is sent, and the warning names the fault and the URL. This
  // hit also carries unrepeatable "once", which the last line checks.
  EXPECT_TRUE(fire({{"url", str("http://127.0.0.1/p")},
                    {"additional_params", map({{str("a"), integer(1)}})},
                    {"unrepeatable", str("once")}})
                  .empty());
  EXPECT_EQ(log_.lines("warning").back(),
            "ArbitraryPixel: additional params not a list: not sending partial hit: "
            "http://127.0.0.1/p");
  // A list holding one map and one string is refused whole: the valid map is not sent alone.
  EXPECT_TRUE(fire({{"url", str("http://127.0.0.1/p")},
                    {"additional_params", list({map({{str("a"), integer(1)}}), str("x")})}})
                  .empty());
  EXPECT_EQ(log_.lines("warning").back(),
            "ArbitraryPixel: additional params contains non-map: not sending partial hit: "
            "http://127.0.0.1/p");
  // The id is recorded only when its pixel goes out, so a later well-formed pixel with "once" can
  // still be sent.
  EXPECT_FALSE(TAGArbitraryPixel::idInCache("once")) << "a pixel not sent is not recorded";
}

TEST_F(TAGArbitraryPixelTest, AnUnrepeatablePixelGoesOnceEvenAcrossARestart) {
  TAGPropertyMap once{{"url", str("http://127.0.0.1/once")}, {"unrepeatable", str("u1")}};
  EXPECT_EQ(fire(once).size(), 1u);
  // The second tag object sends nothing, because the id is already in the process-wide cache.
  EXPECT_TRUE(fire(once).empty()) << "another tag object, same process";
  // The id reaches the file on the property lists' background queue, which tells the main loop
  // nothing.
  ASSERT_TRUE(testsupport::runUntilWatching([] { return TAGArbitraryPixel::idInPlist("u1"); }));

  // Only memory is emptied and the file stays, so the next lookup of "u1" finds it there and
  // copies it back into the cache.
  TAGArbitraryPixel::clearCache();  // as a new process starts
  EXPECT_TRUE(fire(once).empty());
  EXPECT_TRUE(TAGArbitraryPixel::idInCache("u1")) << "copied from the file on first lookup";
  // A new id still goes out after the cache was refilled from the file.
  EXPECT_EQ(fire({{"url", str("http://127.0.0.1/once")}, {"unrepeatable", str("u2")}}).size(), 1u);
  auto stored = TAGPropertyListUtil::readPropertyList("tm_img_unrepeatable");
  // Written on the background queue, as above.
  ASSERT_TRUE(testsupport::runUntilWatching([] { return TAGArbitraryPixel::idInPlist("u2"); }));
}

TEST_F(TAGArbitraryPixelTest, ConcurrentTagsSendOneIdOnce) {
  auto sender = std::make_shared<RecordingHitSender>();
  TAGPropertyMap once{{"url", str("http://127.0.0.1/race")}, {"unrepeatable", str("race")}};
  std::vector<std::thread> threads;
  // Four threads evaluate one unrepeatable pixel 20 times each, 80 evaluations through one sender.
  // Exactly one URL is expected, so checking and recording the id must be a single step across
  // threads.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      TAGArbitraryPixel tag(sender);
      for (int j = 0; j < 20; ++j) tag.evaluate(once);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sender->urls().size(), 1u);
  // The id file is written on the property lists' background queue.
  testsupport::runUntilWatching([] { return TAGArbitraryPixel::idInPlist("race"); });
}

// Pixels with ids never seen before, one after another: the id file is written coalesced (one
// write running and at most one waiting, each of the set as it then is), and ends up holding
// every id. An id past its bound is refused, not sent and not stored.
TEST_F(TAGArbitraryPixelTest, UnrepeatableIdsAreWrittenCoalescedAndBoundedInLength) {
  auto sender = std::make_shared<RecordingHitSender>();
  TAGArbitraryPixel tag(sender);
  // The property lists' background queue ends its writes without a word to the main loop.
  ASSERT_TRUE(
      testsupport::runUntilWatching([] { return TAGPropertyListUtil::pendingWrites() == 0; }));
  // 3,000 distinct ids, "00000" to "02999". Each is five digits plus the terminator, which fits
  // the eight-byte buffer.
  constexpr int kIds = 3000;
  std::size_t mostPending = 0;
  for (int i = 0; i < kIds; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "%05d", i);
    tag.evaluate({{"url", str("http://127.0.0.1/u")}, {"unrepeatable", str(id)}});
    // Sampled after every evaluation. With coalescing, at most one write is running and one
    // waiting, so the peak stays at 2 however many ids arrive.
    mostPending = std::max(mostPending, TAGPropertyListUtil::pendingWrites());
  }
  // Every id is new, so every pixel is sent: 3,000 URLs.
  EXPECT_EQ(sender->urls().size(), static_cast<std::size_t>(kIds));
  EXPECT_LE(mostPending, 2u);
  ASSERT_TRUE(
      testsupport::runUntilWatching([] { return TAGPropertyListUtil::pendingWrites() == 0; }));
  auto stored = TAGPropertyListUtil::readPropertyList("tm_img_unrepeatable");
  ASSERT_TRUE(stored && stored->asDictionary());
  // Once the queue is empty, the file holds every id up to the count bound: the smaller of 3,000
  // and kMaxUnrepeatableIds.
  EXPECT_EQ(stored->asDictionary()->size(),
            std::min<std::size_t>(kIds, TAGArbitraryPixel::kMaxUnrepeatableIds));

  // One byte over the length bound: not sent, not cached, and warned about, and the warning itself
  // is checked to stay within 300 characters.
  const std::string longId(TAGArbitraryPixel::kMaxUnrepeatableIdBytes + 1, 'i');
  tag.evaluate({{"url", str("http://127.0.0.1/long")}, {"unrepeatable", str(longId)}});
  EXPECT_EQ(sender->urls().size(), static_cast<std::size_t>(kIds));
  EXPECT_FALSE(TAGArbitraryPixel::idInCache(longId));
  ASSERT_FALSE(log_.lines("warning").empty());
  EXPECT_LE(log_.lines("warning").back().size(), 300u);
  // An id exactly at the bound is accepted and sent, making 3,001 URLs.
  const std::string atBound(TAGArbitraryPixel::kMaxUnrepeatableIdBytes, 'i');
  tag.evaluate({{"url", str("http://127.0.0.1/bound")}, {"unrepeatable", str(atBound)}});
  EXPECT_EQ(sender->urls().size(), static_cast<std::size_t>(kIds) + 1);
  // Waits until no write is pending before the test and its fixture end.
  ASSERT_TRUE(
      testsupport::runUntilWatching([] { return TAGPropertyListUtil::pendingWrites() == 0; }));
}

// Events with ids of 506 bytes never seen before, far more than the set keeps: the oldest ids
// go (their pixels may go once more), the newest stay, in memory and in the file, which stays
// under a megabyte.
TEST_F(TAGArbitraryPixelTest, UnrepeatableIdsAreBoundedInCountTheOldestDropped) {
  auto sender = std::make_shared<RecordingHitSender>();
  TAGArbitraryPixel tag(sender);
  // 500 more ids than the set keeps. Each id is 500 'i's and a six-digit number, 506 bytes; for
  // example, id(7) ends in "000007".
  const std::size_t kIds = TAGArbitraryPixel::kMaxUnrepeatableIds + 500;
  auto id = [](std::size_t n) {
    char number[8];
    std::snprintf(number, sizeof number, "%06zu", n);
    return std::string(500, 'i') + number;
  };
  for (std::size_t n = 0; n < kIds; ++n) {
    tag.evaluate({{"url", str("http://127.0.0.1/u")}, {"unrepeatable", str(id(n))}});
  }
  // Every id is new when it arrives, so every pixel is sent even as the set drops its oldest ids.
  EXPECT_EQ(sender->urls().size(), kIds);
  // The first 500 ids, 0 to 499, were dropped to make room, and id 500 onward is kept: the set
  // holds exactly the newest kMaxUnrepeatableIds.
  EXPECT_FALSE(TAGArbitraryPixel::idInCache(id(0)));
  EXPECT_FALSE(TAGArbitraryPixel::idInCache(id(499)));
  EXPECT_TRUE(TAGArbitraryPixel::idInCache(id(500)));
  EXPECT_TRUE(TAGArbitraryPixel::idInCache(id(kIds - 1)));
  // The property lists' background queue ends its writes without a word to the main loop.
  ASSERT_TRUE(
      testsupport::runUntilWatching([] { return TAGPropertyListUtil::pendingWrites() == 0; }));
  auto stored = TAGPropertyListUtil::readPropertyList("tm_img_unrepeatable");
  ASSERT_TRUE(stored && stored->asDictionary());
  // The file matches memory in size and in which ids it kept, the dropped id 499 and the newest id
  // alike.
  EXPECT_EQ(stored->asDictionary()->size(), TAGArbitraryPixel::kMaxUnrepeatableIds);
  EXPECT_EQ(stored->asDictionary()->count(id(499)), 0u);
  EXPECT_EQ(stored->asDictionary()->count(id(kIds - 1)), 1u);
  // kMaxUnrepeatableIds entries of 506 bytes must fit under 1 << 20, which is 1,048,576 bytes.
  EXPECT_LT(std::filesystem::file_size(TAGPropertyListUtil::plistFilePath("tm_img_unrepeatable")),
            std::uintmax_t{1} << 20);

  // A dropped id is new again; a kept one still sends nothing.
  tag.evaluate({{"url", str("http://127.0.0.1/u")}, {"unrepeatable", str(id(0))}});
  tag.evaluate({{"url", str("http://127.0.0.1/u")}, {"unrepeatable", str(id(kIds - 1))}});
  // Only the dropped id(0) is sent again; the kept newest id sends nothing, so the count rises by
  // one.
  EXPECT_EQ(sender->urls().size(), kIds + 1);
  ASSERT_TRUE(
      testsupport::runUntilWatching([] { return TAGPropertyListUtil::pendingWrites() == 0; }));
}

class TAGUniversalAnalyticsTest : public ::testing::Test {
 protected:
  // Every request to this local server gets 200 with an empty body. Both analytics hosts point at
  // it and are cleared afterwards. The shared analytics instance is reset on both sides of each
  // test, so no tracker or stored hit carries over.
  TAGUniversalAnalyticsTest()
      : endpoint_([](const testsupport::ScriptedRequest&) {
          return testsupport::ScriptedReply::text(200, "");
        }) {
    std::string origin = "http://127.0.0.1:" + std::to_string(endpoint_.port());
    AnalyticsServerConfig::setSecureHost(origin);
    AnalyticsServerConfig::setPlainHost(origin);
    Analytics::sharedInstance()->reset();
  }
  ~TAGUniversalAnalyticsTest() override {
    Analytics::sharedInstance()->reset();
    AnalyticsServerConfig::setSecureHost("");
    AnalyticsServerConfig::setPlainHost("");
  }

  // The parameters of the hits stored so far, oldest first.
  static std::vector<platform::Dictionary> storedHits() {
    std::vector<platform::Dictionary> hits;
    // Reads on the analytics thread and waits, so the read comes after any store queued earlier on
    // that thread. Each stored hit's "parameters" dictionary is copied out, and a fetch that
    // returns no value yields no hits.
    Analytics::performOnThreadAndWait([&] {
      auto stored = Analytics::sharedInstance()->dispatcher()->dataStore()->fetchHitsWithLimit(0);
      for (const auto& hit : stored.value_or(std::vector<platform::Dictionary>{})) {
        hits.push_back(*hit.at("parameters").asDictionary());
      }
    });
    return hits;
  }
  static std::string field(const platform::Dictionary& hit, const std::string& name) {
    const platform::Value* value = platform::find(hit, name);
    // Absence becomes the text "<absent>", so tests can compare a missing field like any other.
    return value ? value->description() : "<absent>";
  }
  void fire(const TAGPropertyMap& tag) {
    tag_.evaluate(tag);
    // An empty task run and waited for on the analytics thread, so hits queued by this evaluation
    // are stored before the test reads them.
    Analytics::performOnThreadAndWait([] {});
  }

  testsupport::TempHome home_;
  // A manual clock: time moves only when a test advances it, so the hit budget refills at exact
  // moments.
  platform::ScopedManualClock clock_;
  platform::ScopedFakeReachability reachability_;
  testsupport::TagLogRecorder log_;
  testsupport::ScriptedServer endpoint_;
  // Declared before tag_, so it is built first and tag_ is given a live data layer.
  std::shared_ptr<TAGDataLayer> dataLayer_ = std::make_shared<TAGDataLayer>();
  TAGUniversalAnalytics tag_{dataLayer_};
};

// One event fires 3,000 pass-through tags (a container of some 40 KB) while nothing is sent,
// after the application's own tracker has stored 50 hits: the tags queue no more than one
// tracker kept for the container's life would let through, and the application's hits all stay.
TEST_F(TAGUniversalAnalyticsTest, AnEventOfThousandsOfTagsLeavesTheApplicationsOwnHitsStored) {
  auto own = Analytics::sharedInstance()->trackerWithTrackingId("UA-APP");
  // The application's own 50 hits under UA-APP, stored before the flood, which must leave them all
  // in place.
  for (int i = 0; i < 50; ++i) {
    own->send({{"&t", platform::Value("appview")}, {"&cd", platform::Value(std::to_string(i))}});
  }
  Analytics::performOnThreadAndWait([] {});
  ASSERT_EQ(storedHits().size(), 50u);

  testsupport::ResourceMaker maker;
  // One field map, &t event and &ec x, is shared by all 3,000 pass-through tags.
  const int fields = maker.stringMap({{"&t", maker.string("event")}, {"&ec", maker.string("x")}});
  const int yes = maker.boolean(true);
  std::vector<int> tags;
  for (int i = 0; i < 3000; ++i) {
    tags.push_back(
        maker.addTag("_ua", {{"analytics_pass_through", yes}, {"analytics_fields", fields}}));
  }
  // The one rule's predicate compares "a" with "a", so the rule holds and all 3,000 tags fire on
  // the single event.
  maker.addRule({maker.addPredicate("_eq", maker.string("a"), maker.string("a"))}, tags);
  auto runtime = TAGRuntime::runtimeWithResource(
      TAGResourceUtil::expandResource(maker.resource), dataLayer_, nullptr, nullptr,
      {std::make_shared<TAGUniversalAnalytics>(dataLayer_)});
  runtime->evaluateTags("flood");
  Analytics::performOnThreadAndWait([] {});

  // Hits are split by source: UA-APP as tracking id for the application's own, &ec x for the
  // container's.
  std::size_t ownHits = 0, containerHits = 0;
  for (const auto& hit : storedHits()) {
    if (field(hit, "&tid") == "UA-APP") ++ownHits;
    if (field(hit, "&ec") == "x") ++containerHits;
  }
  EXPECT_EQ(ownHits, 50u);
  EXPECT_GT(containerHits, 0u);
  // However many tags fire, the container stores at most kHitBudget hits, and the cut is reported
  // with a warning.
  EXPECT_LE(containerHits, static_cast<std::size_t>(TAGUniversalAnalytics::kHitBudget));
  EXPECT_EQ(log_.lines("warning").back(), "Excessive tracking detected and throttled.");
}

// The hits a tag object may queue come back one every two seconds of clock, however many
// evaluations there are; a transaction takes one whole, its items with it.
TEST_F(TAGUniversalAnalyticsTest, TheHitsATagMayQueueComeBackOverTime) {
  // The collection service takes requests and never answers: what is sent stays stored.
  testsupport::ScriptedServer silent([](const testsupport::ScriptedRequest&) {
    testsupport::ScriptedReply reply;
    // The server stalls before replying, so dispatches never finish and sent hits stay stored; the
    // counts below therefore measure what was queued.
    reply.behaviour = testsupport::ScriptedReply::Behaviour::StallBeforeHead;
    return reply;
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(silent.port());
  AnalyticsServerConfig::setSecureHost(origin);
  AnalyticsServerConfig::setPlainHost(origin);
  const TAGPropertyMap passThrough{{"analytics_pass_through", boolean(true)},
                                   {"analytics_fields", map({{str("&t"), str("event")}})}};
  for (int i = 0; i < 100; ++i) tag_.evaluate(passThrough);
  Analytics::performOnThreadAndWait([] {});
  // 100 evaluations, but only kHitBudget hits are stored, and the next one through fire adds none.
  EXPECT_EQ(storedHits().size(), static_cast<std::size_t>(TAGUniversalAnalytics::kHitBudget));
  fire(passThrough);
  EXPECT_EQ(storedHits().size(), static_cast<std::size_t>(TAGUniversalAnalytics::kHitBudget));

  // Advancing the clock by kSecondsPerHit gives back one hit.
  clock_->advanceSeconds(TAGUniversalAnalytics::kSecondsPerHit);
  dataLayer_->push({{"transactionId", platform::Value("T-1")},
                    {"transactionProducts",
                     platform::Value(platform::Array{
                         platform::Value(platform::Dictionary{{"name", platform::Value("A")}}),
                         platform::Value(platform::Dictionary{{"name", platform::Value("B")}})})}});
  fire({{"track_transaction", boolean(true)}, {"account", str("UA-9")}});
  // That one hit pays for the whole transaction: the transaction and its two items add 3 stored
  // hits.
  EXPECT_EQ(storedHits().size(), static_cast<std::size_t>(TAGUniversalAnalytics::kHitBudget) + 3);
  fire(passThrough);
  // The budget is spent again, so the pass-through adds nothing.
  EXPECT_EQ(storedHits().size(), static_cast<std::size_t>(TAGUniversalAnalytics::kHitBudget) + 3);
}

TEST_F(TAGUniversalAnalyticsTest, AnonymizeIpIsDroppedForEmptyZeroOrFalse) {
  struct Case {
    std::string aip;
    bool kept;
  };
  // Empty, "0", "false" and "FALSE" drop &aip; "1" and "true" keep it. &t passes through either
  // way.
  const Case cases[] = {{"", false},      {"0", false}, {"false", false},
                        {"FALSE", false}, {"1", true},  {"true", true}};
  for (const auto& c : cases) {
    auto fields = tag_.trackerFieldsWithAnalyticsFields(
        map({{str("&aip"), str(c.aip)}, {str("&t"), str("event")}}));
    EXPECT_EQ(fields.count("&aip"), c.kept ? 1u : 0u) << c.aip;
    EXPECT_EQ(field(fields, "&t"), "event");
  }
  // Fields that are not a map give an empty result.
  EXPECT_TRUE(tag_.trackerFieldsWithAnalyticsFields(str("not a map")).empty());
}

TEST_F(TAGUniversalAnalyticsTest, PassThroughSendsTheFieldsAndRemovesItsTracker) {
  auto before = Analytics::sharedInstance()->trackers();
  // The hit goes with the given fields except &aip "false", which is dropped, and it carries the
  // tracker id __TM_DEFAULT_TRACKER__.
  fire({{"analytics_pass_through", boolean(true)},
        {"analytics_fields", map({{str("&t"), str("event")},
                                  {str("&ec"), str("course")},
                                  {str("&aip"), str("false")}})}});
  auto hits = storedHits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(field(hits[0], "&t"), "event");
  EXPECT_EQ(field(hits[0], "&ec"), "course");
  EXPECT_EQ(field(hits[0], "&aip"), "<absent>");
  EXPECT_EQ(field(hits[0], "&tid"), "__TM_DEFAULT_TRACKER__");
  // The tracker made for the hit is removed afterwards, so the set of trackers is back to what it
  // was.
  EXPECT_EQ(Analytics::sharedInstance()->trackers().size(), before.size());
  EXPECT_EQ(Analytics::sharedInstance()->trackers().count("__TM_DEFAULT_TRACKER__"), 0u);
  ASSERT_NE(tag_.logger(), nullptr);
  // The tag installed its forwarding into analytics: analytics lines now reach the tag
  // manager's log.
  EXPECT_EQ(Analytics::sharedLogger(), tag_.logger());
  // Cleared first, so the warning list holds only the line written through analytics.
  log_.clear();
  analyticsLogPlain(AnalyticsLogLevel::Warning, "through the tag manager");
  EXPECT_EQ(log_.lines("warning"), (std::vector<std::string>{"through the tag manager"}));
}

TEST_F(TAGUniversalAnalyticsTest, TransactionThenItemsInOrderAllCarryTheTransactionId) {
  dataLayer_->push(
      {{"transactionId", platform::Value("T-1")},
       {"transactionTotal", platform::Value("12.5")},
       {"transactionProducts",
        platform::Value(platform::Array{
            platform::Value(platform::Dictionary{{"name", platform::Value("A")},
                                                 {"sku", platform::Value("a-1")}}),
            platform::Value(platform::Dictionary{{"name", platform::Value("B")},
                                                 {"quantity", platform::Value("2")}})})}});
  // Makes one transaction hit, then one item hit per product in data-layer order. All of them
  // carry &ti T-1; the items carry the default tracker's id, not UA-9.
  fire({{"track_transaction", boolean(true)}, {"account", str("UA-9")}});
  auto hits = storedHits();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(field(hits[0], "&t"), "transaction");
  EXPECT_EQ(field(hits[0], "&tid"), "UA-9");
  EXPECT_EQ(field(hits[0], "&tr"), "12.5");
  EXPECT_EQ(field(hits[1], "&t"), "item");
  EXPECT_EQ(field(hits[1], "&in"), "A");
  EXPECT_EQ(field(hits[1], "&ic"), "a-1");
  EXPECT_EQ(field(hits[2], "&in"), "B");
  EXPECT_EQ(field(hits[2], "&iq"), "2");
  for (const auto& hit : hits) EXPECT_EQ(field(hit, "&ti"), "T-1");
  EXPECT_EQ(field(hits[1], "&tid"), "__TM_DEFAULT_TRACKER__") << "items carry the tracker's";
}

TEST_F(TAGUniversalAnalyticsTest, ItemNumbersGoOutAsTextsLikeTheTransactionsOwn) {
  // Non-text values go out as texts: the integer 77 as "77", 25.5 as "25.5", 12.75 as "12.75", the
  // integer 2 as "2", and the boolean true as "1".
  dataLayer_->push(
      {{"transactionId", platform::Value(std::int64_t{77})},
       {"transactionTotal", platform::Value(25.5)},
       {"transactionProducts", platform::Value(platform::Array{platform::Value(platform::Dictionary{
                                   {"name", platform::Value("A")},
                                   {"price", platform::Value(12.75)},
                                   {"quantity", platform::Value(std::int64_t{2})},
                                   {"sku", platform::Value(true)}})})}});
  fire({{"track_transaction", boolean(true)}, {"account", str("UA-9")}});
  auto hits = storedHits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(field(hits[0], "&tr"), "25.5");
  const std::pair<const char*, const char*> expected[] = {
      {"&ti", "77"}, {"&ip", "12.75"}, {"&iq", "2"}, {"&ic", "1"}, {"&in", "A"}};
  for (const auto& [name, text] : expected) {
    const platform::Value* value = platform::find(hits[1], name);
    ASSERT_NE(value, nullptr) << name;
    ASSERT_NE(value->asText(), nullptr) << name << " is a text";
    EXPECT_EQ(*value->asText(), text) << name;
  }
}

TEST_F(TAGUniversalAnalyticsTest, TransactionsThatCannotGoWholeSendNothing) {
  struct Case {
    platform::Dictionary dataLayer;
    std::string error;
  };
  // The cases cover: no transactionId, products that are not a list, a product that is not a map,
  // and an item without "name". In each, nothing is stored and the matching error is logged.
  const Case cases[] = {
      {{}, "Cannot find transactionId in data layer."},
      {{{"transactionId", platform::Value("T")},
        {"transactionProducts", platform::Value("not a list")}},
       "Unable to send transaction: transactionProducts should be of type NSArray"},
      {{{"transactionId", platform::Value("T")},
        {"transactionProducts", platform::Value(platform::Array{platform::Value(1)})}},
       "Unable to send transaction: Each element of transactionProducts should be of type "
       "NSDictionary"},
      {{{"transactionId", platform::Value("T")},
        {"transactionProducts", platform::Value(platform::Array{platform::Value(
                                    platform::Dictionary{{"sku", platform::Value("s")}})})}},
       "Unable to send transaction item hit due to missing 'name' field."},
  };
  for (const auto& c : cases) {
    // Each case gets its own data layer and tag, so no case sees another's pushed values.
    auto dataLayer = std::make_shared<TAGDataLayer>();
    dataLayer->push(c.dataLayer);
    TAGUniversalAnalytics tag(dataLayer);
    tag.evaluate({{"track_transaction", boolean(true)}});
    Analytics::performOnThreadAndWait([] {});
    EXPECT_TRUE(storedHits().empty()) << c.error;
    EXPECT_EQ(log_.lines("error").back(), c.error);
  }
  // No failed case leaves the default tracker behind.
  EXPECT_EQ(Analytics::sharedInstance()->trackers().count("__TM_DEFAULT_TRACKER__"), 0u);
}

TEST_F(TAGUniversalAnalyticsTest, ATagOfNeitherKindOnlyWarns) {
  // Neither pass-through nor a transaction: only the warning is logged, no hit is stored, and no
  // tracker remains.
  fire({{"account", str("UA-1")}});
  EXPECT_EQ(log_.lines("warning").back(), "Ignoring unknown tag.");
  EXPECT_TRUE(storedHits().empty());
  EXPECT_EQ(Analytics::sharedInstance()->trackers().count("__TM_DEFAULT_TRACKER__"), 0u);
}

}  // namespace
