// The hit store on real SQLite files in the test's home.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "AnalyticsTestSupport.h"
#include "analytics/AnalyticsDataStore.h"
#include "analytics/AnalyticsServerConfig.h"
#include "analytics/AnalyticsTracker.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "sqlite/SQLDatabase.h"
#include "support/ChildTest.h"
#include "support/Files.h"
#include "support/ThreadSwitches.h"

namespace analyticstest {
namespace {

using platform::Dictionary;

class AnalyticsDataStoreTest : public AnalyticsTest {
 protected:
  static std::string pathOf(const char* name) {
    return AnalyticsDataStore::databaseFullPath(name).value();
  }

  static Dictionary hit(const std::string& name, std::optional<platform::Date> timestamp = {}) {
    Dictionary hit{{"parameters", Dictionary{{"&cd", name}, {"&t", "appview"}}}};
    if (timestamp) hit["timestamp"] = *timestamp;
    return hit;
  }

  static std::vector<std::string> names(const std::vector<Dictionary>& hits) {
    std::vector<std::string> names;
    for (const auto& h : hits) names.push_back(h.at("parameters")["&cd"].stringValue());
    return names;
  }

  // Runs SQL on a store file through a connection of its own.
  static void execute(const char* name, const std::string& sql) {
    auto db = SQLDatabase::databaseWithPath(pathOf(name));
    ASSERT_TRUE(db->open());
    ASSERT_TRUE(db->executeUpdate(sql)) << db->lastErrorMessage();
    db->close();
  }

