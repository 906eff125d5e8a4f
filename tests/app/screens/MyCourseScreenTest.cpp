// The my-courses tab: the courses by year from the course API, the listened minutes with the
// study time not yet uploaded, the year band, refetching and the analytics screen view.

#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "dao/ModelDao.h"
#include "dao/StudyLogDao.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/UITestDriver.h"
#include "screens/common/ReclassCell.h"
#include "screens/common/ScreenNotifications.h"
#include "screens/courses/CourseDetailViewController.h"
#include "screens/courses/MyCourseViewController.h"
#include "support/MainLoop.h"
#include "widgets/MirelTabBarController.h"

namespace {

using platform::UITestDriver;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// One course of the year with the given class figures and lectures.
std::string courseJson(int year, int listened, int total, const std::vector<int>& lectures,
                       int classId = 301) {
  // Each lecture id becomes one lecture object with 10 total and 0 listened minutes, and commas go
  // only between objects. For example, lectures {1, 2} give two objects joined by one comma.
  std::string cws;
  for (int id : lectures) {
    if (!cws.empty()) cws += ",";
    cws += R"({"cwId": )" + std::to_string(id) + R"(, "cwName": "第)" + std::to_string(id) +
           R"(讲", "totalMinutes": 10, "listenedMinutes": 0})";
  }
  // The listened and total minutes sit on the class, not on its lectures, so the minutes a cell
  // shows start from these two figures. The class name is "课程" followed by the year, which is how
  // the tests below tell which year's list is on screen.
  return R"({"year": )" + std::to_string(year) + R"(, "reclasses": [{"reclassId": )" +
         std::to_string(classId) + R"(, "reclassName": "课程)" + std::to_string(year) +
         R"(", "type": "1", "cwTotalMinutes": )" + std::to_string(total) +
         R"(, "listenedMinutes": )" + std::to_string(listened) + R"(, "cws": [)" + cws + "]}]}";
}

// Wraps finished course objects into the answer body. An empty vector yields a courses array with
// nothing in it.
std::string answer(const std::vector<std::string>& courses) {
  std::string body = R"({"courses": [)";
  // Puts a comma before every course but the first. The const char* on the left still concatenates
  // because the std::string on the right supplies operator+.
  for (std::size_t i = 0; i < courses.size(); ++i) body += (i ? "," : "") + courses[i];
  return body + "]}";
}

class MyCourseScreenTest : public screentest::ScreenTest {
 protected:
  // The tests below expect the user id 1234 and the area code 110000 that this login leaves
  // behind. Both appear in the request parameter and in the stored-course queries.
  void SetUp() override {
    ScreenTest::SetUp();
    screentest::logInBeijingUser();
  }

  // Logs the courses screen in as the first tab of a main screen, as the login does.
  void showTab() {
    // The screen is created by its class name and then pushed inside a main screen. The returned
    // tab bar is kept for the tab and title checks.
    screen = MyCourseViewController::create(std::string("MyCourseViewController"));
    tabBar = pushMainScreen(screen);
  }
  // The answer must be set before the tab is shown, because showing the tab starts the first
  // fetch.
  void showAnswered(const std::string& body) {
    server.setAnswer("/api/getRetrainCourseDatas.html", 200, body);
    showTab();
    waitForFetches(1);
  }
  // Waits for two things: the request count reaching `count`, and the wait HUD being gone. The
  // hidden HUD means the screen has handled the answer, so assertions after this call see the
  // result of the fetch, not only that a request was sent.
  void waitForFetches(std::size_t count) {
    ASSERT_TRUE(runUntilWatching([&] {
      return server.requestsTo("/api/getRetrainCourseDatas.html").size() >= count &&
             !screentest::isWaitHUDShown(screen->progressHUD());
    }));
  }
  // The request count is taken before the notification is posted. The wait then looks for exactly
  // one more request than had already been sent.
  void refetch(const std::string& body) {
    server.setAnswer("/api/getRetrainCourseDatas.html", 200, body);
    const std::size_t before = server.requestsTo("/api/getRetrainCourseDatas.html").size();
    platform::NotificationCenter::defaultCenter().post(kRefreshCwTable);
    waitForFetches(before + 1);
  }
  // Writes one study log row of not yet uploaded seconds for user 1234. The default year and class
  // (2014, 301) match the defaults of courseJson, so the row belongs to that course's lecture.
  void addLocalSeconds(int cwId, int seconds, int year = 2014, int classId = 301) {
    StudyLogDao().insert({{"userid", 1234},
                          {"year", year},
                          {"reclassid", classId},
                          {"cwid", cwId},
                          {"createdTime", "2014-03-01 10:00:00"},
                          {"lastUpdateTime", "2014-03-01 10:05:00"},
                          {"listenedPos", seconds}});
  }
  // Returns the cell at the given row of section 0 of the course table. It is null when there is
  // no such cell or the cell is not a ReclassCell.
  std::shared_ptr<ReclassCell> row(int index) {
    return std::dynamic_pointer_cast<ReclassCell>(
        screen->leftTableView()->cellForRowAtIndexPath({0, index}));
  }

