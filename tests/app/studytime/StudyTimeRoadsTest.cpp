// The roads of a learner's study time against a course server that keeps a ledger and, like any
// server, may go on processing an upload whose client is gone. On each road the invariant is
// read from the database and the server's ledger: sixty times the minutes the server credited
// from this device plus the seconds kept on the device (a debt below zero) equal the seconds
// heard, the rounding never above 39 seconds per lecture.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "dao/DBService.h"
#include "dao/StudyLogDao.h"
#include "fakeserver/FakeCourseServer.h"
#include "model/GlobalModel.h"
#include "net/NetworkEngine.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "shell/OrderlyExit.h"
#include "studytime/StudyBatch.h"
#include "studytime/StudySyncReport.h"
#include "studytime/StudyTimeBacklog.h"
#include "studytime/UnsentStudyTime.h"
#include "studytime/UploadGrace.h"
#include "studytime/WaitingSettlement.h"
#include "support/Files.h"
#include "support/FullDisk.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

using platform::Value;
using testsupport::runUntil;
using testsupport::runUntilWatching;

constexpr int kLearner = 7;
constexpr int kOtherLearner = 8;
constexpr int kYear = 2014;
constexpr int kClass = 301;
constexpr int kLecture = 9001;
// A second lecture of the same class, of two minutes only.
constexpr int kShortLecture = 9002;
constexpr const char* kUpload = "/api/acceptRetrainStudyLog.html";
// The child of the in-flight road reads its home and server from these.
constexpr const char* kChildHome = "CHENGHENG_STUDY_CHILD_HOME";
constexpr const char* kChildApi = "CHENGHENG_STUDY_CHILD_API";
// How the child of the waiting-settlement roads ends: "kill" (it waits to be killed) or "exit".
constexpr const char* kChildEnd = "CHENGHENG_STUDY_CHILD_END";
// The file the child writes once its settlement waits.
constexpr const char* kWaitingMark = "settlement-waits";
// A delay no test reaches: late work is processed when the test says so.
constexpr auto kNever = std::chrono::hours(1);

// One lecture of 45 minutes, nothing credited before the ledger's.
const char* kCourseList = R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
  "cwNum": 1, "cwTotalMinutes": 45, "listenedMinutes": 0, "cws": [{"cwId": 9001,
  "totalMinutes": 45, "listenedMinutes": 0}]}]}]})";
// The same class with a second lecture of 2 minutes.
const char* kTwoLectures = R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
  "cwNum": 2, "cwTotalMinutes": 47, "listenedMinutes": 0, "cws": [{"cwId": 9001,
  "totalMinutes": 45, "listenedMinutes": 0}, {"cwId": 9002, "totalMinutes": 2,
  "listenedMinutes": 0}]}]}]})";
// The class after lecture 9001 left the learner's tree.
const char* kWithoutTheFirst = R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
  "cwNum": 1, "cwTotalMinutes": 2, "listenedMinutes": 0, "cws": [{"cwId": 9002,
  "totalMinutes": 2, "listenedMinutes": 0}]}]}]})";

// What a sync ended with: success, or the error's code.
struct SyncEnd {
  bool succeeded = false;
  std::int64_t code = 0;
};

// Seconds heard on a lecture, written as the player writes them.
void hear(int learner, int seconds, std::int64_t lecture = kLecture) {
  StudyLogDao studyLog;
  const Value user(learner), year(kYear), rc(kClass), cw(lecture);
  if (!studyLog.exists(user, year, rc, cw)) {
    ASSERT_TRUE(studyLog.insert({{"userid", learner},
                                 {"year", std::to_string(kYear)},
                                 {"reclassid", kClass},
                                 {"cwid", lecture},
                                 {"createdTime", "2014-03-01 10:00:00"},
                                 {"lastUpdateTime", "2014-03-01 10:00:00"},
                                 {"listenedPos", std::to_string(seconds)}}));
    return;
  }
  ASSERT_TRUE(studyLog.update({{"userid", learner},
                               {"year", std::to_string(kYear)},
                               {"reclassid", kClass},
                               {"cwid", lecture},
                               {"logTime", seconds},
                               {"lastUpdateTime", "2014-03-01 10:01:00"}}));
}

// Every second of the learner on the device, marked or not, a debt counting below zero; of one
// lecture when `lecture` is given.
std::int64_t secondsOnDevice(int learner, int lecture = 0) {
  std::int64_t seconds = 0;
  for (const auto& [year, rows] : StudyLogDao().getByUserId(Value(learner))) {
    for (const auto& row : rows) {
      if (lecture && platform::find(row, "cwid")->integerValue() != lecture) continue;
      seconds += platform::find(row, "listenedPos")->integerValue();
    }
  }
  return seconds;
}

class StudyTimeRoadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setCourseList(kCourseList);
    ASSERT_TRUE(server.start());
    startProcess();
  }
  void TearDown() override {
    GlobalModel::sharedModel()->setCourses(std::nullopt);
    GlobalModel::sharedModel()->setUserId(userBefore);
    WaitingSettlement::shared().clear();
  }

  int userBefore = GlobalModel::sharedModel()->userId();
  // A new run of the application: what lived only in memory is gone.
  void startProcess() {
    WaitingSettlement::shared().clear();
    UploadGrace::shared().newRun();
    GlobalModel::sharedModel()->setCourses(std::nullopt);
    engine = NetworkEngine::create(server.apiHost() + "/api");
  }
  // Time enough for any upload in doubt to have been processed, if it ever will.
  void passGrace() { clock->advanceSeconds(UploadGrace::kGraceSeconds); }
  // The launch's look at batches found marked.
  void launch() {
    startProcess();
    bool done = false;
    engine->resolveMarkedBatches([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
  }

  SyncEnd sync(int learner = kLearner) {
    std::optional<SyncEnd> end;
    engine->syncStudyLog(
        std::to_string(learner), [&](const std::optional<std::string>&) { end = SyncEnd{true}; },
        [&](const platform::Error& e) {
          end = SyncEnd{false, e.code()};
        });
    EXPECT_TRUE(runUntil([&] { return end.has_value(); }));
    return end.value_or(SyncEnd{});
  }
  // Starts a sync whose upload the server holds once it has credited it.
  void syncHeld(std::optional<SyncEnd>& end) {
    server.holdAnswers(kUpload);
    engine->syncStudyLog(
        std::to_string(kLearner), [&](const std::optional<std::string>&) { end = SyncEnd{true}; },
        [&](const platform::Error& e) {
          end = SyncEnd{false, e.code()};
        });
    ASSERT_TRUE(runUntilWatching([&] { return server.isHolding(kUpload); }));
  }
  // The tree a screen fetches and stores, then the write a screen makes after it.
  void fetchAndStoreTree(int learner = kLearner) {
    std::optional<model::List<Course>> tree;
    engine->getRetrainCourseDatas(
        std::to_string(learner), [&](const model::List<Course>& t) { tree = t; },
        [](const platform::Error& e) { ADD_FAILURE() << e.localizedDescription(); });
    ASSERT_TRUE(runUntil([&] { return tree.has_value(); }));
    GlobalModel::sharedModel()->setUserId(learner);  // the store files the tree under it
    GlobalModel::sharedModel()->setCourses(*tree);
    DBService().refreshCourse(Value(std::string("110000")), *tree, Value(learner));
    WaitingSettlement::shared().write();
  }

  std::int64_t secondsCredited(int learner = kLearner, int lecture = kLecture) const {
    return 60 * server.creditedMinutes(learner, lecture);
  }
  // The invariant for one lecture, nothing left in doubt.
  void expectBalanced(int heard, int learner = kLearner, int lecture = kLecture) {
    const std::int64_t device = secondsOnDevice(learner, lecture);
    const std::int64_t credited = secondsCredited(learner, lecture);
    EXPECT_EQ(device + credited, heard) << "device " << device << " s, server " << credited << " s";
    EXPECT_LE(credited, heard + 39) << "rounded up beyond 39 s";
    EXPECT_TRUE(StudyBatch::marked(Value(learner)).empty()) << "a batch still in doubt";
  }
  // The batch in doubt waits at this sync, the server then credits it late, and the next sync
  // settles it without sending it again: 120 s heard, credited once.
  void expectWaitsThenCreditedOnce() {
    EXPECT_EQ(sync().code, NetworkEngine::kUploadInDoubt);
    EXPECT_EQ(uploads(), 1u);
    server.processLateNow();
    EXPECT_TRUE(sync().succeeded);
    EXPECT_EQ(uploads(), 1u) << "sent again while the server could still credit it";
    expectBalanced(120);
  }
  // Starts this test program as the application running the child test `test`, with the
  // server and home of this test and `extra` in its environment.
  pid_t spawnChild(const std::string& test, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {std::string(kChildHome) + "=" + home.path(),
                                    std::string(kChildApi) + "=" + server.apiHost()};
    env.insert(env.end(), extra.begin(), extra.end());
    return studytimetest::spawnSelf(test, env);
  }
  std::size_t uploads() const { return server.requestsTo(kUpload).size(); }

  testsupport::TempHome home;
  platform::ScopedManualClock clock;
  fakeserver::FakeCourseServer server;
  std::shared_ptr<NetworkEngine> engine;
};

TEST_F(StudyTimeRoadsTest, AnAnswerLostAfterTheServerCreditedIsNotSentAgain) {
  hear(kLearner, 120);
  server.loseAnswerAfterProcessing(kUpload);
  SyncEnd first = sync();
  EXPECT_FALSE(first.succeeded);
  EXPECT_EQ(secondsCredited(), 120);

  SyncEnd second = sync();
  EXPECT_TRUE(second.succeeded);
  EXPECT_EQ(uploads(), 1u) << "the batch in doubt was sent again";
  expectBalanced(120);
}

TEST_F(StudyTimeRoadsTest, AnswersThatCreditNothingKeepTheSecondsAndAreNoSuccess) {
  const struct {
    const char* name;
    int status;
    const char* body;
    std::int64_t code;
  } cases[] = {
      {"resultCode 0", 200, R"({"resultCode": 0})", NetworkEngine::kUploadRefused},
      {"resultCode \"0\"", 200, R"({"resultCode": "0"})", NetworkEngine::kUploadRefused},
      {"a bad request", 400, "failure", 400},
      {"no such page", 404, "failure", 404},
  };
  int heard = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hear(kLearner, 120);
    heard += 120;
    server.answerNext(kUpload, c.status, c.body);
    SyncEnd refused = sync();
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.code, c.code);
    EXPECT_EQ(secondsOnDevice(kLearner), heard - secondsCredited());
    expectBalanced(heard);
  }
  // The next sync sends them, once.
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(secondsCredited(), heard);
  expectBalanced(heard);
}