  platform::Date now() { return clock_->now(); }
};

TEST_F(AnalyticsDataStoreTest, FreshStoreMakesBothFilesAndAStableClientId) {
  std::string clientId;
  {
    auto store = AnalyticsDataStore::dataStore();
    auto id = store->clientId();
    ASSERT_TRUE(id);
    clientId = *id;
    EXPECT_TRUE(std::regex_match(
        clientId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_TRUE(store->setUpCoreData());
    EXPECT_EQ(store->hitCount(), 0);
    EXPECT_EQ(store->fetchHitsWithLimit(0)->size(), 0u);
  }
  EXPECT_TRUE(testsupport::exists(pathOf("analytics-v3.sql")));
  EXPECT_TRUE(testsupport::exists(pathOf("analytics-v2.sql")));
  auto reopened = AnalyticsDataStore::dataStore();
  EXPECT_EQ(reopened->clientId(), clientId);
}

TEST_F(AnalyticsDataStoreTest, HitsComeBackOldestFirstWithTheirTimestamp) {
  auto store = AnalyticsDataStore::dataStore();
  auto start = now();
  store->addHit(hit("second", start + std::chrono::seconds(5)));
  store->addHit(hit("first", start));
  store->addHit(hit("unstamped"));
  ASSERT_TRUE(store->save());
  auto hits = store->fetchHitsWithLimit(0).value();
  EXPECT_EQ(names(hits), (std::vector<std::string>{"first", "unstamped", "second"}));
  EXPECT_EQ(hits[1].at("timestamp").asDate(), start);
  EXPECT_EQ(hits[0].at("parameters")["&t"].stringValue(), "appview");
  EXPECT_EQ(names(store->fetchHitsWithLimit(2).value()),
            (std::vector<std::string>{"first", "unstamped"}));
  // Null values survive the round trip; other kinds are not kept.
  store->addHit({{"parameters", Dictionary{{"&el", platform::Value()}, {"&ev", 5}}}});
  hits = store->fetchHitsWithLimit(0).value();
  ASSERT_EQ(hits.size(), 4u);
  const Dictionary& kinds = *hits[2].at("parameters").asDictionary();
  EXPECT_EQ(kinds.count("&el"), 1u);
  EXPECT_TRUE(kinds.at("&el").isNull());
  EXPECT_EQ(kinds.count("&ev"), 0u);
}

TEST_F(AnalyticsDataStoreTest, DeletingByIdGoesOnPastIdsThatNameNothing) {
  auto store = AnalyticsDataStore::dataStore();
  for (const char* name : {"a", "b", "c"}) store->addHit(hit(name));
  auto hits = store->fetchHitsWithLimit(0).value();
  std::optional<platform::Error> error;
  EXPECT_FALSE(store->deleteHitsWithIds({hits[0].at("objectID").stringValue(), "v3/999", "nonsense",
                                         hits[2].at("objectID").stringValue()},
                                        &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(store->deleteHitsWithIds({hits[1].at("objectID").stringValue()}, &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(store->hitCount(), 0);
}

TEST_F(AnalyticsDataStoreTest, IdsAreNeverReused) {
  auto store = AnalyticsDataStore::dataStore();
  store->addHit(hit("old"));
  std::string oldId = store->fetchHitsWithLimit(1).value()[0].at("objectID").stringValue();
  ASSERT_TRUE(store->deleteHitsWithIds({oldId}));
  store->addHit(hit("new"));
  // A late delete of the old id must not remove the newer hit.
  EXPECT_FALSE(store->deleteHitsWithIds({oldId}));
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), (std::vector<std::string>{"new"}));
}

TEST_F(AnalyticsDataStoreTest, SaveKeepsTheNewestTwoThousand) {
  auto store = AnalyticsDataStore::dataStore();
  auto start = now();
  for (int i = 0; i < 2001; ++i) {
    store->addHit(hit(std::to_string(i), start + std::chrono::seconds(i)));
  }
  EXPECT_EQ(store->hitCount(), 2001);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(store->hitCount(), 2000);
  EXPECT_EQ(names(store->fetchHitsWithLimit(1).value()), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(logger_->contains("Deleting excess hits."));
}

TEST_F(AnalyticsDataStoreTest, CorruptStoreFileIsMadeAfresh) {
  std::filesystem::create_directories(platform::Paths::library());
  testsupport::writeFile(pathOf("analytics-v3.sql"), std::string(4096, 'g'));
  auto store = AnalyticsDataStore::dataStore();
  store->addHit(hit("after"));
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), (std::vector<std::string>{"after"}));
  EXPECT_TRUE(
      logger_->contains("Corrupted database with URL file://" + pathOf("analytics-v3.sql") + ": "));
  // A file of our name but with other tables is no store of ours either.
  store.reset();
  Analytics::sharedInstance()->reset();
  execute("analytics-v3.sql", "CREATE TABLE AnalyticsHit (other TEXT)");
  store = AnalyticsDataStore::dataStore();
  store->addHit(hit("again"));
  EXPECT_EQ(store->hitCount(), 1);
}

TEST_F(AnalyticsDataStoreTest, StoreThatCannotBeMadeFailsItsSetUp) {
  // A folder of the store's name can be neither opened nor deleted.
  std::filesystem::create_directories(pathOf("analytics-v3.sql") + "/inside");
  auto store = AnalyticsDataStore::dataStore();
  EXPECT_EQ(store->hitCount(), -1);
  EXPECT_FALSE(store->setUpCoreData());
  EXPECT_FALSE(store->clientId());
  std::optional<platform::Error> error;
  EXPECT_FALSE(store->fetchHitsWithLimit(0, &error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(logger_->contains("Can not setup Core Data stack"));
  EXPECT_TRUE(logger_->contains("Error creating database with URL"));
}

TEST_F(AnalyticsDataStoreTest, UndecodableRowsAreDeletedAndTheFetchGoesOn) {
  auto store = AnalyticsDataStore::dataStore();
  auto start = now();
  for (int i = 0; i < 5; ++i)
    store->addHit(hit(std::to_string(i), start + std::chrono::seconds(i)));
  execute("analytics-v3.sql", "UPDATE AnalyticsHit SET parameters = '[1' WHERE id IN (1, 2)");
  execute("analytics-v3.sql", "UPDATE AnalyticsHit SET parameters = '\"text\"' WHERE id = 4");
  // The limit is still met from the rows behind the bad ones.
  EXPECT_EQ(names(store->fetchHitsWithLimit(2).value()), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(store->hitCount(), 2);
  EXPECT_EQ(logger_->count("Deleting a stored hit that does not decode"), 3u);
}

TEST_F(AnalyticsDataStoreTest, OldStoreHitsGoFirstAndStaleOnesAreDropped) {
  {
    auto store = AnalyticsDataStore::dataStore();
    store->clientId();
  }
  double nowSeconds = platform::toSeconds(now());
  auto addOld = [&](double age, const std::string& data, const std::string& url) {
    execute("analytics-v2.sql",
            "INSERT INTO AnalyticsHit (timestamp, parametersData, dispatchUrl, analyticsVersion) "
            "VALUES (" +
                std::to_string(nowSeconds - age) + ", '" + data + "', '" + url + "', '2.0')");
  };
  addOld(31 * 86400.0, R"({"t":"appview","cd":"stale"})", "http://old.example/collect");
  addOld(60.0, R"({"t":"appview","cd":"plain"})", "http://old.example/collect");
  addOld(30.0, R"({"t":"event","cd":"secure"})", "https://old.example/collect");

  auto store = AnalyticsDataStore::dataStore();
  EXPECT_EQ(store->hitCount(), 2);
  store->addHit(hit("new"));
  EXPECT_TRUE(store->currentContextIsOld());
  auto hits = store->fetchHitsWithLimit(0).value();
  ASSERT_EQ(names(hits), (std::vector<std::string>{"plain", "secure"}));
  const Dictionary& plain = *hits[0].at("parameters").asDictionary();
  EXPECT_EQ(plain.at("&t").stringValue(), "appview");
  EXPECT_EQ(plain.at("useSecure").stringValue(), "0");
  EXPECT_EQ(plain.at("analyticsVersion").stringValue(), "2.0");
  EXPECT_EQ(hits[1].at("parameters").asDictionary()->count("useSecure"), 0u);

  ASSERT_TRUE(store->deleteHitsWithIds(
      {hits[0].at("objectID").stringValue(), hits[1].at("objectID").stringValue()}));
  ASSERT_TRUE(store->save());
  EXPECT_FALSE(store->currentContextIsOld());
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), (std::vector<std::string>{"new"}));
}

TEST_F(AnalyticsDataStoreTest, DeleteAllEmptiesBothStores) {
  auto store = AnalyticsDataStore::dataStore();
  store->clientId();
  execute("analytics-v2.sql",
          "INSERT INTO AnalyticsHit (timestamp, parametersData, dispatchUrl, analyticsVersion) "
          "VALUES (0, '{}', 'x', 'y')");
  store->addHit(hit("a"));
  ASSERT_TRUE(store->deleteAllHits());
  EXPECT_EQ(store->hitCount(), 0);
  EXPECT_EQ(store->clientId().has_value(), true);
}

TEST_F(AnalyticsDataStoreTest, ResigningActiveSavesAndTheCapHolds) {
  auto store = AnalyticsDataStore::dataStore();
  store->setMaxHitCount(2);
  for (const char* name : {"a", "b", "c"}) store->addHit(hit(name));
  EXPECT_EQ(store->hitCount(), 3);
  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationWillResignActiveNotification);
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), (std::vector<std::string>{"b", "c"}));
}

// At the cap, the hits of a guest (the tag manager's containers) go first, oldest first: however
// many a guest stores, the application's own stay; with no guest hit left, the oldest go.
TEST_F(AnalyticsDataStoreTest, AtTheCapGuestHitsGoBeforeTheApplicationsOwn) {
  auto store = AnalyticsDataStore::dataStore();
  store->setMaxHitCount(10);
  auto own = [&](int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i < to; ++i) names.push_back("own" + std::to_string(i));
    return names;
  };
  for (const auto& name : own(0, 4)) store->addHit(hit(name));
  for (int i = 0; i < 30; ++i) {
    Dictionary guest = hit("guest" + std::to_string(i));
    guest["guest"] = true;
    store->addHit(guest);
  }
  ASSERT_TRUE(store->save());
  std::vector<std::string> expected = own(0, 4);
  for (int i = 24; i < 30; ++i) expected.push_back("guest" + std::to_string(i));
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), expected);

