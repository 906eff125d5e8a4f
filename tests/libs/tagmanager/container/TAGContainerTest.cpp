// Containers against a loopback container server on the manual clock: refresh tokens, the
// saved copy and its age, fetch outcomes and their schedules, preview, default-container mode,
// the typed getters, and the faults mended in loading (an unusable resource is a failure; a
// missing data folder still reaches the network).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "tagmanager/TagContainerSupport.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagResourceMaker.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGPServingRoot.h"
#include "tagmanager/manager/TAGManager.h"
#include "tagmanager/manager/TAGPreviewManager.h"

namespace {

using testsupport::ContainerCallbackRecorder;
using testsupport::ResourceMaker;
using testsupport::ScriptedReply;

// Seconds, for runFor; tests multiply it by 1000 where they compare millisecond time stamps.
constexpr double kHour = 3600.0;

// The macro "greeting" reads "hello " plus the version, so a test can tell which copy is loaded by
// reading that one key.
tagpb::TAGPResource versioned(const std::string& version) {
  ResourceMaker r;
  r.addMacro("greeting", r.string("hello " + version));
  r.resource.set_version(version);
  return r.resource;
}

// A resource the runtime refuses: a rule adds a tag that does not exist.
tagpb::TAGPResource invalid() {
  ResourceMaker r;
  r.addRule({}, {3});
  r.resource.set_version("bad");
  return r.resource;
}

// A protobuf base-128 varint, low seven bits first, with the high bit set on every byte but the
// last: 300 gives 0xAC then 0x02.
std::string varint(std::uint64_t n) {
  std::string out;
  for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7F) | 0x80);
  return out + static_cast<char>(n);
}

// The key is the field number shifted left three, with wire type 2 (length-delimited) in the low
// bits; field 2 gives the byte 0x12. The length follows as a varint, then the bytes.
std::string lengthDelimited(int field, const std::string& bytes) {
  return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(bytes.size()) + bytes;
}

// The wire form of a resource whose macro "deep" names the last of `levels` values, each a list
// holding the value before it (the first is a string). Written by hand: a million values as
// messages would cost far more memory than their 11 MB of wire form.
std::string deepChainResource(std::size_t levels) {
  ResourceMaker r;
  r.string("leaf");
  // The hand-written values are appended after these three, so the first of them gets index 3.
  const int first = 3;  // the macro adds its function id and its name after the leaf
  // The loop below appends levels - 1 values at indices 3 through levels + 1, so the macro names
  // the last one; 40000 levels gives index 40001.
  r.addMacro("deep", first + static_cast<int>(levels) - 2);
  // Guards that index arithmetic: if the maker wrote a different number of values, every
  // hand-written reference would point at the wrong value.
  EXPECT_EQ(r.resource.value_size(), first);
  r.resource.set_version("deep");
  // Protobuf merges concatenated encodings, so each field-2 entry appended after these bytes adds
  // one more repeated value.
  std::string bytes = r.resource.SerializeAsString();
  for (std::size_t i = 1; i < levels; ++i) {
    // The first list holds the leaf string at index 0; each later one holds the list appended just
    // before it, so i = 2 points at index 3.
    std::uint64_t below = i == 1 ? 0 : first + i - 2;
    // type List, then the serving extension (field 101) holding the one list item.
    std::string value = "\x08\x02" + lengthDelimited(101, "\x08" + varint(below));
    bytes += lengthDelimited(2, value);
  }
  return bytes;
}

// Where the storage keeps a container's saved copy; the tests write, corrupt or read that file
// directly.
std::string savedFile(const std::string& id) {
  return platform::Paths::join(platform::Paths::library(),
                               "Application Support/Tags/TagManager/resource_" + id);
}

