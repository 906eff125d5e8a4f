// The application delegate: the launch order and root screen per bundle version, the network
// status and the mobile-data alert, the idle timer while lectures download, the background rule,
// and a fresh start that reaches "my courses" against the fake course server.

#include <gtest/gtest.h>

#include <cstdlib>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsLogger.h"
#include "dao/StudyLogDao.h"
#include "download/DownloadNotifications.h"
#include "download/DownloadUtil.h"
#include "httpengine/uiadditions/ApplicationHttpEngineHost.h"
#include "model/GlobalModel.h"
#include "net/NetworkEngine.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/ReachabilityNotifications.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/UITestDriver.h"
#include "screens/ScreenTestSupport.h"
#include "screens/common/ScreenNotifications.h"
#include "screens/courses/MyCourseViewController.h"
#include "screens/login/AreaViewController.h"
#include "screens/login/LoginViewController.h"
#include "screens/start/LaunchController.h"
#include "screens/studylog/StudyLogController.h"
#include "shell/AppDelegate.h"
#include "studytime/UploadGrace.h"
#include "support/MainLoop.h"
#include "widgets/MirelTabBarController.h"

namespace {

using platform::UITestDriver;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// Each test starts from the same global state: UI driver and model reset, the fake network on
// Wi-Fi, a started fake course server whose API host is passed to the application through the
// environment, and analytics in dry run. TearDown undoes what a launch changed globally: the
// installed request host, the analytics log level, the bundle version and the model.
class AppDelegateTest : public ::testing::Test {
 protected:
  // The server has to start before its apiHost is read into the environment variable. The bundle
  // version is saved because some tests rewrite CFBundleVersion and TearDown puts it back.
  void SetUp() override {
    UITestDriver::reset();
    screentest::resetGlobalModel();
    screentest::reachability().setFlags(screentest::wifiFlags());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its server.
    ASSERT_TRUE(server.start());
    ::setenv("CHENGHENG_API_HOST", server.apiHost().c_str(), 1);
    Analytics::sharedInstance()->setDryRun(true);
    previousVersion = platform::Bundle::main().version();
  }
  void TearDown() override {
    // Tests that never launch leave delegate empty, hence the two checks. Downloads are paused
    // before the holds are released, so no lecture transfer goes on against the server once the
    // test ends.
    if (delegate && delegate->downloadManager()) delegate->downloadManager()->pauseAllDownload();
    // Lets go of any request a test held with holdAfter.
    server.releaseHolds();
    UITestDriver::reset();
    delegate.reset();
    // Clearing the installed host keeps the first assertion of
    // LaunchGivesRequestsTheApplicationsBackgroundTasks true for whichever test runs next.
    HttpEngineHost::install(nullptr);
    // The launch turned the analytics log up and opened its store in this test's home.
    Analytics::sharedInstance()->reset();
    // A launch raises the logger's level (to 4 unless the environment says otherwise), so it is
    // set back to 1 here.
    Analytics::sharedInstance()->logger()->setLogLevel(1);
    platform::Bundle::main().setInfo("CFBundleVersion", previousVersion);
    screentest::resetGlobalModel();
    screentest::reachability().setFlags(screentest::wifiFlags());
  }

