// The study records tab (unsent minutes, per-year summaries, the upload and course refresh) and
// the study details screen of one year (listened lectures, replay, clearing the history).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LectureTestSupport.h"
#include "dao/ModelDao.h"
#include "model/GlobalModel.h"
#include "model/ListenHistory.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/UITestDriver.h"
#include "screens/common/AreaTableHeaderView.h"
#include "screens/common/ScreenNotifications.h"
#include "screens/studylog/StudyDetailCell.h"
#include "screens/studylog/StudyDetailController.h"
#include "screens/studylog/StudyLogCell.h"
#include "screens/studylog/StudyLogController.h"
#include "studytime/StudyTimeBacklog.h"
#include "support/FullDisk.h"
#include "support/MainLoop.h"
#include "widgets/MirelTabBarController.h"

namespace {

using platform::IndexPath;
using platform::UITestDriver;
using screentest::LectureTest;

class StudyRecordsScreenTest : public LectureTest {
 protected:
  // The course answer without lecture `cwId` (it left the learner's course list).
  static std::string courseAnswerWithout(int cwId) {
    auto answer = nlohmann::json::parse(courseAnswer(0));
    auto& cws = answer["courses"][0]["reclasses"][0]["cws"];
    for (auto it = cws.begin(); it != cws.end(); ++it) {
      if ((*it)["cwId"] == cwId) {
        cws.erase(it);
        break;
      }
    }
    return answer.dump();
  }
  void showRecords() {
    records = StudyLogController::create();
    pushMainScreen(records);
  }
  std::string alertMessage() {
    auto alert = platform::AlertView::topAlert();
    return alert ? alert->message().value_or("") : "";
  }
  // Confirms the sync question and waits for the answer of the whole sync.
  void syncAndWait() {
    UITestDriver::tap(records->syncButton());
    ASSERT_EQ(alertMessage(), "是否同步学习记录");
    UITestDriver::answerAlert(1);
    ASSERT_TRUE(testsupport::runUntil([&] { return alertMessage() == "同步成功"; }));
  }
  // Confirms the sync question and waits until the sync has ended, however it ended.
  void syncToTheEnd() {
    UITestDriver::tap(records->syncButton());
    UITestDriver::answerAlert(1);
    ASSERT_TRUE(
        testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  }
  void storeHistory(int cwId, int position, const std::string& when, int year = kYear) {
    ListenHistory history;
    history.setUserId(1234);
    history.setCwid(cwId);
    history.setReclassId(kClassId);
    history.setYear(std::to_string(year));
    history.setAreCode(std::string("110000"));
    history.setLastListenTime(when);
    history.setListenedMilliseconds(position);
    ModelDao().insertListenHistory(history);
  }
  std::shared_ptr<AreaTableHeaderView> header(int section) {
    return std::dynamic_pointer_cast<AreaTableHeaderView>(
        records->viewForHeaderInSection(*records->studyLogTable(), section));
  }
  void tapHeader(int section) {
    auto view = header(section);
    ASSERT_EQ(view->gestureRecognizers().size(), 1u);
    auto tap = view->gestureRecognizers()[0];
    records->tapHeadView(*tap);
  }
  // Two course years, as a course fetch with two years leaves them.
  void setTwoYears() {
    auto older = std::make_shared<Course>();
    older->setYear(2013);
    auto reclass = std::make_shared<ReClass>();
    reclass->setReClassId(201);
    reclass->setTotalMins(30);
    reclass->setListenedMins(10);
    reclass->setYear(std::string("2013"));
    reclass->setCws(model::List<CourseWare>{});
    older->setReClasses(model::List<ReClass>{reclass});
    auto courses = *GlobalModel::sharedModel()->courses();
    courses.push_back(older);
    GlobalModel::sharedModel()->setCourses(courses);
  }

  std::shared_ptr<StudyLogController> records;
};

TEST_F(StudyRecordsScreenTest, UnsentSecondsShowInWholeMinutes) {
  struct Case {
    int seconds;
    const char* text;
  } cases[] = {{110, "1分钟"}, {50, "0分钟"}, {0, "0分钟"}, {600, "10分钟"}};
  showRecords();
  for (const auto& c : cases) {
    StudyLogDao dao;
    for (auto& [year, rows] : dao.getByUserId(platform::Value(1234)))
      for (auto& row : rows) dao.deleteById(*platform::find(row, "id"));
    if (c.seconds) logSeconds(kFirst, c.seconds);
    records->getAllStudyYear();
    EXPECT_EQ(records->synchroTimeLab()->text(), c.text) << c.seconds;
  }
}

TEST_F(StudyRecordsScreenTest, AYearsSummaryAddsTheLocalMinutesToTheServersFigures) {
  setCourses(30, 15);
  logSeconds(kFirst, 130);
  storeHistory(kFirst, 100, "2014-05-01 10:00:00");
  showRecords();
  EXPECT_EQ(records->lastSyncTime()->text(), "无");
  EXPECT_EQ(records->currExpendSectionIndex(), 0);
  auto cell = std::dynamic_pointer_cast<StudyLogCell>(
      records->studyLogTable()->cellForRowAtIndexPath(IndexPath{0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->courseTimeLab()->text(), "47分钟");
  EXPECT_EQ(cell->notStudyTimeLab()->text(), "133分钟");
  EXPECT_EQ(cell->localCourseTimeLab()->text(), "2分钟");
  EXPECT_EQ(cell->lastStudyTimeLab()->text(), "2014-05-01 10:00:00");
  EXPECT_EQ(header(0)->titleLabel()->text(), "2014");
  EXPECT_EQ(header(0)->selectState(), AreaTableHeaderView::kExpanded);
}

TEST_F(StudyRecordsScreenTest, AYearWithoutListensSaysSo) {
  showRecords();
  auto cell = std::dynamic_pointer_cast<StudyLogCell>(
      records->studyLogTable()->cellForRowAtIndexPath(IndexPath{0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->lastStudyTimeLab()->text(), "您没有在此应用学习过");
}

TEST_F(StudyRecordsScreenTest, SyncUploadsTheLogRefetchesTheCoursesAndRemembersTheTime) {
  const struct {
    int cwId, seconds, minutes;
  } rows[] = {{kFirst, 20, 0}, {kSecond, 30, 1}, {kThird, 130, 2}};
  for (const auto& row : rows) logSeconds(row.cwId, row.seconds);
  server.setAnswer("/api/getRetrainCourseDatas.html", 200, courseAnswer(7, 1, 2));
  // The sync's own fetch before the upload finds the tree as it was.
  server.answerNext("/api/getRetrainCourseDatas.html", 200, courseAnswer(7));
  showRecords();
  syncAndWait();

  auto uploads = server.requestsTo("/api/acceptRetrainStudyLog.html");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "GET");
  auto document = nlohmann::json::parse(uploads[0].param("studyLogs"));
  EXPECT_EQ(document["userId"], 1234);
  ASSERT_EQ(document["logs"].size(), 1u);
  EXPECT_EQ(document["logs"][0]["year"], kYear);
  std::map<int, int> minutes;
  for (const auto& cw : document["logs"][0]["cws"]) minutes[cw["id"]] = cw["listenedMinutes"];
  for (const auto& row : rows) EXPECT_EQ(minutes[row.cwId], row.minutes) << row.cwId;

  // One fetch for the batch's figures, one for the tree after the upload.
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html").size(), 2u);
  // The server credits whole minutes; the seconds it did not credit stay unsent: all 20 of the
  // first row, none of the second (30 s counted as a minute), 10 of the third.
  EXPECT_EQ(unsentTotal(), 30);
  EXPECT_EQ(records->synchroTimeLab()->text(), "0分钟");
  auto model = GlobalModel::sharedModel();
  EXPECT_TRUE(model->isRefresh());
  auto refreshed = (*(*(*model->courses())[0]->reClasses())[0]->cws())[0];
  EXPECT_EQ(refreshed->listenedMins(), 7);
  const std::string stored =
      platform::UserDefaults::standard().stringForKey("110000_1234_lastSyncTime");
  EXPECT_EQ(stored.size(), 19u);
  EXPECT_EQ(records->lastSyncTime()->text(), stored);
  EXPECT_FALSE(screentest::isWaitHUDShown(records->progressHUD()));
}

TEST_F(StudyRecordsScreenTest, WithoutRowsASyncStillRefreshesTheCourses) {
  showRecords();
  syncAndWait();
  EXPECT_TRUE(server.requestsTo("/api/acceptRetrainStudyLog.html").empty());
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html").size(), 1u);
  EXPECT_NE(records->lastSyncTime()->text(), "无");
}

TEST_F(StudyRecordsScreenTest, ARefusedUploadKeepsTheRowsAndTheOldSyncTimeAndSaysSo) {
  logSeconds(kFirst, 60);
  server.failPath("/api/acceptRetrainStudyLog.html", 400);
  showRecords();
  UITestDriver::tap(records->syncButton());
  UITestDriver::answerAlert(1);
  ASSERT_TRUE(
      testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  EXPECT_EQ(unsentSeconds(kFirst), 60);
  EXPECT_EQ(records->lastSyncTime()->text(), "无");
  EXPECT_EQ(alertMessage(), "1分钟学习记录未能同步，请稍后再试");
  // Only the fetch before the upload; none after a refused one.
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html").size(), 1u);
}

// The unsent total follows the upload's outcome, not only a refresh that may fail after it.
TEST_F(StudyRecordsScreenTest, AnAcceptedUploadWhoseRefreshFailsShowsNothingUnsent) {
  logSeconds(kFirst, 120);
  showRecords();
  EXPECT_EQ(records->synchroTimeLab()->text(), "2分钟");
  server.holdAnswers("/api/acceptRetrainStudyLog.html");
  UITestDriver::tap(records->syncButton());
  UITestDriver::answerAlert(1);
  ASSERT_TRUE(testsupport::runUntilWatching(
      [&] { return server.isHolding("/api/acceptRetrainStudyLog.html"); }));
  server.failPath("/api/getRetrainCourseDatas.html", 500);  // the refresh after the upload
  server.releaseHolds();
  ASSERT_TRUE(
      testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  EXPECT_EQ(unsentSeconds(kFirst), 0);
  EXPECT_EQ(records->synchroTimeLab()->text(), "0分钟");
  // The minutes were accepted: that is a sync, whatever the refresh did.
  EXPECT_NE(records->lastSyncTime()->text(), "无");
  EXPECT_EQ(records->lastSyncTime()->text(),
            platform::UserDefaults::standard().stringForKey("110000_1234_lastSyncTime"));
}

// An answer that tells nothing, or a server error that may follow its commit, leaves the batch
// in doubt: the learner is told the minutes wait to be sent again in a few minutes, neither
// that the server has them nor to check the network; the seconds still count as unsent.
TEST_F(StudyRecordsScreenTest, AnUploadInDoubtSaysTheMinutesWaitToBeSentAgain) {
  const struct {
    int lecture;
    int status;
    const char* body;
  } answers[] = {{kFirst, 200, "<html>Wi-Fi</html>"}, {kSecond, 504, "<html></html>"}};
  showRecords();
  int waiting = 0;  // every lecture before waits too
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.status);
    logSeconds(answer.lecture, 120);
    waiting += 2;
    server.answerNext("/api/acceptRetrainStudyLog.html", answer.status, answer.body);
    platform::UIRecorder recorder;
    UITestDriver::tap(records->syncButton());
    UITestDriver::answerAlert(1);
    ASSERT_TRUE(
        testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
    EXPECT_EQ(alertMessage(),
              std::to_string(waiting) + "分钟学习记录等待重新发送，请几分钟后再同步");
    EXPECT_NE(screentest::lastNotice(), "请检查网络");
    EXPECT_EQ(records->synchroTimeLab()->text(), std::to_string(waiting) + "分钟");
    EXPECT_EQ(records->lastSyncTime()->text(), "无");
    UITestDriver::answerAlert(0);
  }
}

// Seconds heard on a lecture whose batch is in doubt wait behind it (the next batch leaves them
// out): the learner is told they wait with it, and every line adds up to the unsent total.
TEST_F(StudyRecordsScreenTest, SecondsHeldBackBehindABatchInDoubtAreToldAsWaiting) {
  logSeconds(kFirst, 120);
  server.answerNext("/api/acceptRetrainStudyLog.html", 200, "");  // in doubt, nothing credited
  showRecords();
  syncToTheEnd();
  EXPECT_EQ(alertMessage(), "2分钟学习记录等待重新发送，请几分钟后再同步");
  UITestDriver::answerAlert(0);
  logSeconds(kFirst, 60);
  logSeconds(kSecond, 90);
  syncToTheEnd();
  EXPECT_EQ(alertMessage(), "已同步1分钟学习记录\n3分钟学习记录等待重新发送，请几分钟后再同步");
  EXPECT_EQ(records->synchroTimeLab()->text(), "3分钟");
}

// Seconds held back behind a batch in doubt count with the batch's own, in the unsent total's
// measure: at every remainder the waiting line reads the minutes the total reads beside it, and
// under a minute there is no line to read (the total shows none either).
TEST_F(StudyRecordsScreenTest, TheWaitingLineReadsTheUnsentTotalAtEveryRemainder) {
  const struct {
    int inDoubt;
    int heardSince;
  } cases[] = {{120, 30}, {30, 0}, {120, 0}, {30, 30}, {90, 45}, {59, 0}, {150, 29}};
  showRecords();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.inDoubt) + " s in doubt, " + std::to_string(c.heardSince) +
                 " s since");
    StudyLogDao dao;
    for (auto& [year, rows] : dao.getByUserId(platform::Value(1234)))
      for (auto& row : rows) dao.deleteById(*platform::find(row, "id"));
    logSeconds(kFirst, c.inDoubt);
    server.answerNext("/api/acceptRetrainStudyLog.html", 200, "");  // in doubt, nothing credited
    syncToTheEnd();
    if (c.heardSince > 0) {
      if (platform::AlertView::topAlert()) UITestDriver::answerAlert(0);
      logSeconds(kFirst, c.heardSince);  // held back behind the batch
      syncToTheEnd();
    }
    const int total = (c.inDoubt + c.heardSince) / 60;
    EXPECT_EQ(records->synchroTimeLab()->text(), std::to_string(total) + "分钟");
    EXPECT_EQ(
        alertMessage(),
        total > 0 ? std::to_string(total) + "分钟学习记录等待重新发送，请几分钟后再同步" : "");
    if (platform::AlertView::topAlert()) UITestDriver::answerAlert(0);
  }
}

// Seconds an upload could not send (the server refused them) stay on the device, and the line
// that says so counts them as the unsent total beside it counts them: each lecture's seconds,
// summed, the seconds over sixty truncated, so no line shows a minute the total does not, and
// with a batch in doubt before them the lines add up to the total.
TEST_F(StudyRecordsScreenTest, TheNotSyncedLineReadsTheUnsentTotalAtEveryRemainder) {
  const struct {
    int inDoubt;  // on the first lecture, from a sync before
    std::vector<int> refused;
  } cases[] = {
      {0, {30}},      {0, {59}},  {0, {60}},  {0, {150}},        {0, {30, 30, 30}}, {0, {59, 59}},
      {0, {20, 150}}, {60, {30}}, {90, {45}}, {0, {90, 45, 50}}, {120, {59, 61}},
  };
  const int lectures[] = {kSecond, kThird, kFirst};
  showRecords();
  for (const auto& c : cases) {
    std::string trace = std::to_string(c.inDoubt) + " s in doubt, refused:";
    for (int seconds : c.refused) trace += " " + std::to_string(seconds) + " s";
    SCOPED_TRACE(trace);
    StudyLogDao dao;
    for (auto& [year, rows] : dao.getByUserId(platform::Value(1234)))
      for (auto& row : rows) dao.deleteById(*platform::find(row, "id"));
    if (c.inDoubt > 0) {
      logSeconds(kFirst, c.inDoubt);
      server.answerNext("/api/acceptRetrainStudyLog.html", 200, "");  // in doubt
      syncToTheEnd();
      if (platform::AlertView::topAlert()) UITestDriver::answerAlert(0);
    }
    int all = c.inDoubt;
    for (std::size_t i = 0; i < c.refused.size(); ++i) {
      logSeconds(lectures[i], c.refused[i]);
      all += c.refused[i];
    }
    server.answerNext("/api/acceptRetrainStudyLog.html", 400, "");
    syncToTheEnd();
    const int total = all / 60;
    const int waiting = c.inDoubt / 60;
    EXPECT_EQ(records->synchroTimeLab()->text(), std::to_string(total) + "分钟");
    std::string expected;
    if (waiting > 0)
      expected = std::to_string(waiting) + "分钟学习记录等待重新发送，请几分钟后再同步";
    if (total > waiting) {
      expected += (expected.empty() ? "" : "\n") + std::to_string(total - waiting) +
                  "分钟学习记录未能同步，请稍后再试";
    }
    EXPECT_EQ(alertMessage(), expected);
    if (platform::AlertView::topAlert()) {
      UITestDriver::answerAlert(0);
    } else {
      play(3);  // with no line to tell, the failure's notice shows for two seconds
    }
  }
}

// A server whose request line is too short for even one lecture's upload: the learner is told
// the lecture is too long to synchronise, not to check the network.
TEST_F(StudyRecordsScreenTest, ALectureTooLongForTheServerIsSaidPlainly) {
  logSeconds(kFirst, 120);
  server.setRequestLineLimit(300);
  showRecords();
  UITestDriver::tap(records->syncButton());
  UITestDriver::answerAlert(1);
  ASSERT_TRUE(
      testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  EXPECT_EQ(alertMessage(), "1讲学习记录过长，无法同步");
  EXPECT_NE(screentest::lastNotice(), "请检查网络");
  EXPECT_EQ(unsentSeconds(kFirst), 120);
  EXPECT_EQ(records->lastSyncTime()->text(), "无");
}

// One lecture accepted while another waits for a tree that no longer holds it: the learner is
// told both, and the time of the sync moves.
TEST_F(StudyRecordsScreenTest, APartialSyncSaysWhatWasAcceptedAndWhatCannotBeSynchronised) {
  logSeconds(kFirst, 120);
  server.answerNext("/api/acceptRetrainStudyLog.html", 200, "");  // in doubt, nothing credited
  showRecords();
  UITestDriver::tap(records->syncButton());
  UITestDriver::answerAlert(1);
  ASSERT_TRUE(
      testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  UITestDriver::answerAlert(0);
  // The first lecture leaves the learner's course list; both are studied. The minute heard on
  // the first waits behind its batch, and is told with it.
  server.setAnswer("/api/getRetrainCourseDatas.html", 200, courseAnswerWithout(kFirst));
  logSeconds(kFirst, 60);
  logSeconds(kSecond, 180);
  syncToTheEnd();
  EXPECT_EQ(alertMessage(),
            "已同步3分钟学习记录\n3分钟学习记录所属课程已不在课程列表中，课程恢复后才能同步");
  EXPECT_NE(records->lastSyncTime()->text(), "无");
}

// A course answer that does not decode whole, and whether there are seconds to send (the sync
// then fetches the tree before the upload; without, only the refresh after it).
struct UndecodedCourseAnswer {
  const char* body;
  bool withRows;
};

void PrintTo(const UndecodedCourseAnswer& answer, std::ostream* out) {
  *out << answer.body << (answer.withRows ? " with seconds to send" : " with none");
}

class StudyRecordsUndecodedAnswerTest
    : public StudyRecordsScreenTest,
      public ::testing::WithParamInterface<UndecodedCourseAnswer> {};

TEST_P(StudyRecordsUndecodedAnswerTest, KeepsTheStoredTreeAndSaysItFailed) {
  setCourses(30, 15);
  if (GetParam().withRows) logSeconds(kFirst, 130);
  server.setAnswer("/api/getRetrainCourseDatas.html", 200, GetParam().body);
  showRecords();
  platform::UIRecorder recorder;
  UITestDriver::tap(records->syncButton());
  UITestDriver::answerAlert(1);
  ASSERT_TRUE(
      testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html").size(), 1u);
  for (const auto& alert : recorder.alerts()) EXPECT_NE(alert.message, "同步成功");
  EXPECT_EQ(screentest::lastNotice(), "请检查网络");
  EXPECT_EQ(records->lastSyncTime()->text(), "无");
  // The tree fetched before an upload is the one that did not decode: nothing was sent, the
  // seconds stay on the device, and the stored tree still leads to the downloaded lectures.
  EXPECT_TRUE(server.requestsTo("/api/acceptRetrainStudyLog.html").empty());
  if (GetParam().withRows) {
    EXPECT_EQ(unsentSeconds(kFirst), 130);
  }
  auto stored = ModelDao().getAllCousre(platform::Value(1234), platform::Value("110000"));
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0]->reClasses() && stored[0]->reClasses()->size() == 1u);
  const auto& lectures = *(*stored[0]->reClasses())[0]->cws();
  ASSERT_EQ(lectures.size(), 3u);
  EXPECT_EQ(lectures[0]->listenedMins(), 30);
  ASSERT_TRUE(GlobalModel::sharedModel()->courses());
  EXPECT_EQ(GlobalModel::sharedModel()->courses()->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StudyRecordsUndecodedAnswerTest,
    ::testing::Values(
        UndecodedCourseAnswer{"<html><body>Sign in to the network</body></html>", true},
        UndecodedCourseAnswer{"<html><body>Sign in to the network</body></html>", false},
        UndecodedCourseAnswer{R"({"courses": [null]})", true},
        UndecodedCourseAnswer{R"({"courses": [1, "x"]})", false},
        UndecodedCourseAnswer{R"({"courses": [{}]})", true},
        UndecodedCourseAnswer{R"({"courses": [{}, {}]})", false},
        UndecodedCourseAnswer{R"({"courses": [{"year": 2014, "reclasses": [{"cws": []}]}]})",
                              false},
        UndecodedCourseAnswer{R"({"courses": [{"year": "abc", "reclasses": []}]})", true},
        UndecodedCourseAnswer{R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": "abc",
                                  "cws": []}]}]})",
                              false},
        UndecodedCourseAnswer{R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
                                  "cws": [{"cwId": "abc"}]}]}]})",
                              true},
        UndecodedCourseAnswer{R"({"courses": [{"year": 2014, "reclasses": "301"}]})", false},
        UndecodedCourseAnswer{R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
                                  "cws": {"cwId": 9001}}]}]})",
                              false}));