TEST_F(StudyTimeRoadsTest, AnAnswerOfNoKnownFormLeavesTheBatchInDoubt) {
  const char* bodies[] = {"",   "{}",  R"({"resultCode": null})",
                          "ok", "[1]", "<html><body>Wi-Fi 请登录</body></html>"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    hear(kLearner, 120);
    server.answerNext(kUpload, 200, body);
    SyncEnd doubt = sync();
    EXPECT_FALSE(doubt.succeeded);
    EXPECT_EQ(doubt.code, NetworkEngine::kUploadInDoubt);
    EXPECT_FALSE(StudyBatch::marked(Value(kLearner)).empty());
    // Not credited (the answer stood in for the server), so the tree shows nothing; a sync at
    // once cannot tell a server still at work from one that never will credit, and holds the
    // lecture back. Once the grace is over, the next sync sends it again, as a new batch.
    const std::size_t sent = uploads();
    EXPECT_EQ(sync().code, NetworkEngine::kUploadInDoubt);
    EXPECT_EQ(uploads(), sent);
    passGrace();
    EXPECT_TRUE(sync().succeeded);
  }
  expectBalanced(static_cast<int>(std::size(bodies)) * 120);
}

// The server credits the upload, then fails to answer: an error after its commit, or a gateway
// in front of it that gave up waiting. Neither proves nothing was credited.
TEST_F(StudyTimeRoadsTest, AServerErrorAfterTheCommitIsInDoubtAndCreditedOnce) {
  const struct {
    int status;
    const char* body;
  } answers[] = {{500, "Internal Server Error"},
                 {502, "<html>Bad Gateway</html>"},
                 {503, "Service Unavailable"},
                 {504, "<html><body>Gateway Time-out</body></html>"}};
  int heard = 0;
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.status);
    hear(kLearner, 120);
    heard += 120;
    const std::size_t sent = uploads();
    server.answerAfterProcessing(kUpload, answer.status, answer.body);
    const SyncEnd failed = sync();
    EXPECT_FALSE(failed.succeeded);
    EXPECT_EQ(failed.code, answer.status);
    EXPECT_EQ(secondsCredited(), heard);
    EXPECT_FALSE(StudyBatch::marked(Value(kLearner)).empty()) << "released on a 5xx";
    EXPECT_EQ(engine->syncReport().minutesInDoubt, 2);
    // The next tree shows the credit: settled, nothing sent again, also after the grace.
    EXPECT_TRUE(sync().succeeded);
    passGrace();
    EXPECT_TRUE(sync().succeeded);
    EXPECT_EQ(uploads(), sent + 1) << "credited, then sent again";
    expectBalanced(heard);
  }
}

TEST_F(StudyTimeRoadsTest, AFullDeviceWhenMarkingSendsNothing) {
  hear(kLearner, 120);
  {
    testsupport::FullDisk full;
    SyncEnd end = sync();
    EXPECT_FALSE(end.succeeded);
    EXPECT_EQ(end.code, NetworkEngine::kStudyTimeNotWritten);
  }
  EXPECT_EQ(uploads(), 0u);
  expectBalanced(120);
  EXPECT_TRUE(sync().succeeded);
  expectBalanced(120);
}

// An accepted upload whose settlement the full device cannot write, then whatever comes next.
class WaitingSettlementRoadsTest : public StudyTimeRoadsTest {
 protected:
  void acceptWhileFull() {
    hear(kLearner, 120);
    std::optional<SyncEnd> end;
    syncHeld(end);
    full.emplace();
    server.releaseHolds();
    ASSERT_TRUE(runUntil([&] { return end.has_value(); }));
    EXPECT_FALSE(end->succeeded);
    EXPECT_EQ(end->code, NetworkEngine::kStudyTimeNotWritten);
    heard += 120;
    EXPECT_EQ(secondsCredited(), heard);
    EXPECT_TRUE(WaitingSettlement::shared().isWaiting());
  }
  std::optional<testsupport::FullDisk> full;
  int heard = 0;
};

TEST_F(WaitingSettlementRoadsTest, ItIsWrittenAtTheNextSyncAndNothingIsSentTwice) {
  acceptWhileFull();
  EXPECT_EQ(sync().code, NetworkEngine::kStudyTimeNotWritten);  // still full
  full.reset();
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 1u);
  expectBalanced(120);
}