// manager_ is declared after home_, clock_ and server_, so it is created after them and destroyed
// before them.
class TAGContainerTest : public ::testing::Test {
 protected:
  // Closes both ids the tests open, then drops the manager singleton, and checks that background
  // disk work has ended. Preview state lives in a process-wide instance, so it is cleared here to
  // keep it out of the next test.
  ~TAGContainerTest() override {
    for (const auto& id : {"CTR-A", "CTR-B"}) {
      if (auto container = manager_->getContainerById(id)) container->close();
    }
    TAGManager::clearManagerInstance();
    EXPECT_TRUE(testsupport::backgroundDiskWorkEnded());
    TAGPreviewManager::instance().clear();
  }

  // Registers recorder_ as the callback; tests that open several times replace recorder_ first, so
  // each open's events start empty.
  std::shared_ptr<TAGContainer> open(const std::string& id = "CTR-A") {
    return manager_->openContainerById(id, recorder_);
  }
  // Runs the main loop until the recorder has heard the event; false if runUntil gives up first.
  bool waitFor(const std::string& event) {
    return testsupport::runUntil([&] { return recorder_->heard(event); });
  }
  static void runFor(double seconds) {
    platform::RunLoop::main()->runFor(platform::seconds(seconds));
  }
  // Milliseconds, the unit of lastRefreshTime and of the saved copy's time stamp.
  double nowMs() { return platform::toSeconds(clock_->now()) * 1000.0; }

  testsupport::TempHome home_;
  platform::ScopedManualClock clock_;
  testsupport::TagLogRecorder log_;
  testsupport::ContainerServer server_;
  std::shared_ptr<TAGManager> manager_ = TAGManager::initWithSameInstance(false);
  std::shared_ptr<ContainerCallbackRecorder> recorder_ =
      std::make_shared<ContainerCallbackRecorder>();
};

// Thirty refreshes, each six seconds after the last, are all accepted and use up every token; the
// next is refused; fifteen minutes later one token has come back and is spent at once.
TEST_F(TAGContainerTest, ThirtyRefreshesPassTheThirtyFirstWaitsForATokenEarnedIn15Minutes) {
  auto container = TAGContainer::initWithId("CTR-T", manager_);
  for (int i = 0; i < 30; ++i) {
    log_.clear();
    container->refresh();
    ASSERT_EQ(log_.lines("verbose").front(), "Container refresh requested.") << i;
    // Six seconds keeps each refresh past the five-second spacing that the next test shows is
    // enforced.
    clock_->advanceSeconds(6);
  }
  EXPECT_EQ(container->numTokens(), 0u);
  log_.clear();
  container->refresh();
  EXPECT_EQ(log_.lines("verbose").back(), "Container refresh was called too often. Ignored.");

  clock_->advanceSeconds(15 * 60);
  log_.clear();
  container->refresh();
  EXPECT_EQ(log_.lines("verbose").front(), "Container refresh requested.");
  EXPECT_EQ(container->numTokens(), 0u);
}

TEST_F(TAGContainerTest, ARefreshWithin5SecondsIsRefusedAndTakesNoToken) {
  auto container = TAGContainer::initWithId("CTR-T", manager_);
  container->refresh();
  // Kept so the refused call can be shown to leave the accepted time unchanged.
  double accepted = container->lastRefreshMethodCalledTime();
  EXPECT_EQ(container->numTokens(), 29u);
  // 4999 ms is still inside the five-second window, so this call is refused and costs no token.
  clock_->advance(std::chrono::milliseconds(4999));
  container->refresh();
  EXPECT_EQ(container->numTokens(), 29u);
  EXPECT_EQ(container->lastRefreshMethodCalledTime(), accepted);
  // One more millisecond makes exactly five seconds, which is accepted and spends a token.
  clock_->advance(std::chrono::milliseconds(1));
  container->refresh();
  EXPECT_EQ(container->numTokens(), 28u);
}