class StudyRecordsFullDeviceTest : public StudyRecordsScreenTest {
 protected:
  void SetUp() override {
    // Before the store connections open, so a FullDisk reaches them.
    testsupport::FullDisk::install();
    StudyRecordsScreenTest::SetUp();
  }
};

TEST_F(StudyRecordsFullDeviceTest, ATreeTheFullDeviceCannotStoreIsNoSuccessAndSaysWhy) {
  setCourses(30, 15);
  server.setAnswer("/api/getRetrainCourseDatas.html", 200, courseAnswer(7, 1, 2));
  showRecords();
  platform::UIRecorder recorder;
  UITestDriver::tap(records->syncButton());
  UITestDriver::answerAlert(1);
  {
    testsupport::FullDisk full;
    ASSERT_TRUE(
        testsupport::runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }));
  }
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html").size(), 1u);
  for (const auto& alert : recorder.alerts()) EXPECT_NE(alert.message, "同步成功");
  EXPECT_EQ(screentest::lastNotice(), StudyTimeBacklog::kNoRoomNotice);
  EXPECT_EQ(records->lastSyncTime()->text(), "无");
  auto stored = ModelDao().getAllCousre(platform::Value(1234), platform::Value("110000"));
  ASSERT_EQ(stored.size(), 1u);
  const auto& lectures = *(*stored[0]->reClasses())[0]->cws();
  ASSERT_EQ(lectures.size(), 3u);
  EXPECT_EQ(lectures[0]->listenedMins(), 30);
}