// The child of the roads below: its upload is accepted while the device is full, so its
// settlement waits in memory; then the process ends as kChildEnd says. Skipped unless a road
// started it.
TEST(StudyTimeChild, SettlementWaitsThenEnds) {
  const char* home = std::getenv(kChildHome);
  const char* api = std::getenv(kChildApi);
  const char* end = std::getenv(kChildEnd);
  if (!home || !api || !end) GTEST_SKIP() << "run by the waiting-settlement roads only";
  platform::Paths::setHome(home);
  testsupport::FullDisk::install();
  auto engine = NetworkEngine::create(std::string(api) + "/api");
  std::optional<platform::Error> failed;
  engine->syncStudyLog(
      std::to_string(kLearner), [](const std::optional<std::string>&) {},
      [&](const platform::Error& e) { failed = e; });
  // The batch is marked and its answer held by the server: the device fills up meanwhile.
  ASSERT_TRUE(runUntil([] { return !StudyBatch::marked(Value(kLearner)).empty(); }, 60));
  testsupport::FullDisk full;
  testsupport::writeFile(std::string(home) + "/disk-full", "1");
  ASSERT_TRUE(runUntil([&] { return failed.has_value(); }, 60));
  ASSERT_EQ(failed->code(), NetworkEngine::kStudyTimeNotWritten);
  ASSERT_TRUE(WaitingSettlement::shared().isWaiting());
  testsupport::writeFile(std::string(home) + "/" + kWaitingMark, "1");
  if (std::string(end) == "exit") OrderlyExit::leave(0);
  studytimetest::runUntilKilled();
}

// A kill and an orderly exit both leave the marked rows behind and nothing in memory; the
// orderly exit runs the application's whole way out (its terminate notice included) and ends
// the process with its status.
TEST_F(WaitingSettlementRoadsTest, AProcessEndWhileItWaitsLeavesABatchTheLaunchResolves) {
  const struct {
    const char* end;
    bool killed;
  } roads[] = {{"kill", true}, {"exit", false}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.end);
    hear(kLearner, 120);
    heard += 120;
    server.holdAnswers(kUpload);
    const pid_t child = spawnChild("StudyTimeChild.SettlementWaitsThenEnds",
                                   {std::string(kChildEnd) + "=" + road.end});
    ASSERT_GT(child, 0);
    const bool waits =
        server.waitForHold(kUpload, std::chrono::seconds(60)) &&
        runUntilWatching([&] { return testsupport::exists(home.path() + "/disk-full"); }, 60);
    server.releaseHolds();
    const bool settlementWaits =
        waits &&
        runUntilWatching([&] { return testsupport::exists(home.path() + "/" + kWaitingMark); }, 60);
    if (road.killed || !settlementWaits) kill(child, SIGKILL);
    // An orderly exit that hangs is a failure, not a hang of the test.
    const std::optional<int> ended = studytimetest::awaitChild(child);
    ASSERT_TRUE(settlementWaits) << "the child's settlement never waited";
    ASSERT_TRUE(ended) << "the process did not end";
    const int status = *ended;
    if (road.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the orderly exit did not end the process with its status";
    }
    std::remove((home.path() + "/disk-full").c_str());
    std::remove((home.path() + "/" + kWaitingMark).c_str());
    EXPECT_EQ(secondsCredited(), heard);
    EXPECT_FALSE(StudyBatch::marked(Value(kLearner)).empty()) << "nothing settled, nothing lost";
    launch();
    expectBalanced(heard);
    EXPECT_TRUE(sync().succeeded);
    expectBalanced(heard);
  }
  EXPECT_EQ(uploads(), 2u);
}

TEST_F(WaitingSettlementRoadsTest, ATreeStoredWhileItWaitsWritesItAndTheResumePointHolds) {
  acceptWhileFull();
  full.reset();
  // Before anything is written the tree in memory already holds the 2 minutes: the unsent
  // seconds leave them out, so the player resumes at 2:00, not 4:00.
  std::optional<model::List<Course>> tree;
  engine->getRetrainCourseDatas(
      std::to_string(kLearner), [&](const model::List<Course>& t) { tree = t; },
      [](const platform::Error&) {});
  ASSERT_TRUE(runUntil([&] { return tree.has_value(); }));
  StudyLogDao studyLog;
  EXPECT_EQ(UnsentStudyTime::seconds(studyLog, Value(kLearner), kYear, Value(kClass), kLecture, 2),
            0);
  EXPECT_EQ(UnsentStudyTime::seconds(studyLog, Value(kLearner), kYear, Value(kClass), kLecture, 0),
            120)
      << "a figure that does not show the batch counts its seconds as unsent";
  fetchAndStoreTree();
  EXPECT_FALSE(WaitingSettlement::shared().isWaiting());
  expectBalanced(120);
  EXPECT_EQ(DBService()
                .getCourseFromLocalDB(Value(kLearner), Value(std::string("110000")))
                .at(0)
                ->reClasses()
                ->at(0)
                ->cws()
                ->at(0)
                ->listenedMins(),
            2)
      << "the stored tree counts the batch once";
}