  // Launches a new delegate, as a new start of the process would.
  void launch() {
    UITestDriver::reset();
    delegate = AppDelegate::create();
    ASSERT_TRUE(platform::Application::sharedApplication().launch(delegate));
  }
  // Launches past the guide, at the area screen.
  void launchAtAreaScreen() {
    // The keys are per bundle version, for example "everLaunched_1.0". everLaunched true with
    // fistLaunched false is the state left once the guide's start button has been tapped, so the
    // launch goes straight to the area screen.
    auto& defaults = platform::UserDefaults::standard();
    const std::string version = platform::Bundle::main().version();
    defaults.set("everLaunched_" + version, true);
    defaults.set("fistLaunched_" + version, false);
    launch();
  }
  // Makes user 1234 logged in online. The reminder is stored under the user id plus "_3g". A null
  // reminder leaves any earlier value in place, which is why
  // NoMobileDataAlertUnlessOnlineWithTheReminderOn removes the key itself.
  void loggedInOnline(const char* reminder) {
    auto model = GlobalModel::sharedModel();
    model->setUserId(1234);
    model->setLoginState(GlobalModel::kLoginOnline);
    if (reminder) platform::UserDefaults::standard().set("1234_3g", std::string(reminder));
  }
  // Moves the fake network to `flags` and waits until the delegate has heard of it.
  void networkBecomes(std::uint32_t flags, const char* status) {
    // The delegate learns of the change through a notification. So the wait is on the model's
    // status string rather than on the flags, and it fails the test if the status never arrives.
    screentest::reachability().setFlags(flags);
    ASSERT_TRUE(runUntil([&] {
      return GlobalModel::sharedModel()->GlobalNetWorkStatus() ==
             std::optional<std::string>(status);
    }));
  }
  bool idleTimerDisabled() {
    return platform::Application::sharedApplication().isIdleTimerDisabled();
  }
  // Builds a lecture whose playlist and notes are served by the fake server under the fixture's
  // directory; addDownlodTask takes it with an id.
  std::shared_ptr<CourseWare> lecture(const std::string& fixture) {
    auto cw = std::make_shared<CourseWare>();
    cw->setVideoUrl(server.mediaUrl(fixture + "/index.m3u8"));
    cw->setUrl(server.mediaUrl(fixture + "/notes.html"));
    return cw;
  }

  // Members are built in declaration order and destroyed in reverse, so the delegate goes before
  // the server and the server before the home.
  testsupport::TempHome home;
  fakeserver::FakeCourseServer server;
  std::shared_ptr<AppDelegate> delegate;
  std::string previousVersion;
};

// Every shared object exists after launch except the HTTP server, which waits for the first
// offline play, and the view controller. The delegate also serves as
// ApplicationServices::shared(), and the tracker dispatches every 20 seconds.
TEST_F(AppDelegateTest, LaunchMakesTheSharedObjectsAndTheAnalyticsTracker) {
  launchAtAreaScreen();
  EXPECT_TRUE(delegate->netWork());
  EXPECT_TRUE(delegate->baseDao());
  EXPECT_TRUE(delegate->downloadManager());
  EXPECT_TRUE(delegate->dbService());
  EXPECT_TRUE(delegate->downloadDao());
  EXPECT_FALSE(delegate->httpServer()) << "made by the first offline play";
  EXPECT_FALSE(delegate->viewController());
  EXPECT_TRUE(delegate->internetReach());
  EXPECT_EQ(ApplicationServices::shared(), delegate);
  auto tracker = Analytics::sharedInstance()->defaultTracker();
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->name(), AppDelegate::kTrackingId);
  EXPECT_TRUE(Analytics::sharedInstance()->trackUncaughtExceptions());
  EXPECT_EQ(Analytics::sharedInstance()->dispatchInterval(), 20.0);
  EXPECT_TRUE(delegate->window()->isKeyWindow());
}

TEST_F(AppDelegateTest, LaunchGivesRequestsTheApplicationsBackgroundTasks) {
  ASSERT_EQ(HttpEngineHost::installed(), nullptr);
  launchAtAreaScreen();
  // The launch installs the application-backed request host; before the launch none is installed.
  EXPECT_TRUE(std::dynamic_pointer_cast<ApplicationHttpEngineHost>(HttpEngineHost::installed()));
}