TEST_F(StudyRecordsScreenTest, NoNetworkOrAnOfflineLoginSendsNothing) {
  showRecords();
  screentest::reachability().setFlags(screentest::offlineFlags());
  UITestDriver::tap(records->syncButton());
  EXPECT_EQ(alertMessage(), "请联网后同步");
  UITestDriver::answerAlert(0);
  screentest::reachability().setFlags(screentest::wifiFlags());
  GlobalModel::sharedModel()->setLoginState(GlobalModel::kLoginOffline);
  UITestDriver::tap(records->syncButton());
  EXPECT_EQ(alertMessage(), "您目前处于离线登录状态，请在线登录");
  EXPECT_EQ(platform::AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"确定"});
  UITestDriver::answerAlert(0);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StudyRecordsScreenTest, TappingYearsOpensAtMostOne) {
  setTwoYears();
  showRecords();
  auto rows = [&] {
    return std::make_pair(records->studyLogTable()->numberOfRowsInSection(0),
                          records->studyLogTable()->numberOfRowsInSection(1));
  };
  EXPECT_EQ(rows(), std::make_pair(1, 0));
  tapHeader(0);
  EXPECT_EQ(rows(), std::make_pair(0, 0));
  tapHeader(0);
  EXPECT_EQ(rows(), std::make_pair(1, 0));
  tapHeader(1);
  EXPECT_EQ(rows(), std::make_pair(0, 1));
  EXPECT_EQ(header(1)->selectState(), AreaTableHeaderView::kExpanded);
  // Redrawing a header does not add recognisers (checked inside tapHeader).
  records->studyLogTable()->reloadData();
  tapHeader(1);
  EXPECT_EQ(rows(), std::make_pair(0, 0));
}