// The rule keeps to the main thread; debug builds refuse a call from any other.
TEST_F(StudyTimeRoadsTest, TheRuleIsRefusedOffTheMainThreadInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the main-thread check runs in debug builds only";
#else
  StudyTimeBacklog backlog;
  const std::vector<std::pair<const char*, std::function<void()>>> entries = {
      {"StudyBatch::marked", [] { StudyBatch::marked(Value(kLearner)); }},
      {"WaitingSettlement::write", [] { WaitingSettlement::shared().write(); }},
      {"UploadGrace::newRun", [] { UploadGrace::shared().newRun(); }},
      {"UnsentStudyTime::seconds",
       [] {
         StudyLogDao studyLog;
         UnsentStudyTime::seconds(studyLog, Value(kLearner), kYear, Value(kClass), kLecture, 0);
       }},
      {"StudyTimeBacklog::waitingSeconds", [&] { backlog.waitingSeconds({}); }},
  };
  for (const auto& entry : entries) {
    bool refused = false;
    std::thread([&] {
      try {
        entry.second();
      } catch (const platform::AssertionFailure&) {
        refused = true;
      }
    }).join();
    EXPECT_TRUE(refused) << entry.first;
  }
#endif
}

// The limit of the rule: study of the same lecture elsewhere between two syncs, when this
// device's batch was not credited, is taken for the batch. The device then under-credits (the
// seconds are settled without being sent); it never over-credits.
TEST_F(StudyTimeRoadsTest, StudyElsewhereBetweenTwoSyncsIsTakenForTheBatchInDoubt) {
  hear(kLearner, 120);
  server.answerNext(kUpload, 200, "");  // in doubt, and the server credited nothing
  EXPECT_EQ(sync().code, NetworkEngine::kUploadInDoubt);
  // Another device of the learner uploads 2 minutes of the same lecture.
  nlohmann::json elsewhere = {
      {"userId", kLearner},
      {"logs", {{{"year", kYear}, {"cws", {{{"id", kLecture}, {"listenedMinutes", 2}}}}}}}};
  httplib::Client client(server.host(), server.port());
  auto answer = client.Get(std::string(kUpload), httplib::Params{{"studyLogs", elsewhere.dump()}},
                           httplib::Headers{});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 2u) << "this device's batch was not sent again";
  EXPECT_EQ(secondsOnDevice(kLearner), 0);
  EXPECT_EQ(secondsCredited(), 120) << "120 s heard here and 120 s elsewhere count as 120 s";
}

TEST_F(StudyTimeRoadsTest, TwoLearnersOnOneDeviceAreCreditedEachOnce) {
  hear(kLearner, 120);
  hear(kOtherLearner, 60);
  server.loseAnswerAfterProcessing(kUpload);
  EXPECT_FALSE(sync(kLearner).succeeded);
  EXPECT_TRUE(sync(kOtherLearner).succeeded);
  launch();  // the first learner's batch is resolved at launch, from their own tree
  EXPECT_TRUE(sync(kLearner).succeeded);
  EXPECT_TRUE(sync(kOtherLearner).succeeded);
  expectBalanced(120, kLearner);
  expectBalanced(60, kOtherLearner);
  EXPECT_EQ(uploads(), 2u);
}

// The in-flight road's child: a process that syncs and is killed while the server holds the
// answer it has already credited. Skipped unless the parent started it.
TEST(StudyTimeChild, SyncsUntilKilled) {
  const char* home = std::getenv(kChildHome);
  const char* api = std::getenv(kChildApi);
  if (!home || !api) GTEST_SKIP() << "run by the in-flight road only";
  platform::Paths::setHome(home);
  auto engine = NetworkEngine::create(std::string(api) + "/api");
  engine->syncStudyLog(
      std::to_string(kLearner), [](const std::optional<std::string>&) {},
      [](const platform::Error&) {});
  studytimetest::runUntilKilled();
}

TEST_F(StudyTimeRoadsTest, AProcessKilledWithTheUploadInFlightResolvesItAtLaunch) {
  hear(kLearner, 120);
  server.holdAnswers(kUpload);
  const pid_t child = spawnChild("StudyTimeChild.SyncsUntilKilled");
  ASSERT_GT(child, 0);
  const bool held = server.waitForHold(kUpload, std::chrono::seconds(60));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(held) << "the child's upload never reached the server";
  EXPECT_TRUE(WIFSIGNALED(status));
  server.releaseHolds();  // the server finishes what it processed
  EXPECT_EQ(secondsCredited(), 120);

  launch();
  expectBalanced(120);
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 1u);
  expectBalanced(120);
}

// The server had the upload, but credits it only after the relaunch's tree fetch: the launch
// must not take the tree's silence for a refusal.
TEST_F(StudyTimeRoadsTest, TheServerCreditingAfterTheRelaunchsTreeFetchIsNotSentAgain) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever, true);
  const pid_t child = spawnChild("StudyTimeChild.SyncsUntilKilled");
  ASSERT_GT(child, 0);
  const bool held = server.waitForHold(kUpload, std::chrono::seconds(60));
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(held) << "the child's upload never reached the server";
  server.releaseHolds();
  ASSERT_TRUE(runUntilWatching([&] { return server.lateWaiting() == 1; }));

  launch();  // started again at once: the tree shows nothing yet
  EXPECT_EQ(secondsCredited(), 0);
  EXPECT_EQ(sync().code, NetworkEngine::kUploadInDoubt) << "the lecture waits";
  EXPECT_EQ(uploads(), 1u);
  server.processLateNow();
  EXPECT_EQ(secondsCredited(), 120);
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 1u) << "the batch the server credited late was sent again";
  expectBalanced(120);
}