  for (const auto& name : own(4, 14)) store->addHit(hit(name));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), own(4, 14));
}

// A hit's parameters are stored as a JSON text of at most kMaxHitBytes: past it, a hit is
// refused with one warning whichever way it comes in (held on its way to the store, stored, or
// stored by the exception report), whether its texts alone or their escaping take it past.
TEST_F(AnalyticsDataStoreTest, AHitPastTheByteBoundIsNeitherHeldNorStored) {
  const std::size_t room =
      AnalyticsDataStore::kMaxHitBytes - std::string(R"({"&cd":"","&t":"appview"})").size();
  struct Case {
    const char* name;
    std::string screen;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"at the bound", std::string(room, 'x'), true},
      {"a byte past it", std::string(room + 1, 'x'), false},
      {"escaped past it", std::string(room / 2, '\x01'), false},
      {"a mebibyte", std::string(1u << 20, 'x'), false},
  };
  auto store = AnalyticsDataStore::dataStore();
  using Way = std::function<bool(const Dictionary&)>;
  auto stored = [&](const std::function<void(const Dictionary&)>& add) {
    return [&store, add](const Dictionary& hit) {
      const std::int64_t before = store->hitCount();
      add(hit);
      return store->hitCount() > before;
    };
  };
  const std::vector<std::pair<const char*, Way>> ways = {
      {"stored", stored([&](const Dictionary& hit) { store->addHit(hit); })},
      {"stored by the report", stored([](const Dictionary& hit) {
         AnalyticsDataStore::addHitOnConnectionOfItsOwn(hit, [] { return false; });
       })},
      {"held",
       [&](const Dictionary& hit) {
         AnalyticsDataStore::HandedOver handed;
         handed.parameters = *hit.at("parameters").asDictionary();
         store->handOver(handed);
         bool held = false;
         Analytics::performOnThreadAndWait([&] {
           while (auto next = store->nextHandedOver()) {
             held = true;
             store->handedOverStored(next->id);
           }
         });
         return held;
       }},
  };
  const std::string refusal = "Refused hit whose parameters are longer than 16384 bytes";
  for (const auto& [way, take] : ways) {
    for (const Case& c : cases) {
      const std::size_t refusedBefore = logger_->count(refusal);
      EXPECT_EQ(take(hit(c.screen)), c.taken) << way << ", " << c.name;
      EXPECT_EQ(logger_->count(refusal), refusedBefore + (c.taken ? 0 : 1))
          << way << ", " << c.name;
    }
  }
}