TEST_F(AppDelegateTest, TheAnalyticsLogLevelIsTheApplicationsUnlessTheEnvironmentSetsOne) {
  // Going by these cases, only "0" to "4" are taken as given. Unset, empty, "5", "22" and "-1" all
  // fall back to 4.
  const std::pair<const char*, unsigned> cases[] = {
      {nullptr, 4}, {"2", 2}, {"0", 0}, {"4", 4}, {"5", 4}, {"22", 4}, {"", 4}, {"-1", 4},
  };
  for (const auto& [value, level] : cases) {
    if (value) {
      ::setenv(AppDelegate::kAnalyticsLogLevelVariable, value, 1);
    } else {
      ::unsetenv(AppDelegate::kAnalyticsLogLevelVariable);
    }
    // The value in the message tells which case failed.
    EXPECT_EQ(AppDelegate::analyticsLogLevel(), level) << (value ? value : "(unset)");
  }
  ::setenv(AppDelegate::kAnalyticsLogLevelVariable, "2", 1);
  // The variable has to be set before the launch and is removed after it, so the logger reports 2
  // while later readings see the default again.
  launchAtAreaScreen();
  ::unsetenv(AppDelegate::kAnalyticsLogLevelVariable);
  EXPECT_EQ(Analytics::sharedInstance()->logger()->logLevel(), 2u);
}

TEST_F(AppDelegateTest, EachBundleVersionShowsTheGuideUntilItIsFinished) {
  platform::Bundle::main().setInfo("CFBundleVersion", "1.0");
  // A first launch of version 1.0 writes both keys as true and shows the guide.
  launch();
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_TRUE(defaults.boolForKey("everLaunched_1.0"));
  EXPECT_TRUE(defaults.boolForKey("fistLaunched_1.0"));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<LaunchController>(delegate->window()->rootViewController()));

  // fistLaunched_1.0 is still true because the start button was never tapped, so the guide comes
  // back.
  launch();  // left before the start button: the guide again
  auto guide =
      std::dynamic_pointer_cast<LaunchController>(delegate->window()->rootViewController());
  ASSERT_TRUE(guide);
  // The start button is tapped only after scrolling the guide to its last page.
  UITestDriver::scrollTo(guide->launchScroll(), {1920, 0});
  UITestDriver::tap(guide->beginButton());

  // Once the guide is finished, version 1.0 opens on a navigation controller with the area screen
  // on top.
  launch();
  auto nav = std::dynamic_pointer_cast<platform::NavigationController>(
      delegate->window()->rootViewController());
  ASSERT_TRUE(nav);
  EXPECT_TRUE(std::dynamic_pointer_cast<AreaViewController>(nav->topViewController()));

  // Version 1.1 has no keys of its own yet, so the earlier keys for 1.0 do not count.
  platform::Bundle::main().setInfo("CFBundleVersion", "1.1");
  launch();
  EXPECT_TRUE(std::dynamic_pointer_cast<LaunchController>(delegate->window()->rootViewController()))
      << "a new version shows the guide once more";
  EXPECT_TRUE(defaults.boolForKey("everLaunched_1.1"));
}

TEST_F(AppDelegateTest, OneMobileDataAlertAtATime) {
  launchAtAreaScreen();
  loggedInOnline("YES");
  // The recorder is made before the change, so it records the alert the change raises.
  platform::UIRecorder recorder;
  networkBecomes(screentest::mobileFlags(), "ReachableViaWWAN");
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_FALSE(recorder.alerts()[0].title.size()) << "no title";
  EXPECT_EQ(recorder.alerts()[0].message, AppDelegate::kMobileNetworkMessage);
  EXPECT_EQ(recorder.alerts()[0].buttons, (std::vector<std::string>{"继续使用"}));

  // Another change on the mobile network while the alert is open.
  networkBecomes(screentest::mobileFlags() | platform::kReachabilityFlagsTransientConnection,
                 "ReachableViaWWAN");
  // The transient flag keeps the status at ReachableViaWWAN, so networkBecomes returns at once.
  // This extra notice makes sure the delegate handles a change while the alert is still open, and
  // the count stays at one.
  platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
  EXPECT_EQ(recorder.alerts().size(), 1u);

  // Answering the alert's only button lets the next notice on the mobile network raise a new
  // alert.
  UITestDriver::answerAlert(0);
  platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification);
  EXPECT_EQ(recorder.alerts().size(), 2u) << "after 继续使用 the next change warns again";
}