TEST_F(StudyRecordsScreenTest, FewerYearsAfterARefreshForgetTheOpenYear) {
  setTwoYears();
  showRecords();
  tapHeader(1);
  // A refresh with one year left: the open year is gone.
  setCourses(0);
  records->getAllStudyYear();
  EXPECT_EQ(records->currExpendSectionIndex(), -1);
  EXPECT_EQ(records->studyLogTable()->numberOfSections(), 1);
  tapHeader(0);
  EXPECT_EQ(records->studyLogTable()->numberOfRowsInSection(0), 1);
}

TEST_F(StudyRecordsScreenTest, TheListReturnsWhenSummariesAppear) {
  GlobalModel::sharedModel()->setCourses(model::List<Course>{});
  showRecords();
  EXPECT_FALSE(records->checkAreaLabel()->isHidden());
  EXPECT_EQ(records->checkAreaLabel()->text(), "还没有学习记录，快去我的课程学习吧！");
  EXPECT_TRUE(records->studyLogTable()->isHidden());
  setCourses(0);
  platform::NotificationCenter::defaultCenter().post(kUpdateListenedMins);
  EXPECT_FALSE(records->studyLogTable()->isHidden());
  EXPECT_FALSE(records->logPromptView()->isHidden());
  EXPECT_TRUE(records->checkAreaLabel()->isHidden());
}

