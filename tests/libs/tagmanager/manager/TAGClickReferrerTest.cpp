// Advertising click referrers: collected from URLs pushed to the data layer, kept by conversion
// id in memory and in the "ClickReferrer" property list, and looked up whole or by component.

#include <gtest/gtest.h>

#include <thread>

#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/base/TAGPropertyListUtil.h"
#include "tagmanager/manager/TAGAdClickReferrerListener.h"
#include "tagmanager/manager/TAGClickReferrerUtil.h"
#include "tagmanager/manager/TAGDataLayer.h"

namespace {

using platform::Dictionary;
using platform::Value;
using testsupport::TagLogRecorder;

// Tests TAGClickReferrerUtil, whose cache is static and shared by every test, so the fixture
// empties it on both ends and gives each test its own temporary home for the "ClickReferrer"
// property list. Writes to that list are queued off the caller's thread, so a test that checks the
// file, or is about to end, first calls waitForWrites, which queues a marker write behind them.
// Lookups answer from the cache, and reach the file only after clearCache. Tests use that to check
// what a new, empty cache would find on disk.
class TAGClickReferrerTest : public ::testing::Test {
 protected:
  TAGClickReferrerTest() { TAGClickReferrerUtil::clearCache(); }
  ~TAGClickReferrerTest() override {
    waitForWrites();
    TAGClickReferrerUtil::clearCache();
  }

  // Background writes run in order on one queue: once a marker written after them is there,
  // they have all landed (a file the main loop hears nothing of).
  void waitForWrites() {
    // The marker is an empty array sent through the same asynchronous path as the referrer writes,
    // so it cannot land before any write queued earlier.
    TAGPropertyListUtil::writePropertyListAsync("marker", Value(platform::Array{}));
    ASSERT_TRUE(testsupport::runUntilWatching(
        [] { return TAGPropertyListUtil::readPropertyList("marker").has_value(); }));
    // Removing the marker keeps a later call from finding an old one and returning before its own
    // writes have landed. If the assert above fails, it returns from this helper and this step is
    // skipped.
    TAGPropertyListUtil::removePropertyList("marker");
  }

  // Holds the property-list files for one test only, so no file from an earlier test is read.
  testsupport::TempHome home_;
};

TEST_F(TAGClickReferrerTest, AReferrerIsFoundByItsConversionIdWholeOrByComponent) {
  // The conversion id is the value of the "conv" component, here "123", and the whole string is
  // stored under it.
  TAGClickReferrerUtil::addClickReferrer("conv=123&src=abc");
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("123", std::nullopt),
            "conv=123&src=abc");
  // A named component is taken by parsing the stored query: "src" gives "abc", and a component the
  // referrer lacks, such as "none", gives nullopt.
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("123", "src"), "abc");
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("123", "none"), std::nullopt);

  // It reached the file, and a fresh process (an empty cache) finds it there.
  waitForWrites();
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("ClickReferrer"),
            Value(Dictionary{{"123", Value("conv=123&src=abc")}}));
  // With the cache emptied, this lookup has to read the property list written above.
  TAGClickReferrerUtil::clearCache();
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("123", "src"), "abc");
}

TEST_F(TAGClickReferrerTest, AReferrerWithoutConversionIdIsNotStored) {
  TagLogRecorder log;
  // One referrer has no "conv" component and the other has an empty one. Neither is kept, so
  // nothing is ever written and the file is never created.
  TAGClickReferrerUtil::addClickReferrer("src=abc");
  TAGClickReferrerUtil::addClickReferrer("conv=&src=abc");
  waitForWrites();
  EXPECT_FALSE(testsupport::exists(TAGPropertyListUtil::plistFilePath("ClickReferrer")));
}

TEST_F(TAGClickReferrerTest, AnUnknownIdIsNothingAndARequestedComponentWarnsOnce) {
  TagLogRecorder log;
  // A whole-referrer lookup of an unknown id returns nullopt and logs nothing.
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("9", std::nullopt), std::nullopt);
  EXPECT_TRUE(log.lines("warning").empty());
  // With a component requested, the unknown id's referrer is parsed as an empty query. The empty
  // string is one invalid component, which logs "Invalid component: " with nothing after it.
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("9", "src"), std::nullopt);
  EXPECT_EQ(log.lines("warning"), (std::vector<std::string>{"Invalid component: "}));
}

TEST_F(TAGClickReferrerTest, AnUnknownIdIsRememberedAsEmptyOnceTheCacheExists) {
  // Adding the referrer fills the cache, so the lookups below are served from it.
  TAGClickReferrerUtil::addClickReferrer("conv=1");
  waitForWrites();
  // Written behind the cache's back: the cache remembered "" for 2 already, so it is not read.
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("2", std::nullopt), std::nullopt);
  // This write is synchronous, so the file holds id 2 as soon as it returns, but the cache still
  // answers from its empty entry.
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList(
      "ClickReferrer", Value(Dictionary{{"1", Value("conv=1")}, {"2", Value("conv=2")}})));
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("2", std::nullopt), std::nullopt);
  TAGClickReferrerUtil::clearCache();
  // After clearing, the cache is rebuilt from the file, and id 2 is found.
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("2", std::nullopt), "conv=2");
}