TEST_F(AppDelegateTest, NoMobileDataAlertUnlessOnlineWithTheReminderOn) {
  struct Case {
    const char* name;
    int loginState;
    const char* reminder;
  };
  // Only an online login with the reminder "YES" warns. The value "ON" does not count as on, and
  // neither does a missing key.
  const Case cases[] = {
      {"offline login", GlobalModel::kLoginOffline, "YES"},
      {"logged out", GlobalModel::kLoggedOut, "YES"},
      {"reminder turned off", GlobalModel::kLoginOnline, "ON"},
      {"reminder never written", GlobalModel::kLoginOnline, nullptr},
  };
  launchAtAreaScreen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed on every pass, because a null reminder in loggedInOnline would otherwise keep the
    // previous case's value.
    platform::UserDefaults::standard().remove("1234_3g");
    loggedInOnline(c.reminder);
    // Overrides the online state that loggedInOnline just set.
    GlobalModel::sharedModel()->setLoginState(c.loginState);
    // The network goes offline first so that the move to mobile is a real change. The recorder
    // comes after it, so only the move to mobile is judged.
    networkBecomes(screentest::offlineFlags(), "NotReachable");
    platform::UIRecorder recorder;
    networkBecomes(screentest::mobileFlags(), "ReachableViaWWAN");
    EXPECT_TRUE(recorder.alerts().empty());
  }
  // Waits until the delegate has heard the return to Wi-Fi before the test ends.
  networkBecomes(screentest::wifiFlags(), "ReachableViaWiFi");
}

TEST_F(AppDelegateTest, AnyWatchersNoticeIsAnsweredWithTheInternetStatus) {
  launchAtAreaScreen();
  // The notice carries a second watcher for a host name, not the delegate's internet watcher. The
  // model still ends up with the internet status, Wi-Fi.
  auto other = Reachability::reachabilityWithHostname("api.chengheng.example");
  platform::NotificationCenter::defaultCenter().post(kReachabilityChangedNotification,
                                                     platform::Value::object(other));
  EXPECT_EQ(GlobalModel::sharedModel()->GlobalNetWorkStatus(), "ReachableViaWiFi");
}

TEST_F(AppDelegateTest, TenMinutesInTheBackgroundAskTheCourseScreensToReload) {
  // Made before the launch, so the delegate measures time in the background on this clock.
  platform::ScopedManualClock clock;
  launchAtAreaScreen();
  int reloads = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kRefreshCwTable, [&](const platform::Notification&) { ++reloads; });
  auto& app = platform::Application::sharedApplication();
  app.enterBackground();
  // 599.9 seconds is just under the limit: no reload is posted and the flag stays clear.
  clock->advanceSeconds(599.9);
  app.enterForeground();
  EXPECT_EQ(reloads, 0);
  EXPECT_FALSE(delegate->refreshViewFlag());

  app.enterBackground();
  // At exactly 600 seconds one kRefreshCwTable notice is posted, so the limit counts as reached at
  // 600.
  clock->advanceSeconds(600.0);
  app.enterForeground();
  EXPECT_EQ(reloads, 1);
  EXPECT_FALSE(delegate->refreshViewFlag()) << "cleared once posted";
}