TEST_F(StudyRecordsScreenTest, AYearsRowOpensItsListenHistory) {
  showRecords();
  UITestDriver::selectRow(records->studyLogTable(), IndexPath{0, 0});
  auto detail = std::dynamic_pointer_cast<StudyDetailController>(nav->topViewController());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->year(), "2014");
}

TEST_F(StudyRecordsScreenTest, StudyRecordsSnapshot) {
  logSeconds(kFirst, 130);
  storeHistory(kFirst, 100, "2014-05-01 10:00:00");
  showRecords();
  screentest::expectSnapshot(*window, "studyrecords");
}

// --- Study details ---

class StudyDetailScreenTest : public StudyRecordsScreenTest {
 protected:
  void showDetails() {
    showRecords();
    details = StudyDetailController::create();
    details->setYear("2014");
    nav->pushViewController(details, false);
  }
  std::shared_ptr<StudyDetailCell> row(int index) {
    return std::dynamic_pointer_cast<StudyDetailCell>(
        details->detailTable()->cellForRowAtIndexPath(IndexPath{0, index}));
  }
  std::shared_ptr<PlayVideoViewController> presentedPlayer() {
    return std::dynamic_pointer_cast<PlayVideoViewController>(nav->presentedViewController());
  }
  std::shared_ptr<StudyDetailController> details;
};