// No kill: the connection drops while the server is still at work, and the learner taps again
// at once.
TEST_F(StudyTimeRoadsTest, TheServerCreditingAfterTheConnectionDroppedIsNotSentAgainAtOnce) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever);
  EXPECT_FALSE(sync().succeeded);
  ASSERT_EQ(server.lateWaiting(), 1u);
  expectWaitsThenCreditedOnce();
}

// The request waited long at the server before its connection died (the client timed out): the
// grace counts from the death, not from when the batch was marked.
TEST_F(StudyTimeRoadsTest, TheGraceCountsFromWhenTheConnectionDied) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever, true);
  std::optional<SyncEnd> end;
  engine->syncStudyLog(
      std::to_string(kLearner), [&](const std::optional<std::string>&) { end = SyncEnd{true}; },
      [&](const platform::Error& e) {
        end = SyncEnd{false, e.code()};
      });
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding(kUpload); }));
  passGrace();  // the client gives up long after the batch went out
  ASSERT_TRUE(runUntil([&] { return end.has_value(); }));
  EXPECT_FALSE(end->succeeded);
  server.releaseHolds();
  ASSERT_TRUE(runUntilWatching([&] { return server.lateWaiting() == 1; }));
  expectWaitsThenCreditedOnce();
}

// The same, the application started again soon after the connection died: the next run counts
// the grace from the death too, not from the send.
TEST_F(StudyTimeRoadsTest, TheGraceCountsFromWhenTheConnectionDiedInTheNextRunToo) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever, true);
  std::optional<SyncEnd> end;
  engine->syncStudyLog(
      std::to_string(kLearner), [&](const std::optional<std::string>&) { end = SyncEnd{true}; },
      [&](const platform::Error& e) {
        end = SyncEnd{false, e.code()};
      });
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding(kUpload); }));
  passGrace();
  ASSERT_TRUE(runUntil([&] { return end.has_value(); }));
  server.releaseHolds();
  ASSERT_TRUE(runUntilWatching([&] { return server.lateWaiting() == 1; }));
  clock->advanceSeconds(10);
  launch();
  expectWaitsThenCreditedOnce();
}

// A server that drops the request for good: once the grace is over, the batch goes again, once.
TEST_F(StudyTimeRoadsTest, AnUploadTheServerNeverProcessesGoesAgainAfterTheGrace) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever);
  EXPECT_FALSE(sync().succeeded);
  clock->advanceSeconds(UploadGrace::kGraceSeconds - 1);
  EXPECT_EQ(sync().code, NetworkEngine::kUploadInDoubt) << "released before the grace was over";
  clock->advanceSeconds(1);
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 2u);
  expectBalanced(120);
  server.stop();  // the dropped request is never processed
  expectBalanced(120);
}

// A learner who syncs while the launch's look at a batch in doubt still waits for its tree is
// not refused: the sync starts when the look ends.
TEST_F(StudyTimeRoadsTest, ASyncDuringTheLookAtLaunchStartsAfterIt) {
  hear(kLearner, 120);
  server.answerNext(kUpload, 503, "<html>Service Unavailable</html>");
  EXPECT_FALSE(sync().succeeded);
  passGrace();
  startProcess();
  server.holdAnswers("/api/getRetrainCourseDatas.html");
  bool looked = false;
  engine->resolveMarkedBatches([&] { looked = true; });
  ASSERT_TRUE(
      runUntilWatching([&] { return server.isHolding("/api/getRetrainCourseDatas.html"); }));
  std::optional<SyncEnd> end;
  engine->syncStudyLog(
      std::to_string(kLearner), [&](const std::optional<std::string>&) { end = SyncEnd{true}; },
      [&](const platform::Error& e) {
        end = SyncEnd{false, e.code()};
      });
  EXPECT_FALSE(end.has_value()) << "refused with " << end.value_or(SyncEnd{}).code;
  server.releaseHolds();
  ASSERT_TRUE(runUntil([&] { return end.has_value(); }));
  EXPECT_TRUE(looked);
  EXPECT_TRUE(end->succeeded);
  EXPECT_EQ(uploads(), 2u);
  expectBalanced(120);
}

// The device clock moved by `by`, the monotonic time left alone: a learner setting the time.
void setClockBy(platform::ManualClock& clock, std::chrono::seconds by) {
  clock.setDate(clock.now() + by);
}

// A batch of an earlier run whose connection died as the run ended; the next run starts soon
// after and the learner then sets the device clock a day ahead. The grace still counts from the
// launch's date plus the time the run has measured: nothing goes again before the server had its
// grace.
TEST_F(StudyTimeRoadsTest, AClockSetForwardAfterTheLaunchReleasesNothingEarly) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever);
  EXPECT_FALSE(sync().succeeded);
  clock->advanceSeconds(10);
  launch();
  setClockBy(*clock, std::chrono::hours(24));
  expectWaitsThenCreditedOnce();
}