TEST_F(TAGContainerTest, SavedCopy11HoursOldRefreshesInAnHour) {
  // The saved copy keeps its own stamp, 11 h old; the schedule counts from it, so the next fetch
  // is due in 1 h.
  testsupport::writeSavedCopy("CTR-A", versioned("5"), nowMs() - 11 * kHour * 1000);
  server_.answerResource(versioned("6"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:0"));
  EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"begin:0", "success:0"}));
  EXPECT_FALSE(container->isDefault());
  EXPECT_EQ(container->stringForKey("greeting"), "hello 5");
  EXPECT_EQ(container->lastRefreshTime(), nowMs() - 11 * kHour * 1000);

  // One second short of the hour: no fetch yet. Two more seconds cross it.
  runFor(kHour - 1);
  EXPECT_EQ(server_.requestCount(), 0u);
  runFor(2);
  ASSERT_TRUE(waitFor("success:1"));
  // pv carries the version of the copy loaded from disk.
  EXPECT_EQ(server_.requests()[0].target, "/r?id=CTR-A&v=i50809091&pv=5");
  EXPECT_EQ(container->stringForKey("greeting"), "hello 6");
}

TEST_F(TAGContainerTest, SavedCopy13HoursOldRefreshesAtOnce) {
  // Older than 12 h, so the network is asked at once, and the stamp moves to now.
  testsupport::writeSavedCopy("CTR-A", versioned("5"), nowMs() - 13 * kHour * 1000);
  server_.answerResource(versioned("6"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(container->lastRefreshTime(), nowMs());
}

TEST_F(TAGContainerTest, FetchedResourceIsSavedStampedAndRefreshedIn12Hours) {
  server_.answerResource(versioned("7"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  // With no saved copy the disk load fails first (failure:0:0), then the network fetch succeeds.
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::string>{"begin:0", "failure:0:0", "begin:1", "success:1"}));
  // No pv, since nothing was loaded before this fetch.
  EXPECT_EQ(server_.requests()[0].target, "/r?id=CTR-A&v=i50809091");
  double stamped = nowMs();
  EXPECT_EQ(container->lastRefreshTime(), stamped);
  // The copy is written in the background, so the test waits for the file rather than reading it
  // at once.
  ASSERT_TRUE(
      testsupport::runUntilWatching([] { return testsupport::exists(savedFile("CTR-A")); }));
  auto saved = TAGPServingRoot::parseFromData<tagpb::TAGPResourceWithMetadata>(
      testsupport::readFile(savedFile("CTR-A")));
  // The stored stamp is the refresh time in whole milliseconds.
  EXPECT_EQ(saved.time_stamp(), static_cast<std::int64_t>(stamped));
  EXPECT_EQ(saved.resource().version(), "7");

  runFor(12 * kHour - 1);
  EXPECT_EQ(server_.requestCount(), 1u);
  runFor(2);
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return server_.requestCount() == 2; }));
  EXPECT_EQ(server_.requests()[1].target, "/r?id=CTR-A&v=i50809091&pv=7");
}

TEST_F(TAGContainerTest, FailedFetchesReportTheirFailureAndRetryInAnHour) {
  struct Case {
    ScriptedReply reply;
    std::string failure;
  };
  // A server error reports 3; a not-found, unparsable or empty answer reports 4. Each ends in the
  // same number as the network attempt's begin:1.
  const Case cases[] = {
      {ScriptedReply::text(500, ""), "failure:3:1"},
      {ScriptedReply::text(404, ""), "failure:4:1"},
      {ScriptedReply::text(200, "\x0a\xff garbage"), "failure:4:1"},
      // No resource in the answer while nothing was ever loaded.
      {ScriptedReply::text(200, ""), "failure:4:1"},
  };
  for (const auto& c : cases) {
    // A fresh recorder per case, so waitFor sees only this case's events.
    recorder_ = std::make_shared<ContainerCallbackRecorder>();
    server_.answer(c.reply);
    // The count runs on across cases, so each case's expectations are relative to it.
    std::size_t before = server_.requestCount();
    auto container = open();
    ASSERT_TRUE(waitFor(c.failure)) << c.reply.status << " " << c.reply.body;
    EXPECT_TRUE(container->isDefault());
    runFor(kHour - 1);
    EXPECT_EQ(server_.requestCount(), before + 1);
    runFor(2);
    ASSERT_TRUE(
        testsupport::runUntilWatching([&] { return server_.requestCount() == before + 2; }));
    // Closing stops the hourly retry before the next case opens the same id again.
    container->close();
    runFor(1);
  }
}