TEST_F(StudyDetailScreenTest, ListensNewestFirstWithTheirStudiedMinutes) {
  struct Case {
    int listened, localSeconds;
    const char* state;
  } cases[] = {{20, 600, "已学完"}, {20, 590, "学习至:29分钟"}, {0, 0, "学习至:0分钟"}};
  for (const auto& c : cases) {
    setCourses(c.listened);
    lecture(0)->setTotalMins(30);
    services->dbService()->refreshCourse(platform::Value(std::string("110000")),
                                         *GlobalModel::sharedModel()->courses(),
                                         platform::Value(1234));
    StudyLogDao dao;
    for (auto& [year, rows] : dao.getByUserId(platform::Value(1234)))
      for (auto& r : rows) dao.deleteById(*platform::find(r, "id"));
    if (c.localSeconds) logSeconds(kFirst, c.localSeconds);
    storeHistory(kFirst, 10, "2014-05-01 10:00:00");
    storeHistory(kSecond, 10, "2014-05-02 10:00:00");
    showDetails();
    ASSERT_EQ(details->courseLogArrs().size(), 2u);
    EXPECT_EQ(row(0)->courseTitleLab()->text(), "第2讲");
    EXPECT_EQ(row(1)->courseTitleLab()->text(), "第1讲");
    EXPECT_EQ(row(1)->courseStateLab()->text(), c.state) << c.listened << "+" << c.localSeconds;
  }
}