// A store file made before guest hits were told apart keeps its hits, and takes guest hits.
TEST_F(AnalyticsDataStoreTest, AStoreFileOfTheVersionBeforeGuestHitsKeepsItsHits) {
  execute("analytics-v3.sql",
          "CREATE TABLE AnalyticsHit (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp REAL, "
          "parameters TEXT)");
  execute("analytics-v3.sql",
          "INSERT INTO AnalyticsHit (timestamp, parameters) VALUES (1, '{\"&cd\":\"earlier\"}')");
  auto store = AnalyticsDataStore::dataStore();
  Dictionary guest = hit("guest");
  guest["guest"] = true;
  store->addHit(guest);
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()),
            (std::vector<std::string>{"earlier", "guest"}));
}

TEST_F(AnalyticsDataStoreTest, ClientIdSetIsKept) {
  {
    auto store = AnalyticsDataStore::dataStore();
    store->setClientId("chosen-id");
    EXPECT_EQ(store->clientId(), "chosen-id");
  }
  EXPECT_EQ(AnalyticsDataStore::dataStore()->clientId(), "chosen-id");
}

// Another connection holds the store file's write lock, as another process may: the analytics
// thread waits for it, waking a few times a second rather than spinning, and the hit is stored
// once the lock goes. Wake-ups are counted rather than processor time, against a bound that grows
// with the time the lock was really held, so a loaded machine cannot fail the test: it only makes
// a waiting thread wake less often.
TEST_F(AnalyticsDataStoreTest, AHeldStoreFileIsWaitedForWithoutSpinning) {
  auto store = AnalyticsDataStore::dataStore();
  ASSERT_TRUE(store->clientId());  // set up
  pid_t analyticsThread = 0;
  Analytics::performOnThreadAndWait([&] { analyticsThread = static_cast<pid_t>(gettid()); });
  auto holder = SQLDatabase::databaseWithPath(pathOf("analytics-v3.sql"));
  ASSERT_TRUE(holder->open());
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));

  const long before = testsupport::voluntarySwitches(analyticsThread);
  const auto start = std::chrono::steady_clock::now();
  std::thread adding([&] { store->addHit(hit("waited")); });
  // The holder keeps the file for a while: the time is the case itself, not a wait for an event.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const long wakeUps = testsupport::voluntarySwitches(analyticsThread) - before;
  const double held =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(holder->executeUpdate("COMMIT"));
  adding.join();
  holder->close();

  EXPECT_LE(wakeUps, 30 + static_cast<long>(25 * held)) << "over " << held << " s";
  EXPECT_EQ(names(store->fetchHitsWithLimit(0).value()), std::vector<std::string>{"waited"});
}