TEST_F(TAGContainerTest, AFetchedResourceThatDoesNotExpandIsAFailureAndIsNotSaved) {
  server_.answerResource(invalid());
  auto container = open();
  ASSERT_TRUE(waitFor("failure:4:1"));
  EXPECT_FALSE(recorder_->heard("success:1"));
  // A resource that failed to expand leaves the container on its default content and unstamped.
  EXPECT_TRUE(container->isDefault()) << "not stamped as refreshed";
  EXPECT_EQ(container->lastLoadedResource(), nullptr);
  runFor(kHour - 1);
  // Checked after nearly an hour, long after any background save would have finished.
  EXPECT_FALSE(testsupport::exists(savedFile("CTR-A")));
  // A failure schedules the 1 h retry; a 12 h wait would mean the resource was treated as loaded.
  EXPECT_EQ(server_.requestCount(), 1u) << "retried in 1 h, not 12 h";
  runFor(2);
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return server_.requestCount() == 2; }));
}

// A container of 3.8 MB that the runtime refuses: its text form was one error line of 25
// million characters, and the verbose line of the fetch built it once more at every level.
TEST_F(TAGContainerTest, ARefusedContainerIsLoggedBySizeVersionAndReasonNotWhole) {
  ResourceMaker r;
  // Each value well within what one value may hold, together 3.8 MB.
  for (int i = 0; i < 4; ++i) r.addMacro("bulk", r.string(std::string(950000, '\x01')));
  r.addRule({}, {3});
  r.resource.set_version("big");
  // The serialised size, which the log lines quote exactly.
  const std::string size = std::to_string(r.resource.ByteSizeLong());
  server_.answerResource(r.resource);
  open();
  ASSERT_TRUE(waitFor("failure:4:1"));
  // Every line, at any level, stays under 1000 characters; only the first 200 are printed when one
  // does not.
  for (const auto& line : log_.lines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
  auto errors = log_.lines("error");
  // The defect itself has a line of its own, as short.
  EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                         [](const std::string& line) {
                           return line.rfind("Index out of bounds detected: ", 0) == 0;
                         }),
            errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "Not loading resource: " + size +
                          " bytes, version \"big\" because it is invalid: "
                          "InvalidResourceException: Resource is invalid"),
            errors.end());
  auto verbose = log_.lines("verbose");
  // The load's verbose line names only the size and version, even though the runtime then refuses
  // the resource.
  EXPECT_NE(std::find(verbose.begin(), verbose.end(),
                      "Successfully loaded resource: " + size + " bytes, version \"big\""),
            verbose.end());
}

TEST_F(TAGContainerTest, ASavedCopyThatDoesNotExpandIsFailureOneAndTheNetworkComesAtOnce) {
  // Only a second old, so only the refusal, not its age, sends the container to the network.
  testsupport::writeSavedCopy("CTR-A", invalid(), nowMs() - 1000);
  server_.answerResource(versioned("8"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::string>{"begin:0", "failure:1:0", "begin:1", "success:1"}));
  EXPECT_EQ(container->lastRefreshTime(), nowMs());
}

// Expanded as it was, such a chain overflowed the stack on every event (converting the value)
// or while the load let go of it; the saved copy made that happen again after every restart.
// A million values take seconds to parse, hence the long waits.
constexpr double kDeepLoadSeconds = 180;

TEST_F(TAGContainerTest, AContainerNestedTooDeepIsRefusedFromTheNetwork) {
  // Two depths; each gets its own id.
  for (std::size_t levels : {std::size_t{40000}, std::size_t{1000000}}) {
    SCOPED_TRACE(levels);
    const std::string id = levels == 40000 ? "CTR-A" : "CTR-B";
    recorder_ = std::make_shared<ContainerCallbackRecorder>();
    // The chain is wrapped as field 2 of the served answer.
    server_.answer(ScriptedReply::text(200, lengthDelimited(2, deepChainResource(levels))));
    auto container = open(id);
    // Refused, whichever failure says so (the fetch may refuse a body that large outright).
    ASSERT_TRUE(testsupport::runUntil(
        [&] {
          for (const auto& event : recorder_->events()) {
            // Any failure that ends in 1, which is the network attempt, whatever its code.
            if (event.rfind("failure:", 0) == 0 && event.back() == '1') return true;
          }
          return false;
        },
        kDeepLoadSeconds));
    EXPECT_FALSE(recorder_->heard("success:1"));
    EXPECT_TRUE(container->isDefault());
    // Evaluating after the refusal must still work, and "deep" reads as empty.
    container->evaluateTags("event");
    EXPECT_EQ(container->stringForKey("deep"), "");
    container->close();
  }
}