  // Null until showTab runs.
  std::shared_ptr<MyCourseViewController> screen;
  std::shared_ptr<MirelTabBarController> tabBar;
};

// The shown minutes are the server's listened minutes plus the whole minutes of each lecture's
// local seconds, floored per lecture, capped at the total. Traced: 119 s gives 1 minute, so
// 10+1=11. Two lectures of 59 s give 0+0, so 10, although their 118 s together would make one
// minute. 900 s is 15 minutes, and 30+15=45 is capped to 40. The cell state stays 0 there, since
// only the server's 40 of 40 gives state 1.
TEST_F(MyCourseScreenTest, ListenedMinutesAddWholeLocalMinutesPerLectureUpToTheTotal) {
  struct Case {
    const char* name;
    int listened, total;
    std::vector<int> localSeconds;  // per lecture of the course
    const char* shown;
    int state;
  };
  const std::vector<Case> cases{
      {"119 s add one minute", 10, 40, {119}, "11分钟", 0},
      {"59 s twice add nothing", 10, 40, {59, 59}, "10分钟", 0},
      {"capped at the total, unfinished by the server", 30, 40, {900}, "40分钟", 0},
      {"finished by the server's minutes", 40, 40, {}, "40分钟", 1},
  };
  // One year per case, each with its own course and lectures.
  std::vector<std::string> years;
  // Each case gets its own year (2014 - i) and class (300 + i). Its lectures are classId*10+1 and
  // +2, e.g. 3001 and 3002 for the first case, so one case's study log rows never match another
  // case's lectures.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int year = 2014 - static_cast<int>(i);
    const int classId = 300 + static_cast<int>(i);
    std::vector<int> lectures{classId * 10 + 1, classId * 10 + 2};
    // Local seconds go to the case's lectures in order; the last case writes none.
    for (std::size_t l = 0; l < cases[i].localSeconds.size(); ++l)
      addLocalSeconds(lectures[l], cases[i].localSeconds[l], year, classId);
    years.push_back(courseJson(year, cases[i].listened, cases[i].total, lectures, classId));
  }
  // All four years come in one answer. Button i is then expected to show year 2014 - i, the
  // answer's own order.
  showAnswered(answer(years));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // Choosing the year makes row 0 that year's only course.
    UITestDriver::tap(screen->yearButtons()[i]);
    auto cell = row(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lisMinsLabel()->text(), c.shown);
    EXPECT_EQ(cell->totalMinsLabel()->text(), std::to_string(c.total) + "分钟");
    EXPECT_EQ(cell->reclassNameLabel()->text(), "课程" + std::to_string(2014 - i));
    EXPECT_EQ(cell->state(), c.state);
  }
}

// Three years give three buttons 70 wide, placed side by side at x = 70*i. Their tag equals their
// index, and the band's content is 3*70 = 210 wide. The first year starts selected: it is the
// orange one, and the shared model's year index is 0.
TEST_F(MyCourseScreenTest, YearsBecomeButtonsAndTheFirstIsSelected) {
  showAnswered(answer(
      {courseJson(2014, 1, 2, {1}), courseJson(2013, 1, 2, {2}), courseJson(2012, 1, 2, {3})}));
  ASSERT_EQ(screen->yearButtons().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(screen->yearButtons()[i]->frame(), (platform::Rect{70.0 * i, 0, 70, 40}));
    EXPECT_EQ(screen->yearButtons()[i]->tag(), i);
  }
  EXPECT_EQ(screen->yearButtons()[1]->currentTitle(), "2013年");
  EXPECT_EQ(screen->topScrollView()->contentSize(), (platform::Size{210, 40}));
  EXPECT_EQ(screen->yearButtons()[0]->currentTitleColor(), platform::Color::rgb255(240, 142, 59));
  EXPECT_EQ(screen->yearButtons()[1]->currentTitleColor(), platform::Color::blackColor());
  EXPECT_EQ(GlobalModel::sharedModel()->currentYearIndex(), 0);
  // The fetch carries the logged-in user's id as a request parameter.
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html")[0].param("userId"), "1234");
  EXPECT_EQ(ModelDao().getAllCousre(platform::Value(1234), platform::Value("110000")).size(), 3u)
      << "the fetched courses are stored";
}