constexpr const char* kQuitChild = "CHENGHENG_ANALYTICS_QUIT_CHILD";
constexpr int kHeldHits = 10;

// The application, its analytics started, told it terminates while another connection (as
// another process would) holds the hit store: it has stored one screen view, handed ten over
// during the hold, and ends (`exit`) with the store still held. It writes whether the hold had
// ended when the quit returned ("held", "released"). Run by the test below in a process of its
// own, in that test's home.
TEST(AnalyticsQuitTest, QuitWhileTheStoreIsHeldInAChildProcess) {
  auto child = testsupport::childArgument(kQuitChild);
  if (!child) GTEST_SKIP() << "run by its AnalyticsDataStoreTest";
  platform::Paths::setHome(child->value);
  platform::ScopedManualClock clock;
  platform::ScopedFakeReachability reachability;
  RefusingPort down;
  AnalyticsServerConfig::setSecureHost(down.origin());
  AnalyticsServerConfig::setPlainHost(down.origin());
  auto analytics = Analytics::sharedInstance();
  analytics->logger()->setLogLevel(0);
  auto tracker = analytics->trackerWithTrackingId("UA-12345-1");
  tracker->send({{"&t", platform::Value("appview")}, {"&cd", platform::Value("before")}});
  Analytics::performOnThreadAndWait([] {});  // stored

  auto holder = SQLDatabase::databaseWithPath(
      AnalyticsDataStore::databaseFullPath(AnalyticsDataStore::kCurrentStoreName).value());
  ASSERT_TRUE(holder->open());
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));
  for (int i = 0; i < kHeldHits; ++i) {
    tracker->send({{"&t", platform::Value("appview")},
                   {"&cd", platform::Value("held " + std::to_string(i))}});
  }
  testsupport::quitAndSay(*child, *clock, [&] { holder->executeUpdate("COMMIT"); });
}

// The quit above, in a child process: it returns while the store is still held (it waits 0.5 s of
// the clock, not for the hold), and the next launch (this process, on the child's home) has every
// hit, each once: the one stored before the hold and the ten handed over during it.
TEST_F(AnalyticsDataStoreTest, AQuitWhileTheStoreIsHeldWaitsABoundedTimeAndLosesNoHit) {
  if (std::getenv(kQuitChild)) GTEST_SKIP() << "the child's own run";
  testsupport::ChildSaid said = testsupport::runTestInChild(
      "AnalyticsQuitTest.QuitWhileTheStoreIsHeldInAChildProcess", kQuitChild, home_.path());
  ASSERT_TRUE(WIFEXITED(said.status) && WEXITSTATUS(said.status) == 0) << said.text;
  EXPECT_EQ(said.text, "held") << "the quit waited until the hold ended";

  auto store = dispatcher()->dataStore();
  flush();  // the hits the child kept are stored first
  std::multiset<std::string> expected{"before"};
  for (int i = 0; i < kHeldHits; ++i) expected.insert("held " + std::to_string(i));
  auto stored = names(store->fetchHitsWithLimit(0).value());
  EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()), expected);
}

}  // namespace
}  // namespace analyticstest
