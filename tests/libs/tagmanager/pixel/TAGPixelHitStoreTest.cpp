// The pixel-hit store "TM.sql" on TAGThread: limits by count and age, failure stamps, fetch
// order, a broken store file, a file another connection holds, and a quit while it is held.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "sqlite/SQLDatabase.h"
#include "sqlite/SQLResultSet.h"
#include "support/ChildTest.h"
#include "support/ClockInMotion.h"
#include "support/Files.h"
#include "support/TempHome.h"
#include "support/ThreadSwitches.h"
#include "tagmanager/TagPixelSupport.h"

namespace {

using testsupport::onTagThread;
using testsupport::storedHits;

class TAGPixelHitStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<TAGDataProvider> openStore() {
    auto store = TAGDataProvider::init();
    onTagThread();
    return store;
  }

  // Stores a hit before the clock moves on (adding is posted to TAGThread).
  static void add(TAGDataProvider& store, const std::string& url) {
    store.addHitWithURLString(url);
    onTagThread();
  }

  // The store's database, read on TAGThread, which owns it.
  static std::shared_ptr<SQLDatabase> contextOf(const TAGDataProvider& store) {
    std::shared_ptr<SQLDatabase> context;
    onTagThread([&] { context = store.context(); });
    return context;
  }

  testsupport::TempHome home_;
  platform::ScopedManualClock clock_;
};

TEST_F(TAGPixelHitStoreTest, StoreLivesInTheLibraryFolderAndStartsWithHasHits) {
  auto store = TAGDataProvider::create();
  EXPECT_FALSE(store->hasHits());
  store = openStore();
  EXPECT_TRUE(store->hasHits()) << "set once opening was tried, so a first dispatch looks";
  EXPECT_NE(contextOf(*store), nullptr);
  EXPECT_TRUE(testsupport::exists(platform::Paths::join(platform::Paths::library(), "TM.sql")));
  EXPECT_TRUE(storedHits(*store).empty());
  EXPECT_FALSE(store->hasHits());
}

TEST_F(TAGPixelHitStoreTest, SavingKeepsTheNewest2000) {
  auto store = openStore();
  for (int i = 0; i < 2001; ++i) {
    store->addHitWithURLString("http://127.0.0.1/p?n=" + std::to_string(i));
  }
  auto hits = storedHits(*store);
  ASSERT_EQ(hits.size(), 2000u);
  EXPECT_EQ(hits.front().dispatchURL, "http://127.0.0.1/p?n=1");
  EXPECT_EQ(hits.back().dispatchURL, "http://127.0.0.1/p?n=2000");
}

TEST_F(TAGPixelHitStoreTest, HitsThirtyDaysOldGoAtTheNextSave) {
  auto store = openStore();
  add(*store, "http://127.0.0.1/old");
  clock_->advanceSeconds(1);
  add(*store, "http://127.0.0.1/younger");
  clock_->advanceSeconds(2592000.0);
  // The first is now 30 days and 1 s old: gone at this save; the second, exactly 30 days old,
  // is at the limit and goes too.
  add(*store, "http://127.0.0.1/new");
  auto hits = storedHits(*store);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].dispatchURL, "http://127.0.0.1/new");

  clock_->advanceSeconds(2592000.0 - 1);
  add(*store, "http://127.0.0.1/newer");
  EXPECT_EQ(storedHits(*store).size(), 2u) << "a hit 30 days less 1 s old stays";
}

TEST_F(TAGPixelHitStoreTest, FetchHandsOutTheOldestUpToTheLimitAndNeverReusesIds) {
  auto store = openStore();
  for (int i = 0; i < 41; ++i) {
    add(*store, "http://127.0.0.1/" + std::to_string(i));
    clock_->advanceSeconds(1);
  }
  auto hits = storedHits(*store, 40);
  ASSERT_EQ(hits.size(), 40u);
  EXPECT_EQ(hits.front().dispatchURL, "http://127.0.0.1/0");
  EXPECT_EQ(hits.back().dispatchURL, "http://127.0.0.1/39");
  EXPECT_TRUE(store->hasHits());

  std::int64_t lastId = storedHits(*store).back().objectId;
  store->deleteHits(storedHits(*store));
  EXPECT_TRUE(storedHits(*store).empty());
  EXPECT_FALSE(store->hasHits());
  store->addHitWithURLString("http://127.0.0.1/again");
  EXPECT_GT(storedHits(*store).front().objectId, lastId);
}

TEST_F(TAGPixelHitStoreTest, AFailedHitKeepsItsFirstFailureTime) {
  auto store = openStore();
  store->addHitWithURLString("http://127.0.0.1/fails");
  auto hits = storedHits(*store);
  EXPECT_FALSE(hits[0].dispatchTime.has_value());
  clock_->advanceSeconds(10);
  auto firstFailure = clock_->now();
  store->updateFailedHits(hits);
  hits = storedHits(*store);
  ASSERT_TRUE(hits[0].dispatchTime.has_value());
  EXPECT_NEAR(platform::toSeconds(*hits[0].dispatchTime), platform::toSeconds(firstFailure), 1e-3);
  clock_->advanceSeconds(500);
  store->updateFailedHits(hits);
  EXPECT_NEAR(platform::toSeconds(*storedHits(*store)[0].dispatchTime),
              platform::toSeconds(firstFailure), 1e-3);
}