// A refetch with the same years keeps year index 1 in the shared model, its list and its orange
// button.
TEST_F(MyCourseScreenTest, ARefreshKeepsTheChosenYear) {
  const std::string body = answer({courseJson(2014, 1, 2, {1}), courseJson(2013, 1, 2, {2})});
  showAnswered(body);
  UITestDriver::tap(screen->yearButtons()[1]);
  EXPECT_EQ(row(0)->reclassNameLabel()->text(), "课程2013");
  refetch(body);
  EXPECT_EQ(GlobalModel::sharedModel()->currentYearIndex(), 1);
  EXPECT_EQ(row(0)->reclassNameLabel()->text(), "课程2013");
  EXPECT_EQ(screen->yearButtons()[1]->currentTitleColor(), platform::Color::rgb255(240, 142, 59));
}

// The chosen index 2 is out of range once only one year comes back, so the selection falls back to
// index 0.
TEST_F(MyCourseScreenTest, FewerYearsKeepTheSelectionInRange) {
  showAnswered(answer(
      {courseJson(2014, 1, 2, {1}), courseJson(2013, 1, 2, {2}), courseJson(2012, 1, 2, {3})}));
  UITestDriver::tap(screen->yearButtons()[2]);
  refetch(answer({courseJson(2014, 1, 2, {1})}));
  EXPECT_EQ(GlobalModel::sharedModel()->currentYearIndex(), 0);
  EXPECT_EQ(row(0)->reclassNameLabel()->text(), "课程2014");
}

// An empty list shows the notice image and text and hides the year band. courses() then holds an
// empty list rather than no value. A later non-empty answer must undo all of this.
TEST_F(MyCourseScreenTest, AnEmptyAnswerShowsTheNoticeAndALaterListBringsTheBandBack) {
  showAnswered(R"({"courses": []})");
  EXPECT_FALSE(screen->checkAreaIV()->isHidden());
  EXPECT_FALSE(screen->checkAreaLabel()->isHidden());
  EXPECT_EQ(screen->checkAreaLabel()->text(), "未选择课程,请用PC端登录进行选课");
  EXPECT_TRUE(screen->topView()->isHidden());
  EXPECT_TRUE(screen->courses().has_value() && screen->courses()->empty());

  refetch(answer({courseJson(2014, 1, 2, {1})}));
  EXPECT_FALSE(screen->leftTableView()->isHidden());
  EXPECT_FALSE(screen->topView()->isHidden()) << "the year band is back with its years";
  EXPECT_TRUE(screen->checkAreaLabel()->isHidden());
}

// Only the tapped year is empty. The notice shows and the table hides, while the first year still
// has a course.
TEST_F(MyCourseScreenTest, AYearWithoutCoursesShowsTheNotice) {
  showAnswered(answer({courseJson(2014, 1, 2, {1}), R"({"year": 2013, "reclasses": []})"}));
  UITestDriver::tap(screen->yearButtons()[1]);
  EXPECT_FALSE(screen->checkAreaLabel()->isHidden());
  EXPECT_TRUE(screen->leftTableView()->isHidden());
}