TEST_F(AppDelegateTest, TheScreenStaysAwakeExactlyWhileALectureDownloads) {
  launchAtAreaScreen();
  auto downloads = delegate->downloadManager();
  // Downloads go to a folder for user 1234 under documents. Each id is built from three parts by
  // getAbsoluteString and compared with currentCwId.
  downloads->setDownloadToPath(platform::Paths::documents() + "/1234");
  const std::string first = DownloadUtil::getAbsoluteString("110000", "2014", "9001");
  const std::string second = DownloadUtil::getAbsoluteString("110000", "2014", "9002");

  // Two lectures; the first finishes, then the second.
  downloads->addDownlodTask(lecture("lecture1"), first);
  downloads->addDownlodTask(lecture("lecture2"), second);
  ASSERT_TRUE(runUntil([&] { return idleTimerDisabled(); }));
  // The second lecture becoming current means the first has finished, yet the screen must stay
  // awake.
  ASSERT_TRUE(runUntil([&] { return downloads->currentCwId() == second; }));
  EXPECT_TRUE(idleTimerDisabled()) << "one finished, one still downloading";
  // Only once the queue is empty may the idle timer come back.
  ASSERT_TRUE(runUntil([&] { return !downloads->currentCwId(); }));
  ASSERT_TRUE(runUntil([&] { return !idleTimerDisabled(); }));

  // Losing the network empties the queue.
  server.holdAfter("/media/lecture1/1.ts", 10);
  downloads->addDownlodTask(lecture("lecture1"),
                            DownloadUtil::getAbsoluteString("110000", "2014", "9003"));
  ASSERT_TRUE(runUntilWatching(
      [&] { return idleTimerDisabled() && server.isHolding("/media/lecture1/1.ts"); }));
  // Going offline must both empty the queue (no current id) and give the idle timer back.
  screentest::reachability().setFlags(screentest::offlineFlags());
  ASSERT_TRUE(runUntil([&] { return !idleTimerDisabled(); }));
  EXPECT_FALSE(downloads->currentCwId());
  // Wi-Fi comes back and the hold is released so the pause case starts with a free server.
  screentest::reachability().setFlags(screentest::wifiFlags());
  server.releaseHolds();

  // Pausing the only lecture.
  server.holdAfter("/media/lecture2/1.ts", 10);
  const std::string paused = DownloadUtil::getAbsoluteString("110000", "2014", "9004");
  downloads->addDownlodTask(lecture("lecture2"), paused);
  ASSERT_TRUE(runUntilWatching(
      [&] { return idleTimerDisabled() && server.isHolding("/media/lecture2/1.ts"); }));
  // Pausing the only running lecture has the same effect as finishing it.
  downloads->pauseDownload(paused);
  ASSERT_TRUE(runUntil([&] { return !idleTimerDisabled(); }));
}