TEST_F(StudyDetailScreenTest, ClearingAsksAndEmptiesOnlyTheListenHistory) {
  logSeconds(kFirst, 60);
  storeHistory(kFirst, 10, "2014-05-01 10:00:00");
  showDetails();
  UITestDriver::tap(details->clearButton());
  EXPECT_EQ(platform::AlertView::topAlert()->message(), "是否要清空本年度学习记录?");
  UITestDriver::answerAlert(0);
  EXPECT_EQ(details->courseLogArrs().size(), 1u);
  UITestDriver::tap(details->clearButton());
  UITestDriver::answerAlert(1);
  EXPECT_TRUE(details->courseLogArrs().empty());
  EXPECT_FALSE(details->noteImageView()->isHidden());
  EXPECT_EQ(details->noteLab()->text(), "还没有学习记录,快去我的课程学习吧");
  EXPECT_TRUE(details->detailTable()->isHidden());
  EXPECT_EQ(unsentSeconds(kFirst), 60);
}

TEST_F(StudyDetailScreenTest, ReplayOpensThePlayerWhichReadsTheUnsentSecondsItself) {
  setCourses(2);
  logSeconds(kFirst, 40);
  storeHistory(kFirst, 10, "2014-05-01 10:00:00");
  showDetails();
  UITestDriver::selectRow(details->detailTable(), IndexPath{0, 0});
  auto player = presentedPlayer();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->enterIndex(), PlayVideoViewController::kEnterFromStudyDetail);
  EXPECT_FALSE(player->cws());
  ASSERT_TRUE(waitUntilPlaying(*player));
  // 120 credited seconds and 40 unsent ones: none of them is credited again.
  EXPECT_DOUBLE_EQ(player->creditedPoint(), 160);
  play(10);
  EXPECT_NEAR(player->playerController()->currentPlaybackTime(), 169, 0.001);
  EXPECT_EQ(unsentSeconds(kFirst), 50);
}