// The first appearance sends one appview hit named with the screen name. Returning from a pushed
// screen sends a second hit, and leaving the tab and coming back sends a third.
TEST_F(MyCourseScreenTest, EachAppearanceSendsOneScreenView) {
  showAnswered(answer({courseJson(2014, 1, 2, {1})}));
  auto hits = tracker->sent();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["&cd"].stringValue(), "zada_MyCourse");
  EXPECT_EQ(hits[0]["&t"].stringValue(), "appview");
  EXPECT_EQ(screen->screenName(), "zada_MyCourse");
  auto title = std::dynamic_pointer_cast<platform::Label>(tabBar->navigationItem().titleView());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "北京市会计继续教育");

  nav->pushViewController(platform::ViewController::create(), false);
  nav->popViewControllerAnimated(false);
  EXPECT_EQ(tracker->sent().size(), 2u) << "the main screen's return is another appearance";
  UITestDriver::tap(tabBar->tabBar()->buttons()[1]);
  UITestDriver::tap(tabBar->tabBar()->buttons()[0]);
  EXPECT_EQ(tracker->sent().size(), 3u) << "so is showing the tab again";
}

// The manual clock lets settle() decide when the notice goes away. Offline, no request is made at
// all, and the retry button takes the table's place.
TEST_F(MyCourseScreenTest, NoNetworkOrAFailedFetchOffersTheRetry) {
  platform::ScopedManualClock clock;
  screentest::reachability().setFlags(screentest::offlineFlags());
  showTab();
  EXPECT_FALSE(screen->btnRefresh()->isHidden());
  EXPECT_TRUE(screen->leftTableView()->isHidden());
  EXPECT_EQ(screentest::lastNotice(), "请检查网络");
  EXPECT_TRUE(server.requestsTo("/api/getRetrainCourseDatas.html").empty());
  UITestDriver::settle(3);  // the notice goes

  // Once online, the retry sends one request that fails with 500. The retry button stays, the HUD
  // is hidden, and only one progress HUD is on the view.
  screentest::reachability().setFlags(screentest::wifiFlags());
  server.failPath("/api/getRetrainCourseDatas.html", 500);
  UITestDriver::tap(screen->btnRefresh());
  waitForFetches(1);
  EXPECT_FALSE(screen->btnRefresh()->isHidden());
  EXPECT_FALSE(screentest::isWaitHUDShown(screen->progressHUD()));
  EXPECT_EQ(screentest::progressHUDsOn(screen->view()), 1);
}

// Each bad answer is sent once through each notification that refetches: 10 answers × 2 roads = 20
// fetches after the first. Every one must be treated as a failure that changes neither the stored
// courses nor the two courses in memory.
TEST_F(MyCourseScreenTest, AnAnswerWithoutCoursesIsAFailedFetchThatKeepsTheStoredTree) {
  platform::ScopedManualClock clock;
  const std::string good = answer({courseJson(2014, 1, 2, {1}), courseJson(2013, 1, 2, {2})});
  showAnswered(good);
  ASSERT_EQ(ModelDao().getAllCousre(platform::Value(1234), platform::Value("110000")).size(), 2u);
  // The first fetch after a login, a refetch and the one after the player closes all read the
  // answer the same way.
  const char* roads[] = {kRefreshCwTable, kUpdateListenedMins};
  // Lists of things that are not whole courses, too: stored, they would replace the tree with
  // courses that lead to no lecture. And a 304 to a request that asked for no such thing (a
  // broken proxy), which must not leave the wait HUD up with no outcome.
  const struct {
    int status;
    const char* body;
  } answers[] = {{200, "<html><body>Sign in to the network</body></html>"},
                 {200, R"({"code": 0})"},
                 {200, R"({"courses": null})"},
                 {200, ""},
                 {200, R"({"courses": [null]})"},
                 {200, R"({"courses": [1, "x"]})"},
                 {200, R"({"courses": [{}]})"},
                 {200, R"({"courses": [{"year": 2014, "reclasses": [{"cws": []}]}]})"},
                 {200, R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 1,
                                                                      "cws": [{}]}]}]})"},
                 {304, ""}};
  for (const auto& [status, body] : answers) {
    for (const char* road : roads) {
      // The trace names the status, the body and the notification, so a failing pass points to its
      // exact pair.
      SCOPED_TRACE(std::to_string(status) + " " + body + " on " + road);
      server.setAnswer("/api/getRetrainCourseDatas.html", status, body);
      const std::size_t before = server.requestsTo("/api/getRetrainCourseDatas.html").size();
      platform::NotificationCenter::defaultCenter().post(road);
      waitForFetches(before + 1);
      EXPECT_EQ(screentest::lastNotice(), "请检查网络") << "the learner is told it failed";
      EXPECT_TRUE(screen->checkAreaLabel()->isHidden()) << "not told to choose courses";
      EXPECT_FALSE(screen->btnRefresh()->isHidden());
      EXPECT_EQ(ModelDao().getAllCousre(platform::Value(1234), platform::Value("110000")).size(),
                2u)
          << "the stored tree stays for the offline login";
      ASSERT_TRUE(screen->courses().has_value());
      EXPECT_EQ(screen->courses()->size(), 2u);
      // Lets this pass's notice time out, so each pass starts without the previous pass's notice
      // on screen.
      UITestDriver::settle(3);  // the notice goes
    }
  }
  // The retry brings the list back once the server answers again.
  server.setAnswer("/api/getRetrainCourseDatas.html", 200, good);
  // With the good answer back, the retry shows the table again and hides the retry button.
  UITestDriver::tap(screen->btnRefresh());
  waitForFetches(std::size(answers) * std::size(roads) + 1);
  EXPECT_FALSE(screen->leftTableView()->isHidden());
  EXPECT_TRUE(screen->btnRefresh()->isHidden());
}