TEST_F(TAGPixelHitStoreTest, ExitSavesAndWaits) {
  auto store = openStore();
  store->setMaxHitCount(1);
  store->addHitWithURLString("http://127.0.0.1/a");
  store->addHitWithURLString("http://127.0.0.1/b");
  store->onExit();
  auto hits = storedHits(*store);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].dispatchURL, "http://127.0.0.1/b");
}

TEST_F(TAGPixelHitStoreTest, AStoreFileThatIsNotADatabaseIsMadeAfresh) {
  std::string path = platform::Paths::join(platform::Paths::library(), "TM.sql");
  testsupport::writeFile(path, std::string(4096, 'x'));
  auto store = openStore();
  ASSERT_NE(contextOf(*store), nullptr);
  store->addHitWithURLString("http://127.0.0.1/fresh");
  EXPECT_EQ(storedHits(*store).size(), 1u);
}

// Another connection holds the store file's write lock, as another process may: TAGThread waits
// for it, waking a few times a second rather than spinning, and the hit is stored once the lock
// goes. Wake-ups are counted, not processor time, against a bound that grows with the time the
// lock was really held.
TEST_F(TAGPixelHitStoreTest, AHeldStoreFileIsWaitedForWithoutSpinning) {
  auto store = openStore();
  pid_t tagThread = 0;
  onTagThread([&] { tagThread = static_cast<pid_t>(gettid()); });
  auto holder =
      SQLDatabase::databaseWithPath(platform::Paths::join(platform::Paths::library(), "TM.sql"));
  ASSERT_TRUE(holder->open());
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));

  const long before = testsupport::voluntarySwitches(tagThread);
  const auto start = std::chrono::steady_clock::now();
  store->addHitWithURLString("http://127.0.0.1/waited");
  // The holder keeps the file for a while: the time is the case itself, not a wait for an event.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const long wakeUps = testsupport::voluntarySwitches(tagThread) - before;
  const double held =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(holder->executeUpdate("COMMIT"));
  holder->close();

  EXPECT_LE(wakeUps, 30 + static_cast<long>(25 * held)) << "over " << held << " s";
  auto hits = storedHits(*store);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].dispatchURL, "http://127.0.0.1/waited");
}

// Told that the application will end while another process holds the store file, the store
// waits for its save no longer than its bound (on the shared clock, moved here by a helper while
// the hold lasts), and the hits stay stored for the next launch.
TEST_F(TAGPixelHitStoreTest, TheEndOfRunSaveWaitsABoundedTimeForAHeldStoreAndKeepsItsHits) {
  auto store = openStore();
  add(*store, "http://127.0.0.1/before");
  auto holder =
      SQLDatabase::databaseWithPath(platform::Paths::join(platform::Paths::library(), "TM.sql"));
  ASSERT_TRUE(holder->open());
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));
  store->addHitWithURLString("http://127.0.0.1/held");

  // The hold lasts until the quit returns, three seconds of real time at most, the case itself;
  // meanwhile the clock moves on in small steps, as time passes for the application.
  std::atomic<bool> released{false};
  bool committed = false;
  auto release = [&] {
    if (released.exchange(true)) return;
    committed = holder->executeUpdate("COMMIT");
    holder->close();
  };
  double waited = 0;
  {
    testsupport::ClockInMotion time(*clock_, [&](auto sinceStart) {
      if (sinceStart > std::chrono::seconds(3)) release();
    });
    const auto start = std::chrono::steady_clock::now();
    store->onExit();
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  release();
  ASSERT_TRUE(committed);

  EXPECT_LT(waited, 2.0) << "the quit waited as long as the hold";
  const std::multiset<std::string> both{"http://127.0.0.1/before", "http://127.0.0.1/held"};
  std::multiset<std::string> urls;
  for (const auto& hit : storedHits(*store)) urls.insert(hit.dispatchURL);
  EXPECT_EQ(urls, both);

  // The held hit was kept for the next launch when the quit came, and stored since: the next
  // launch does not store it again.
  store.reset();
  onTagThread();
  auto next = openStore();
  urls.clear();
  for (const auto& hit : storedHits(*next)) urls.insert(hit.dispatchURL);
  EXPECT_EQ(urls, both);
}