// The device clock an hour behind when the batch went out, put right before the next launch:
// the batch's stored time is not taken from the wrong clock alone, so the corrected clock does
// not make the grace look passed.
TEST_F(StudyTimeRoadsTest, AClockPutRightBetweenRunsReleasesNothingEarly) {
  setClockBy(*clock, -std::chrono::hours(1));
  hear(kLearner, 120);
  server.processLate(kUpload, kNever);
  EXPECT_FALSE(sync().succeeded);
  setClockBy(*clock, std::chrono::hours(1));
  launch();
  expectWaitsThenCreditedOnce();
}

// The device clock set a year back between runs: the stored time tells nothing, and the batch
// goes again once this run has measured the grace itself; nothing is lost.
TEST_F(StudyTimeRoadsTest, AClockSetBackBetweenRunsLosesNothing) {
  hear(kLearner, 120);
  server.processLate(kUpload, kNever);
  EXPECT_FALSE(sync().succeeded);
  passGrace();
  setClockBy(*clock, -std::chrono::hours(24 * 365));
  launch();
  EXPECT_EQ(uploads(), 1u);
  passGrace();
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 2u);
  server.stop();  // the dropped request is never processed
  expectBalanced(120);
}

// Lectures 9101... of the class, each of 45 minutes, nothing credited but the ledger's.
std::string manyLectures(int count) {
  nlohmann::json cws = nlohmann::json::array();
  for (int i = 0; i < count; ++i)
    cws.push_back({{"cwId", 9101 + i}, {"totalMinutes", 45}, {"listenedMinutes", 0}});
  nlohmann::json reclass = {{"reclassId", kClass},
                            {"cwNum", count},
                            {"cwTotalMinutes", 45 * count},
                            {"listenedMinutes", 0},
                            {"cws", cws}};
  return nlohmann::json{{"courses", {{{"year", kYear}, {"reclasses", {reclass}}}}}}.dump();
}

// The request line an upload took at the server.
std::size_t requestLine(const fakeserver::RecordedRequest& request) {
  return std::string("GET ").size() + request.path.size() + 1 + request.query.size() +
         std::string(" HTTP/1.1").size();
}

// About thirty lectures studied offline make a document far longer than a request line a
// server takes (2 KB at some, 8 KB commonly): they go in as many uploads as it takes.
TEST_F(StudyTimeRoadsTest, ALongBatchGoesInUploadsThatFitTheServersRequestLine) {
  constexpr int kLectures = 30;
  server.setCourseList(manyLectures(kLectures));
  int learner = 40;
  for (std::size_t limit : {std::size_t{2048}, std::size_t{8192}}) {
    SCOPED_TRACE(limit);
    ++learner;
    server.setRequestLineLimit(limit);
    server.clearRequests();
    for (int i = 0; i < kLectures; ++i) hear(learner, 120, 9101 + i);
    EXPECT_TRUE(sync(learner).succeeded);
    EXPECT_EQ(server.requestsTooLong(), 0u);
    EXPECT_GT(uploads(), 1u);
    for (const auto& upload : server.requestsTo(kUpload)) EXPECT_LE(requestLine(upload), limit);
    EXPECT_EQ(engine->syncReport().minutesAccepted, 2 * kLectures);
    EXPECT_TRUE(engine->syncReport().everythingAccepted());
    for (int i = 0; i < kLectures; ++i) expectBalanced(120, learner, 9101 + i);
  }
}

// A server whose bound is below ours refuses uploads of several lectures as too long: they go
// again in smaller ones. A lecture whose own upload is still too long is refused alone, and
// the learner is told so; every other lecture goes.
TEST_F(StudyTimeRoadsTest, ALectureTooLongForTheServerIsRefusedAloneAndTheOthersGo) {
  constexpr int kLectures = 12;
  server.setCourseList(manyLectures(kLectures));
  // One lecture alone, to measure the request line of a single lecture's upload.
  hear(kLearner, 120, 9101);
  ASSERT_TRUE(sync().succeeded);
  const std::size_t single = requestLine(server.requestsTo(kUpload).back());
  server.setRequestLineLimit(single + 5);
  server.clearRequests();
  hear(kLearner, 180, 9101);
  for (int i = 1; i < kLectures; ++i) hear(kLearner, 120, 9101 + i);
  // A lecture whose id is fourteen digits longer: its own upload exceeds the bound.
  constexpr std::int64_t kLongId = 900000000000009101;
  hear(kLearner, 300, kLongId);
  const SyncEnd end = sync();
  EXPECT_FALSE(end.succeeded);
  EXPECT_EQ(end.code, NetworkEngine::kUploadTooLong);
  EXPECT_GT(server.requestsTooLong(), 1u) << "nothing was refused but the long lecture";
  for (const auto& upload : server.requestsTo(kUpload)) EXPECT_LE(requestLine(upload), single + 5);
  expectBalanced(300, kLearner, 9101);
  for (int i = 1; i < kLectures; ++i) expectBalanced(120, kLearner, 9101 + i);
  const StudySyncReport& report = engine->syncReport();
  EXPECT_EQ(report.lecturesTooLong, 1);
  EXPECT_EQ(report.minutesKept, 0) << "the long lecture is counted as too long, not as kept";
  EXPECT_EQ(report.minutesAccepted, 2 * (kLectures - 1) + 3);
  EXPECT_EQ(secondsOnDevice(kLearner), 300) << "the long lecture keeps its seconds";
  EXPECT_TRUE(StudyBatch::marked(Value(kLearner)).empty());
}