// After an online login, the listened-minutes notification starts a fetch at once; the HUD is
// already up when post() returns.
TEST_F(MyCourseScreenTest, ListenedMinutesChangesRefetchAfterAnOnlineLogin) {
  showAnswered(answer({courseJson(2014, 1, 2, {1})}));
  platform::NotificationCenter::defaultCenter().post(kUpdateListenedMins);
  EXPECT_TRUE(screentest::isWaitHUDShown(screen->progressHUD())) << "a new fetch began";
  waitForFetches(2);
}

// After an offline login, the listened-minutes notification starts nothing. The refresh
// notification still fetches.
TEST_F(MyCourseScreenTest, ListenedMinutesChangesAreIgnoredAfterAnOfflineLogin) {
  GlobalModel::sharedModel()->setLoginState(GlobalModel::kLoginOffline);
  showAnswered(answer({courseJson(2014, 1, 2, {1})}));
  platform::NotificationCenter::defaultCenter().post(kUpdateListenedMins);
  EXPECT_FALSE(screentest::isWaitHUDShown(screen->progressHUD()));
  platform::NotificationCenter::defaultCenter().post(kRefreshCwTable);
  EXPECT_TRUE(screentest::isWaitHUDShown(screen->progressHUD()));
  waitForFetches(2);
}

// Selecting the row pushes one course detail for the tapped class. That is 301, the default class
// of courseJson. The recorder sees that single push and nothing else.
TEST_F(MyCourseScreenTest, ARowOpensTheCourseDetail) {
  showAnswered(answer({courseJson(2014, 1, 2, {1})}));
  platform::UIRecorder recorder;
  UITestDriver::selectRow(screen->leftTableView(), {0, 0});
  auto detail = std::dynamic_pointer_cast<CourseDetailViewController>(nav->topViewController());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->currReclass()->reClassId(), 301);
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"push CourseDetailViewController"}));
}

// Back from the course detail, the row tapped is no longer highlighted.
TEST_F(MyCourseScreenTest, ARowTappedAndReturnedToIsNoLongerHighlighted) {
  showAnswered(answer({courseJson(2014, 1, 2, {1})}));
  auto table = screen->leftTableView();
  UITestDriver::selectRow(table, {0, 0});
  ASSERT_TRUE(std::dynamic_pointer_cast<CourseDetailViewController>(nav->topViewController()));
  nav->popViewControllerAnimated(false);
  // Gives the return one second to finish before the selection and highlight are checked.
  UITestDriver::settle(1.0);
  EXPECT_FALSE(table->indexPathForSelectedRow());
  auto cell = table->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->isSelected());
  EXPECT_FALSE(cell->isHighlighted());
}

// Besides the snapshot, two areas must hold drawing. The first is the first year's title at the
// top of the 40-high year band. The second is the course name, which starts 40 lower plus 15,
// inside the first row.
TEST_F(MyCourseScreenTest, SnapshotShowsTheYearsAndTheRows) {
  showAnswered(answer({courseJson(2014, 10, 40, {1}), courseJson(2013, 1, 2, {2})}));
  screentest::expectSnapshot(*window, "mycourses");
  EXPECT_TRUE(screentest::drawnIn(*window, {20, 64, 70, 40})) << "the first year's title";
  EXPECT_TRUE(screentest::drawnIn(*window, {23, 64 + 40 + 15, 200, 20})) << "the course name";
}

}  // namespace
