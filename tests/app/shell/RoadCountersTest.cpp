// The figures of a road's summary come from where the application keeps them: the study time the
// players wrote this run, the minutes the course server accepted this run and the seconds left in
// the study log, lecture bytes from the folders of the lectures the download queue finishes,
// requests from the local media server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>

#include "dao/ModelDao.h"
#include "dao/StudyLogDao.h"
#include "download/DownloadNotifications.h"
#include "fakeserver/FakeCourseServer.h"
#include "httpserver/core/HTTPServer.h"
#include "localserver/LocalHttpServer.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Application.h"
#include "screens/ScreenTestSupport.h"
#include "shell/RoadCounters.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "util/DateUtil.h"

namespace {

using platform::Dictionary;

// Each test gets a fresh temporary home, a manual clock and test services installed as the
// application delegate. TearDown removes the delegate and resets the shared model's user id,
// because GlobalModel is a singleton that outlives the test.
class RoadCountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that need a real course server replace this network engine through setNetWork.
    services = std::make_shared<screentest::TestServices>("127.0.0.1:9");
    platform::Application::sharedApplication().setDelegate(services);
  }
  void TearDown() override {
    platform::Application::sharedApplication().setDelegate(nullptr);
    GlobalModel::sharedModel()->setUserId(0);
  }

  // A study-log row for user 7, year 2014, class 301 holding 10 seconds, stamped now. It is used
  // both as a row to insert and as the step that addStep credits.
  static Dictionary firstStep(int cwId) {
    const std::string now = DateUtil::getCurrDateString();
    return {{"userid", 7},        {"year", "2014"},        {"reclassid", 301},   {"cwid", cwId},
            {"createdTime", now}, {"lastUpdateTime", now}, {"listenedPos", "10"}};
  }
  // Lecture folders do not exist in a fresh home, so parent directories are made first.
  static void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::writeFile(path, content);
  }

  testsupport::TempHome home;
  platform::ScopedManualClock clock;
  std::shared_ptr<screentest::TestServices> services;
};

TEST_F(RoadCountersTest, StudyTimeIsWhatThisRunCreditedWhatTheServerTookAndWhatIsLeft) {
  fakeserver::FakeCourseServer server;
  ASSERT_TRUE(server.start());
  services->setNetWork(NetworkEngine::create(server.apiHost() + "/api"));
  GlobalModel::sharedModel()->setUserId(7);

  RoadCounters counters;
  // No StudyLogDao has been made yet, so there is no store for sample to read.
  counters.sample();  // before any store exists: nothing
  EXPECT_EQ(counters.studySecondsKept(), 0);

  // A home used before: ten seconds an earlier run left unsent. They are kept, not credited now.
  StudyLogDao dao;
  ModelDao histories;
  // A row already holding 10 s before anything is credited stands for an earlier run's leftover:
  // it is kept but not credited.
  ASSERT_TRUE(dao.insert(firstStep(9001)));
  counters.sample();
  EXPECT_EQ(counters.studySecondsCredited(), 0);
  EXPECT_EQ(counters.studySecondsKept(), 10);

  auto& backlog = *services->studyTimeBacklog();
  // Lecture 9001 now holds 20 s and lecture 9002 holds 30 s. That makes 40 s credited this run and
  // 10 + 40 = 50 s kept.
  ASSERT_TRUE(backlog.addStep(dao, histories, firstStep(9001), 10));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(backlog.addStep(dao, histories, firstStep(9002), 10));
  counters.sample();
  EXPECT_EQ(counters.studySecondsCredited(), 40);
  EXPECT_EQ(counters.studyMinutesSent(), 0);
  EXPECT_EQ(counters.studySecondsKept(), 50);

  // The upload: 20 seconds earn no minute and stay; 30 seconds are sent as one minute.
  auto sync = [&] {
    bool done = false;
    services->netWork()->syncStudyLog(
        "7", [&](const std::optional<std::string>&) { done = true; },
        [&](const platform::Error&) { done = true; });
    return testsupport::runUntil([&] { return done; });
  };
  ASSERT_TRUE(sync());
  counters.sample();
  EXPECT_EQ(counters.studySecondsCredited(), 40);
  EXPECT_EQ(counters.studyMinutesSent(), 1);
  EXPECT_EQ(counters.studySecondsKept(), 20);
  EXPECT_EQ(counters.studySecondsOwed(), 30) << "the 30 s sent as a minute";
  // Ten seconds more make the first lecture's 30 s, sent as a minute too: 30 s more owed.
  ASSERT_TRUE(backlog.addStep(dao, histories, firstStep(9001), 10));
  ASSERT_TRUE(sync());
  counters.sample();
  EXPECT_EQ(counters.studyMinutesSent(), 2);
  EXPECT_EQ(counters.studySecondsKept(), 0);
  EXPECT_EQ(counters.studySecondsOwed(), 60);
  counters.sample();
  // 40 s plus the last 10 s gives 50 s. The same figure comes from 60 × 2 + 0 − 60 − 10 = 50.
  EXPECT_EQ(counters.studySecondsCredited(), 50) << "a second look counts nothing twice";
  EXPECT_EQ(counters.studyMinutesSent(), 2);
  EXPECT_EQ(counters.studySecondsCredited(), 60 * counters.studyMinutesSent() +
                                                 counters.studySecondsKept() -
                                                 counters.studySecondsOwed() - 10)
      << "what this run credited, less the 10 s the home held before it";
}