TEST_F(TAGContainerTest, AContainerNestedTooDeepIsRefusedFromTheSavedCopy) {
  server_.answerResource(versioned("fine"));
  for (std::size_t levels : {std::size_t{40000}, std::size_t{1000000}}) {
    SCOPED_TRACE(levels);
    const std::string id = levels == 40000 ? "CTR-A" : "CTR-B";
    recorder_ = std::make_shared<ContainerCallbackRecorder>();
    TAGResourceStorageImpl::dataPath();
    // A saved copy written by hand: field 1 holds the time stamp as a varint, and field 2 holds
    // the resource. The stamp is fresh, so only the refusal sends the container to the network.
    testsupport::writeFile(savedFile(id), "\x08" + varint(static_cast<std::uint64_t>(nowMs())) +
                                              lengthDelimited(2, deepChainResource(levels)));
    auto container = open(id);
    ASSERT_TRUE(
        testsupport::runUntil([&] { return recorder_->heard("success:1"); }, kDeepLoadSeconds));
    EXPECT_EQ(recorder_->events(),
              (std::vector<std::string>{"begin:0", "failure:1:0", "begin:1", "success:1"}));
    container->evaluateTags("event");
    EXPECT_EQ(container->stringForKey("greeting"), "hello fine");
    container->close();
  }
}

TEST_F(TAGContainerTest, AnUnreadableSavedCopyIsFailureOne) {
  TAGResourceStorageImpl::dataPath();
  // Plain text, which does not parse as a saved copy.
  testsupport::writeFile(savedFile("CTR-A"), "not a resource");
  auto container = open();
  ASSERT_TRUE(waitFor("failure:1:0"));
  auto warnings = log_.lines("warning");
  EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                         [](const std::string& w) {
                           return w.rfind("Error reading resource from disk", 0) == 0;
                         }),
            warnings.end());
}

// A saved copy larger than anything this program saves is not read, even one that would parse:
// this one is a good container followed by a 9 MiB field nobody knows.
TEST_F(TAGContainerTest, ASavedCopyLargerThanAContainerIsNotReadAndTheNetworkIsAsked) {
  testsupport::writeSavedCopy("CTR-A", versioned("5"), nowMs());
  // Adds an unknown field 1000 of 9 MiB (9,437,184 bytes). A parser would skip it, so only the
  // size check refuses the file.
  testsupport::writeFile(savedFile("CTR-A"), testsupport::readFile(savedFile("CTR-A")) +
                                                 lengthDelimited(1000, std::string(9 << 20, 'x')));
  server_.answerResource(versioned("6"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::string>{"begin:0", "failure:1:0", "begin:1", "success:1"}));
  EXPECT_EQ(container->stringForKey("greeting"), "hello 6");
}

TEST_F(TAGContainerTest, WithoutItsDataFolderTheContainerHearsFailureOneAndGoesToTheNetwork) {
  // A file in place of the folder makes creating the data directory fail. The disk load reports
  // failure:1:0, and the fetch still succeeds.
  testsupport::writeFile(platform::Paths::join(platform::Paths::library(), "Application Support"),
                         "a file where the folder should be");
  server_.answerResource(versioned("9"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::string>{"begin:0", "failure:1:0", "begin:1", "success:1"}));
  auto errors = log_.lines("error");
  EXPECT_NE(std::find_if(
                errors.begin(), errors.end(),
                [](const std::string& e) { return e.rfind("Create directory error: ", 0) == 0; }),
            errors.end());
}