TEST_F(TAGClickReferrerTest, QueryParametersAreSplitAndDecoded) {
  TagLogRecorder log;
  using Map = std::map<std::string, std::string>;
  // The string splits on '&' into "a=1", "", "b=2" and "c". The empty piece and the piece with no
  // '=' are each warned about and dropped.
  EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("a=1&&b=2&c"),
            (Map{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(log.lines("warning"),
            (std::vector<std::string>{"Invalid component: ", "Invalid component: c"}));
  log.clear();
  // A repeated key keeps its last value, so "a" ends up as "2".
  EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("a=x%20y+z&a=2"),
            (Map{{"a", "2"}}));
  // Percent escapes are decoded, but '+' is kept as it is: "x%20y+z" becomes "x y+z".
  EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("a=x%20y+z"),
            (Map{{"a", "x y+z"}}));
  // A piece with two '=' signs is invalid as a whole, and nothing of it is kept.
  EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("a=b=c"), Map{});
  // A bad percent escape drops only its own piece. "ok=1" is still returned.
  EXPECT_EQ(TAGClickReferrerUtil::parseComponentsFromQueryParameters("bad=%zz&ok=1"),
            (Map{{"ok", "1"}}));
  EXPECT_EQ(log.lines("warning"),
            (std::vector<std::string>{"Invalid component: a=b=c", "Invalid component: bad=%zz"}));
  // With no referrer there is nothing to search, so the result is nullopt whether or not a
  // component is named.
  EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::nullopt, std::string("")), std::nullopt);
  EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(TAGClickReferrerTest, TheDataLayerListenerCollectsReferrersFromPushedUrls) {
  TAGDataLayer dataLayer;
  // The listener writes what it collects into TAGClickReferrerUtil's shared cache, which is where
  // the lookups below read it.
  dataLayer.registerListener(std::make_shared<TAGAdClickReferrerListener>());
  // Each URL's "referrer" query parameter is percent-decoded before it is stored:
  // "conv%3D1%26src%3Da" becomes "conv=1&src=a". In the nested case the "#frag" is not part of the
  // value, so only "conv=2" is kept.
  const std::vector<std::pair<const char*, Dictionary>> pushes = {
      {"dotted key", {{"tm.url", Value("app://open?referrer=conv%3D1%26src%3Da")}}},
      {"nested",
       {{"tm", Value(Dictionary{{"url", Value("app://open?x=1&referrer=conv%3D2#frag")}})}}},
      {"not a string", {{"tm.url", Value(5)}}},
      {"no referrer", {{"tm.url", Value("app://open?conv=3")}}},
      {"not a URL", {{"tm.url", Value("app://open?referrer=conv%3D4 x")}}},
      {"no query", {{"tm.url", Value("app://open#referrer=conv%3D5")}}},
      {"tm is no dictionary", {{"tm", Value("referrer=conv%3D6")}}},
  };
  // The lookups that follow expect the listener to have run inside each push call.
  for (const auto& [what, update] : pushes) dataLayer.push(update);
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("1", "src"), "a");
  EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId("2", std::nullopt), "conv=2");
  // Ids 3 to 6 come from pushes that yield nothing: the conv is in the URL but not in a referrer,
  // the URL has a space, the referrer is only in the fragment, and "tm" is a plain string.
  for (const char* id : {"3", "4", "5", "6"}) {
    EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId(id, std::nullopt), std::nullopt)
        << id;
  }
}

TEST_F(TAGClickReferrerTest, ThreadsAddAndLookUpAtOnceAndTheFileEndsWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Thread t uses ids t*100 to t*100+49, so the four threads never share an id and 200 distinct
    // entries are expected.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        std::string id = std::to_string(t * 100 + i);
        TAGClickReferrerUtil::addClickReferrer("conv=" + id + "&n=" + std::to_string(i));
        // Each thread reads its own entry right after adding it, while the other threads are
        // adding and reading at the same time.
        EXPECT_EQ(TAGClickReferrerUtil::clickReferrerForConversionId(id, "n"), std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  waitForWrites();
  auto stored = TAGPropertyListUtil::readPropertyList("ClickReferrer");
  ASSERT_TRUE(stored && stored->asDictionary());
  // A count of exactly 200 means no concurrent write dropped another thread's entry from the file.
  EXPECT_EQ(stored->asDictionary()->size(), 200u);
}

}  // namespace