// Sizes are summed over each folder, subfolders included: 100 + 4000 + 20 = 4120 bytes for 9001.
// Adding 5000 bytes for 9002 gives 9120. The figure is checked straight after each post, with no
// sample call in between.
TEST_F(RoadCountersTest, LectureBytesAreTheFoldersOfFinishedLectures) {
  const std::string root = platform::Paths::documents() + "/7";
  // Folders under the download root are named by the lecture's cwId key, which the finish
  // notification carries.
  services->downloadManager()->setDownloadToPath(root);
  writeFile(root + "/110000_2014_9001/index.m3u8", std::string(100, 'm'));
  writeFile(root + "/110000_2014_9001/0.ts", std::string(4000, 't'));
  writeFile(root + "/110000_2014_9001/css/notes.css", std::string(20, 'c'));
  writeFile(root + "/110000_2014_9002/0.ts", std::string(5000, 't'));

  RoadCounters counters;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post(kCellFinish, platform::Value(), {{kCwIdKey, "110000_2014_9001"}});
  EXPECT_EQ(counters.lectureBytesDownloaded(), 4120u);
  center.post(kCellNetworkError, platform::Value(), {{kCwIdKey, "110000_2014_9002"}});
  EXPECT_EQ(counters.lectureBytesDownloaded(), 4120u) << "only finished lectures count";
  center.post(kCellFinish, platform::Value(), {{kCwIdKey, "110000_2014_9002"}});
  EXPECT_EQ(counters.lectureBytesDownloaded(), 9120u);
}

TEST_F(RoadCountersTest, MediaRequestsAreTheLocalServersAnswers) {
  ::setenv("CHENGHENG_MEDIA_PORT", "0", 1);
  GlobalModel::sharedModel()->setUserId(7);
  // With user 7 set, this file under documents/7 is served at /k/index.m3u8.
  writeFile(platform::Paths::documents() + "/7/k/index.m3u8", "#EXTM3U\n");
  RoadCounters counters;
  counters.sample();
  EXPECT_EQ(counters.mediaRequestsServed(), 0u) << "no media server made yet";

  services->setHttpServer(std::make_shared<LocalHttpServer>());
  services->httpServer()->start();
  ASSERT_TRUE(services->httpServer()->isRunning());
  httplib::Client client("127.0.0.1", services->httpServer()->httpServer()->listeningPort());
  auto found = client.Get("/k/index.m3u8");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  auto missing = client.Get("/k/none.ts");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // Both the 200 and the 404 count as served. The count may arrive later, so sampling repeats
  // under runUntil.
  ASSERT_TRUE(testsupport::runUntil([&] {
    counters.sample();
    return counters.mediaRequestsServed() == 2;
  }));
  services->httpServer()->stop();
  ::unsetenv("CHENGHENG_MEDIA_PORT");
}

}  // namespace