// A lecture in doubt that leaves the learner's tree (course deselected, the year rolled over)
// holds only its own seconds: another lecture studied meanwhile reaches the server, and the
// learner is not told the network failed.
TEST_F(StudyTimeRoadsTest, ALectureAbsentFromTheTreeHoldsOnlyItsOwnSeconds) {
  server.setCourseList(kTwoLectures);
  hear(kLearner, 120);
  server.answerNext(kUpload, 200, "");  // in doubt, credited nothing
  EXPECT_EQ(sync().code, NetworkEngine::kUploadInDoubt);
  server.setCourseList(kWithoutTheFirst);
  passGrace();
  hear(kLearner, 60, kShortLecture);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const SyncEnd end = sync();
    EXPECT_FALSE(end.succeeded);
    EXPECT_EQ(end.code, NetworkEngine::kUploadInDoubt) << "the network answered";
  }
  EXPECT_EQ(secondsCredited(kLearner, kShortLecture), 60);
  EXPECT_EQ(secondsOnDevice(kLearner, kShortLecture), 0);
  EXPECT_EQ(secondsOnDevice(kLearner, kLecture), 120) << "the lecture in doubt keeps its seconds";
  EXPECT_EQ(uploads(), 2u);
  // Back in the tree, and still showing nothing: it goes again.
  server.setCourseList(kTwoLectures);
  EXPECT_TRUE(sync().succeeded);
  expectBalanced(120);
  expectBalanced(60, kLearner, kShortLecture);
}

// The minutes rule counts 21 to 59 seconds as a minute; what it rounds up is carried as a debt
// that later seconds pay back, not rounded up again at every sync.
TEST_F(StudyTimeRoadsTest, TheMinutesRuleRoundsUpOncePerLectureNotPerSync) {
  const struct {
    const char* name;
    int heardPerSync;
    int syncs;
  } roads[] = {{"90 s heard, two syncs", 90, 1}, {"30 s heard and synced five times", 30, 5}};
  int learner = 20;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    ++learner;
    int heard = 0;
    for (int i = 0; i < road.syncs; ++i) {
      hear(learner, road.heardPerSync);
      heard += road.heardPerSync;
      EXPECT_TRUE(sync(learner).succeeded);
    }
    EXPECT_TRUE(sync(learner).succeeded);
    expectBalanced(heard, learner);
    EXPECT_EQ(StudyLogDao().getUnSyncMins(Value(learner)),
              (platform::Dictionary{{"listenedpos", 0}}))
        << "a debt shows as nothing unsent, never below";
  }
}

// The in-doubt rule's other clause: a lecture the server shows at its total was credited even
// though its minutes did not rise by the whole batch (the server counts no more than a total).
TEST_F(StudyTimeRoadsTest, ALectureAtItsTotalSettlesABatchInDoubt) {
  server.setCourseList(kTwoLectures);
  hear(kLearner, 60, kShortLecture);
  EXPECT_TRUE(sync().succeeded);  // the server shows 1 of its 2 minutes
  hear(kLearner, 150, kShortLecture);
  server.loseAnswerAfterProcessing(kUpload);  // 2 minutes more, shown as 2 of 2
  EXPECT_FALSE(sync().succeeded);
  // Settled at once (the 30 s left over go up as one more minute, a debt of 30 s).
  EXPECT_TRUE(sync().succeeded);
  passGrace();
  EXPECT_TRUE(sync().succeeded);
  EXPECT_EQ(uploads(), 3u) << "the batch in doubt was sent again";
  expectBalanced(210, kLearner, kShortLecture);
}

// A settlement raises the tree of the learner whose batch it is, never the tree in memory of
// another learner who is logged in on the device.
TEST_F(StudyTimeRoadsTest, ASettlementLeavesAnotherLearnersTreeInMemoryAlone) {
  hear(kLearner, 120);
  server.loseAnswerAfterProcessing(kUpload);
  EXPECT_FALSE(sync().succeeded);
  fetchAndStoreTree(kOtherLearner);  // the other learner logs in
  EXPECT_TRUE(sync().succeeded);     // the first learner's batch is settled
  expectBalanced(120);
  const auto& courses = GlobalModel::sharedModel()->courses();
  ASSERT_TRUE(courses);
  EXPECT_EQ(courses->at(0)->reClasses()->at(0)->cws()->at(0)->listenedMins().value_or(0), 0);
  EXPECT_EQ(courses->at(0)->reClasses()->at(0)->listenedMins().value_or(0), 0);
}

}  // namespace