// A batch an earlier run left in doubt, which the launch could not decide (its tree's fetch
// failed), goes again once a tree fetched the grace time after the launch shows it was not
// credited, however late in the run the learner first syncs: the grace counts from the launch,
// not from the first sync.
TEST_F(AppDelegateTest, ABatchInDoubtFromAnEarlierRunGoesAgainOnceTheGraceAfterLaunchHasPassed) {
  // The manual clock is made before the launch so the grace and the marks are measured on it.
  platform::ScopedManualClock clock;
  // One course: year 2014, reclass 301, one lecture 9001 with nothing credited.
  server.setCourseList(R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
    "cwNum": 1, "cwTotalMinutes": 45, "listenedMinutes": 0, "cws": [{"cwId": 9001,
    "totalMinutes": 45, "listenedMinutes": 0}]}]}]})");
  {
    // The earlier run marked 120 s an hour ago; the server never took them.
    StudyLogDao studyLog;
    ASSERT_TRUE(studyLog.insert({{"userid", 1234},
                                 {"year", "2014"},
                                 {"reclassid", 301},
                                 {"cwid", 9001},
                                 {"createdTime", "2014-03-01 10:00:00"},
                                 {"lastUpdateTime", "2014-03-01 10:02:00"},
                                 {"listenedPos", "120"}}));
    const auto rows = studyLog.getByUserId(platform::Value(1234));
    ASSERT_EQ(rows.count("2014"), 1u);
    // storedTime puts now into the form marks are kept in; 3600 less is an hour earlier.
    const std::int64_t anHourAgo = UploadGrace::storedTime(UploadGrace::now()) - 3600;
    ASSERT_TRUE(studyLog.mark(*platform::find(rows.at("2014").front(), "id"), platform::Value(0),
                              platform::Value(anHourAgo)));
  }
  // The launch's first course tree fetch is answered 500, so the launch cannot tell whether the
  // batch was credited.
  server.answerNext("/api/getRetrainCourseDatas.html", 500, "failure");
  launchAtAreaScreen();
  ASSERT_TRUE(runUntilWatching(
      [&] { return server.requestsTo("/api/getRetrainCourseDatas.html").size() == 1; }));
  // The clock moves the full grace only after the launch's failed fetch has been seen, so the
  // grace runs from the launch.
  clock->advanceSeconds(UploadGrace::kGraceSeconds);

  // The launch's look ends with its failed fetch; until then a sync is refused as running.
  std::optional<std::int64_t> failure;
  bool succeeded = false;
  bool started = false;
  // Up to 1000 attempts. An attempt counts as started when the in-progress error has not set its
  // flag by the time syncStudyLog returns. Each attempt gets its own shared flag, so a late answer
  // to an earlier attempt cannot mark the current one.
  for (int attempt = 0; attempt < 1000 && !started; ++attempt) {
    auto running = std::make_shared<bool>(false);
    delegate->netWork()->syncStudyLog(
        "1234", [&](const std::optional<std::string>&) { succeeded = true; },
        [&failure, running](const platform::Error& e) {
          if (e.domain() == NetworkEngine::kErrorDomain &&
              e.code() == NetworkEngine::kUploadInProgress) {
            *running = true;
          } else {
            failure = e.code();
          }
        });
    started = !*running;
    // Runs the main loop briefly so the launch's own look can end before the next attempt.
    if (!started) runUntil([] { return false; }, 0.01);
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(runUntil([&] { return succeeded || failure.has_value(); }));
  EXPECT_TRUE(succeeded) << "failed with " << failure.value_or(0);
  // The batch went up once, was credited as 2 minutes, and no rows stay marked.
  EXPECT_EQ(server.requestsTo("/api/acceptRetrainStudyLog.html").size(), 1u);
  EXPECT_EQ(server.creditedMinutes(1234, 9001), 2);
  EXPECT_TRUE(StudyLogDao().getMarkedByUserId(platform::Value(1234)).empty());
}

// A learner's habit: open the application, sync at once, leave. The first sync's upload is
// answered 503 before the server's commit; each later launch comes minutes or hours after the
// last, as in life, and no run lasts the grace time. The batch in doubt goes again at the first
// sync after its grace, counted from when its connection ended, and meanwhile the learner is
// told it waits to be sent again, not that the server has it.
class StudyHabitTest : public AppDelegateTest {
 protected:
  // The study log upload path, which the tests answer 503 and count requests to.
  static constexpr const char* kUpload = "/api/acceptRetrainStudyLog.html";