TEST_F(StudyDetailScreenTest, ACompleteLectureAsksBeforeReplaying) {
  setCourses(59);
  logSeconds(kFirst, 60);
  storeHistory(kFirst, 10, "2014-05-01 10:00:00");
  showDetails();
  UITestDriver::selectRow(details->detailTable(), IndexPath{0, 0});
  EXPECT_EQ(platform::AlertView::topAlert()->message(),
            "本课程您已修满学时，重新听课不累计学时，是否听课?");
  UITestDriver::answerAlert(0);
  EXPECT_FALSE(presentedPlayer());
  UITestDriver::selectRow(details->detailTable(), IndexPath{0, 0});
  UITestDriver::answerAlert(1);
  EXPECT_TRUE(presentedPlayer());
}

TEST_F(StudyDetailScreenTest, AListenWhoseLectureIsNoLongerStoredOpensNothing) {
  storeHistory(7777, 10, "2014-05-01 10:00:00");
  showDetails();
  ASSERT_EQ(details->courseLogArrs().size(), 1u);
  EXPECT_EQ(row(0)->courseStateLab()->text(), "已学完");
  UITestDriver::selectRow(details->detailTable(), IndexPath{0, 0});
  EXPECT_FALSE(presentedPlayer());
  EXPECT_FALSE(platform::AlertView::topAlert());
}

}  // namespace