TEST_F(TAGContainerTest, ARefreshFromAThreadWithoutARunLoopStillLoads) {
  server_.answerResource(versioned("1"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  // Moves past the five-second refresh spacing.
  clock_->advanceSeconds(10);
  server_.answerResource(versioned("2"));
  // The refresh starts on a thread that has no run loop and ends before loading completes; the
  // load must still finish on the main loop.
  std::thread([&] { container->refresh(); }).join();
  // Four events from the open, then two from this refresh, the last of which must be success:1.
  ASSERT_TRUE(testsupport::runUntil([&] { return recorder_->events().size() == 6; }));
  EXPECT_EQ(recorder_->events().back(), "success:1");
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(container->stringForKey("greeting"), "hello 2");
}

TEST_F(TAGContainerTest, AServedVersionWithBlanksAndSeparatorsGoesBackAsOneQueryValue) {
  server_.answerResource(versioned("1 &x=y#z"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  clock_->advanceSeconds(10);
  container->refresh();
  ASSERT_TRUE(testsupport::runUntil([&] { return recorder_->events().size() == 6; }));
  EXPECT_EQ(recorder_->events().back(), "success:1") << "the later fetch still works";
  ASSERT_EQ(server_.requestCount(), 2u);
  // Space, &, = and # are percent-encoded, so the whole version stays one pv value.
  EXPECT_EQ(server_.requests()[1].target, "/r?id=CTR-A&v=i50809091&pv=1%20%26x%3Dy%23z");
}

TEST_F(TAGContainerTest, DefaultContainerModeNeitherLoadsNorRefreshes) {
  // Mode 1 puts the container in DEFAULT_CONTAINER mode, as the warning below shows.
  manager_->setRefreshMode(1);
  auto container = open();
  // Longer than the 12 h schedule, so any scheduled fetch would have shown up.
  runFor(13 * kHour);
  EXPECT_TRUE(recorder_->events().empty());
  EXPECT_EQ(server_.requestCount(), 0u);
  log_.clear();
  container->refresh();
  EXPECT_EQ(log_.lines("warning"),
            (std::vector<std::string>{
                "Container is in DEFAULT_CONTAINER mode. Refresh request is ignored."}));
  EXPECT_TRUE(container->isDefault());
}

TEST_F(TAGContainerTest, ASecondLoadIsRefusedAndASecondOpenIsNone) {
  auto container = open();
  try {
    // The container is already loaded by open, so loading it again throws.
    container->loadWithCallback(recorder_);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "ContainerAlreadyLoadedException");
    EXPECT_STREQ(e.what(), "Container already loaded: container Id:CTR-A");
  }
  // The id is already open, so the manager answers null and logs an error.
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(log_.lines("error").back(), "Container id: CTR-A has already been opened");
}

TEST_F(TAGContainerTest, ClosedContainerAnswersDefaultsAndIsForgotten) {
  server_.answerResource(versioned("1"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  container->close();
  EXPECT_EQ(manager_->getContainerById("CTR-A"), nullptr);
  log_.clear();
  // After close, each getter returns its zero value and logs an error naming itself.
  EXPECT_EQ(container->stringForKey("greeting"), "");
  EXPECT_FALSE(container->booleanForKey("greeting"));
  EXPECT_EQ(container->int64ForKey("greeting"), 0);
  EXPECT_EQ(container->doubleForKey("greeting"), 0.0);
  container->refresh();
  EXPECT_EQ(
      log_.lines("error"),
      (std::vector<std::string>{
          "stringForKey called for closed container", "booleanForKey called for closed container",
          "int64ForKey called for closed container", "doubleForKey called for closed container"}));
  EXPECT_EQ(log_.lines("warning"),
            (std::vector<std::string>{"refresh called for closed container"}));
  // Across 13 h the closed container makes no fetch beyond the first.
  runFor(13 * kHour);
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(TAGContainerTest, PreviewedContainerFetchesWithTheLinkQueryAndSavesNothing) {
  testsupport::writeSavedCopy("CTR-A", versioned("5"), nowMs());
  ASSERT_TRUE(
      manager_->previewWithUrl("tagmanager.c.app://preview/p?id=CTR-A&tm_auth=k&tm_preview=4"));
  server_.answerResource(versioned("preview"));
  auto container = open();
  ASSERT_TRUE(waitFor("success:1"));
  EXPECT_EQ(recorder_->events(),
            (std::vector<std::string>{"begin:0", "failure:0:0", "begin:1", "success:1"}))
      << "the saved copy is not read while previewing";
  // The link's query is placed before v, and there is no pv while previewing.
  EXPECT_EQ(server_.requests()[0].target, "/r?id=CTR-A&tm_auth=k&tm_preview=4&v=i50809091");
  EXPECT_EQ(container->stringForKey("greeting"), "hello preview");
  // Gives any background save time to happen, so the check below shows that none did.
  runFor(1);
  auto saved = TAGPServingRoot::parseFromData<tagpb::TAGPResourceWithMetadata>(
      testsupport::readFile(savedFile("CTR-A")));
  EXPECT_EQ(saved.resource().version(), "5") << "the saved copy is left alone";

  // The end link puts the container back on its own path, refreshed at once.
  clock_->advanceSeconds(10);
  server_.answerResource(versioned("10"));
  // An empty tm_preview ends the preview; the refresh carries pv from the version the preview
  // loaded.
  ASSERT_TRUE(manager_->previewWithUrl("tagmanager.c.app://preview/p?id=CTR-A&tm_preview="));
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return server_.requestCount() == 2; }));
  EXPECT_EQ(server_.requests()[1].target, "/r?id=CTR-A&v=i50809091&pv=preview");
}

TEST_F(TAGContainerTest, InitialContentComesFromTheBundleBinaryThenPlistThenJson) {
  auto& bundle = platform::Bundle::main();
  bundle.setResourcePath(home_.path());
  auto initial = [&] {
    return TAGContainer::initWithId("CTR-J", manager_)->stringForKey("greeting");
  };
  // With no file for the id, the container starts empty and logs an error.
  EXPECT_EQ(initial(), "");
  auto errors = log_.lines("error");
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "No default container found; creating an empty container."),
            errors.end());
  testsupport::writeFile(home_.path() + "/CTR-J.json", R"({"greeting": "from json"})");
  EXPECT_EQ(initial(), "from json");
  testsupport::writeFile(home_.path() + "/CTR-J.plist",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                         "<key>greeting</key><string>from plist</string></dict></plist>");
  // A plist beside the JSON wins over it, and a binary wins over both.
  EXPECT_EQ(initial(), "from plist");
  testsupport::writeFile(home_.path() + "/CTR-J", versioned("bin").SerializeAsString());
  EXPECT_EQ(initial(), "hello bin");
  // A binary that fails to expand is used anyway and leaves the container with no runtime; the
  // JSON and plist are not tried.
  testsupport::writeFile(home_.path() + "/CTR-J", invalid().SerializeAsString());
  auto container = TAGContainer::initWithId("CTR-J", manager_);
  EXPECT_EQ(container->runtime(), nullptr) << "a binary default that does not expand: no runtime";
  // Resets the path so the files written here do not reach other tests.
  bundle.setResourcePath("");
}

TEST_F(TAGContainerTest, GettersReadTheRuntimeSafelyWhileItIsReplaced) {
  auto container = TAGContainer::initWithId("CTR-T", manager_);
  auto resource = std::make_shared<tagpb::TAGPResource>(versioned("x"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string value = container->stringForKey("greeting");
        // A reader sees either nothing (before the first setup) or the whole value, never anything
        // partial.
        ASSERT_TRUE(value == "" || value == "hello x") << value;
      }
    });
  }
  // Two hundred replacements of the runtime while the three readers keep reading.
  for (int i = 0; i < 200; ++i) container->setupEvaluatorsWithResource(resource, false);
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(container->stringForKey("greeting"), "hello x");
}

}  // namespace