  void SetUp() override {
    AppDelegateTest::SetUp();
    // The same single course and lecture as the test above, so hear's rows belong to it.
    server.setCourseList(R"({"courses": [{"year": 2014, "reclasses": [{"reclassId": 301,
      "cwNum": 1, "cwTotalMinutes": 45, "listenedMinutes": 0, "cws": [{"cwId": 9001,
      "totalMinutes": 45, "listenedMinutes": 0}]}]}]})");
  }
  // The batch is in doubt while any row for user 1234 is still marked.
  static bool inDoubt() { return !StudyLogDao().getMarkedByUserId(platform::Value(1234)).empty(); }
  static std::string alertMessage() {
    auto alert = platform::AlertView::topAlert();
    // Empty when no alert is up or the alert has no message, so a quiet sync reads as "".
    return alert ? alert->message().value_or("") : "";
  }
  // Adds an unsent study log row for lecture 9001. With 120 seconds the message reports 2 minutes.
  void hear(int seconds) {
    ASSERT_TRUE(StudyLogDao().insert({{"userid", 1234},
                                      {"year", "2014"},
                                      {"reclassid", 301},
                                      {"cwid", 9001},
                                      {"createdTime", "2014-03-01 10:00:00"},
                                      {"lastUpdateTime", "2014-03-01 10:02:00"},
                                      {"listenedPos", std::to_string(seconds)}}));
  }
  // Opens the application, logs in, syncs on the study records tab at once and answers what the
  // sync said.
  std::string openAndSync() {
    // Each step returns a short reason as soon as it fails. The tests then compare that reason
    // with the expected message and show which step stopped.
    launchAtAreaScreen();
    auto nav = std::dynamic_pointer_cast<platform::NavigationController>(
        delegate->window()->rootViewController());
    if (!nav) return "no navigation";
    auto area = std::dynamic_pointer_cast<AreaViewController>(nav->topViewController());
    // The areas load from the server. Layout has to happen before headerView(0) exists to be
    // tapped.
    if (!area || !runUntil([&] { return !area->areas().empty(); })) return "no area screen";
    area->tableView()->layoutIfNeeded();
    UITestDriver::tap(area->headerView(0));
    auto login = std::dynamic_pointer_cast<LoginViewController>(nav->topViewController());
    if (!login) return "no login screen";
    UITestDriver::typeText(login->userNameTF(), "zhang");
    UITestDriver::typeText(login->passWordTF(), "secret");
    UITestDriver::tap(login->btnLoginOnLine());
    // A successful login pushes the tab bar controller onto the navigation stack.
    if (!runUntil([&] { return login->tabBarController() == nav->topViewController(); }))
      return "no main screen";
    // The first tab shows the learner's courses; then the study records tab.
    if (!runUntil([] {
          const auto& courses = GlobalModel::sharedModel()->courses();
          return courses && !courses->empty();
        }))
      return "no courses";
    // Index 2 has to be the study records screen; the cast below checks it.
    login->tabBarController()->setSelectedIndex(2);
    auto records = std::dynamic_pointer_cast<StudyLogController>(
        login->tabBarController()->selectedViewController());
    if (!records) return "no study records";
    // Moves the shared clock too, so time inside each run counts towards the grace.
    clock->advanceSeconds(5);  // the learner finds the button
    UITestDriver::tap(records->syncButton());
    if (alertMessage() != "是否同步学习记录") return "no question";
    // Answers the confirmation question with button 1 to start the sync.
    UITestDriver::answerAlert(1);
    // The sync is over when its wait HUD hides; the alert left up then is what the learner was
    // told.
    if (!runUntil([&] { return !screentest::isWaitHUDShown(records->progressHUD()); }))
      return "the sync never ended";
    const std::string told = alertMessage();
    // Dismissed so that the next run does not read this alert.
    if (!told.empty()) UITestDriver::answerAlert(0);
    return told;
  }
  // The application ends, and the clock moves on until the next start.
  void leaveFor(double seconds) {
    // Takes down what a launch built, as TearDown does, but keeps the database and the server, so
    // the next openAndSync starts on the same records.
    UITestDriver::reset();
    delegate.reset();
    HttpEngineHost::install(nullptr);
    screentest::resetGlobalModel();
    clock->advanceSeconds(seconds);
  }

  // Built with the fixture before SetUp, so every launch in these tests runs on it.
  platform::ScopedManualClock clock;
};

TEST_F(StudyHabitTest, ABatchInDoubtIsCreditedAtTheFirstSyncAfterItsGraceAcrossShortRuns) {
  hear(120);
  // Only the first upload gets 503; the server does not commit it, so nothing is credited.
  server.answerNext(kUpload, 503, "<html>Service Unavailable</html>");
  EXPECT_EQ(openAndSync(), "2分钟学习记录等待重新发送，请几分钟后再同步");
  EXPECT_TRUE(inDoubt());
  EXPECT_EQ(server.creditedMinutes(1234, 9001), 0);

  // The two later runs come 20 minutes and then three hours apart. Between them exactly one more
  // upload goes out, which makes two in all.
  leaveFor(20 * 60);
  EXPECT_EQ(openAndSync(), "同步成功");
  leaveFor(3 * 3600);
  EXPECT_EQ(openAndSync(), "同步成功");

  EXPECT_EQ(server.creditedMinutes(1234, 9001), 2);
  EXPECT_EQ(server.requestsTo(kUpload).size(), 2u) << "the refused upload, then the one credited";
  EXPECT_FALSE(inDoubt());
}