// A hit the store refuses to write (here a trigger another connection adds, as a full disk or
// a damaged file would) stays held, and is stored with the next hit once the store takes writes
// again: a refused write loses no hit.
TEST_F(TAGPixelHitStoreTest, AHitTheStoreRefusesStaysHeldAndIsStoredLater) {
  auto store = openStore();
  auto other =
      SQLDatabase::databaseWithPath(platform::Paths::join(platform::Paths::library(), "TM.sql"));
  ASSERT_TRUE(other->open());
  ASSERT_TRUE(other->executeUpdate(
      "CREATE TRIGGER refuse BEFORE INSERT ON TAGHit BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  add(*store, "http://127.0.0.1/refused");
  EXPECT_TRUE(storedHits(*store).empty());
  ASSERT_TRUE(other->executeUpdate("DROP TRIGGER refuse"));
  other->close();
  add(*store, "http://127.0.0.1/after");
  std::multiset<std::string> urls;
  for (const auto& hit : storedHits(*store)) urls.insert(hit.dispatchURL);
  EXPECT_EQ(urls,
            (std::multiset<std::string>{"http://127.0.0.1/refused", "http://127.0.0.1/after"}));
}

constexpr const char* kQuitChild = "CHENGHENG_TAG_QUIT_CHILD";
constexpr int kHeldHits = 10;

// The application told it terminates while another connection (as another process would) holds
// the pixel store: it has stored one hit, handed over ten during the hold, and ends (`exit`) with
// the store still held. It writes whether the hold had ended when the quit returned ("held",
// "released"). Run by the test below in a process of its own, in that test's home.
TEST(TAGPixelHitStoreQuitTest, QuitWhileTheStoreIsHeldInAChildProcess) {
  auto child = testsupport::childArgument(kQuitChild);
  if (!child) GTEST_SKIP() << "run by TAGPixelHitStoreTest.AQuitWhileTheStoreIsHeldLosesNoHit";
  platform::Paths::setHome(child->value);
  platform::ScopedManualClock clock;
  auto store = TAGDataProvider::init();
  store->addHitWithURLString("http://127.0.0.1/before");
  onTagThread();
  auto holder =
      SQLDatabase::databaseWithPath(platform::Paths::join(platform::Paths::library(), "TM.sql"));
  ASSERT_TRUE(holder->open());
  ASSERT_TRUE(holder->executeUpdate("BEGIN EXCLUSIVE"));
  for (int i = 0; i < kHeldHits; ++i) {
    store->addHitWithURLString("http://127.0.0.1/held?n=" + std::to_string(i));
  }
  testsupport::quitAndSay(*child, *clock, [&] { holder->executeUpdate("COMMIT"); });
}

// The quit above, in a child process: it returns while the store is still held, and the next
// launch (this process, on the child's home) has every hit, each once: the one stored before the
// hold and the ten handed over during it.
TEST_F(TAGPixelHitStoreTest, AQuitWhileTheStoreIsHeldLosesNoHit) {
  if (std::getenv(kQuitChild)) GTEST_SKIP() << "the child's own run";
  testsupport::ChildSaid said = testsupport::runTestInChild(
      "TAGPixelHitStoreQuitTest.QuitWhileTheStoreIsHeldInAChildProcess", kQuitChild, home_.path());
  ASSERT_TRUE(WIFEXITED(said.status) && WEXITSTATUS(said.status) == 0) << said.text;
  EXPECT_EQ(said.text, "held") << "the quit waited until the hold ended";

  auto store = openStore();
  std::multiset<std::string> expected{"http://127.0.0.1/before"};
  for (int i = 0; i < kHeldHits; ++i)
    expected.insert("http://127.0.0.1/held?n=" + std::to_string(i));
  std::multiset<std::string> urls;
  for (const auto& hit : storedHits(*store)) urls.insert(hit.dispatchURL);
  EXPECT_EQ(urls, expected);
}

TEST(TAGDispatchUtilTest, BackgroundRunsInlineOnTagThreadWhateverTheWaitFlag) {
  std::atomic<bool> ranInline{false};
  TAGDispatchUtil::background(
      [&] {
        bool ran = false;
        TAGDispatchUtil::background([&] { ran = true; }, false);
        ranInline = ran && TAGDispatchUtil::isOnThread();
      },
      true);
  EXPECT_TRUE(ranInline);
  EXPECT_EQ(TAGDispatchUtil::thread()->name(), "TAGThread");
  TAGDispatchUtil::background(nullptr, true);
}

TEST(TAGDispatchUtilTest, UserAgentNamesDeviceSystemLanguageAndCountry) {
  EXPECT_EQ(TAGDispatchUtil::userAgentStringWithProduct(
                "TagManager", "3.01", "iPhone", "iPhone OS", "7.1",
                TAGDispatchUtil::systemLanguageFromLanguages({"zh-Hans", "en"}),
                TAGDispatchUtil::systemCountryFromLocale("zh_CN")),
            "TagManager/3.01 (iPhone; U; CPU iPhone OS 7.1 like Mac OS X; zh-hans-cn)");
  EXPECT_EQ(TAGDispatchUtil::systemLanguageFromLanguages({}), "en");
  for (const char* locale : {"C", "en", "POSIX"}) {
    EXPECT_EQ(TAGDispatchUtil::userAgentStringWithProduct(
                  "TagManager", "3.01", "x86_64", "Linux", "6.1",
                  TAGDispatchUtil::systemLanguageFromLanguages({}),
                  TAGDispatchUtil::systemCountryFromLocale(locale)),
              "TagManager/3.01 (x86_64; U; CPU Linux 6.1 like Mac OS X; en)")
        << locale;
  }
  EXPECT_EQ(TAGDispatchUtil::userAgentString().rfind("TagManager/3.01 (", 0), 0u);
}

}  // namespace