// Too soon after the 503 (a learner who syncs again within the grace, in a new run) the batch
// waits, and says so.
TEST_F(StudyHabitTest, WithinTheGraceTheBatchWaitsAndSaysSo) {
  hear(120);
  server.answerNext(kUpload, 503, "<html>Service Unavailable</html>");
  EXPECT_EQ(openAndSync(), "2分钟学习记录等待重新发送，请几分钟后再同步");
  // 30 seconds later is still within the grace: the same waiting message, and no new upload.
  leaveFor(30);
  EXPECT_EQ(openAndSync(), "2分钟学习记录等待重新发送，请几分钟后再同步");
  EXPECT_EQ(server.requestsTo(kUpload).size(), 1u);
  // Once a full grace has passed since the previous run, the waiting batch goes out and 2 minutes
  // are credited.
  leaveFor(UploadGrace::kGraceSeconds);
  EXPECT_EQ(openAndSync(), "同步成功");
  EXPECT_EQ(server.creditedMinutes(1234, 9001), 2);
}

TEST_F(AppDelegateTest, AFreshStartReachesMyCourses) {
  // Nothing is preset, so the fresh launch shows the guide.
  launch();
  auto guide =
      std::dynamic_pointer_cast<LaunchController>(delegate->window()->rootViewController());
  ASSERT_TRUE(guide);
  // The window is compared with the stored "guide" snapshot.
  screentest::expectSnapshot(*delegate->window(), "guide");
  EXPECT_TRUE(screentest::drawnIn(*delegate->window(), {50, 45, 100, 40})) << "the first title";
  UITestDriver::scrollTo(guide->launchScroll(), {1920, 0});
  UITestDriver::tap(guide->beginButton());

  auto nav =
      std::dynamic_pointer_cast<platform::NavigationController>(guide->presentedViewController());
  ASSERT_TRUE(nav);
  auto area = std::dynamic_pointer_cast<AreaViewController>(nav->topViewController());
  ASSERT_TRUE(area);
  // The fake server lists three areas; the first header is tapped once they are laid out.
  ASSERT_TRUE(runUntil([&] { return area->areas().size() == 3; }));
  area->tableView()->layoutIfNeeded();
  UITestDriver::tap(area->headerView(0));  // 北京市 has no sub-areas: its login opens

  auto login = std::dynamic_pointer_cast<LoginViewController>(nav->topViewController());
  ASSERT_TRUE(login);
  UITestDriver::typeText(login->userNameTF(), "zhang");
  UITestDriver::typeText(login->passWordTF(), "secret");
  UITestDriver::tap(login->btnLoginOnLine());
  // A successful login pushes the tab bar controller onto the navigation stack.
  ASSERT_TRUE(runUntil([&] {
    return std::dynamic_pointer_cast<MirelTabBarController>(nav->topViewController()) != nullptr;
  }));
  auto tabBar = std::dynamic_pointer_cast<MirelTabBarController>(nav->topViewController());
  auto courses =
      std::dynamic_pointer_cast<MyCourseViewController>(tabBar->selectedViewController());
  ASSERT_TRUE(courses);
  // The courses screen has to load its view and receive a non-empty list before its left table has
  // rows.
  ASSERT_TRUE(runUntil([&] {
    return courses->isViewLoaded() && courses->courses() && !courses->courses()->empty();
  }));
  ASSERT_GT(courses->leftTableView()->numberOfRowsInSection(0), 0);
  auto row = courses->leftTableView()->cellForRowAtIndexPath({0, 0});
  ASSERT_TRUE(row);
  EXPECT_TRUE(courses->leftTableView()->isVisibleOnScreen());
  EXPECT_EQ(GlobalModel::sharedModel()->userId(), 1234);
  // The login asked for the user id exactly once.
  EXPECT_EQ(server.requestsTo("/api/getRetrainUserId.html").size(), 1u);
}

}  // namespace
