// The settings tab: the mobile-network reminder switch, feedback and version check gated on an
// online login, the FAQ, the store version alerts, and logout with its effect on the downloads.

#include <gtest/gtest.h>

#include "ScreenTestSupport.h"
#include "download/DownloadNotifications.h"
#include "download/DownloadUtil.h"
#include "model/GlobalModel.h"
#include "net/CheckVersion.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Switch.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/UITestDriver.h"
#include "screens/feedback/MessageController.h"
#include "screens/settings/AnswerViewController.h"
#include "screens/settings/CheckVersionAlertUI.h"
#include "screens/settings/SettingViewController.h"
#include "support/MainLoop.h"
#include "widgets/MirelTabBarController.h"

namespace {

using platform::UITestDriver;
using testsupport::runUntil;
using testsupport::runUntilWatching;

// Each test starts as user 1234, logged in online in Beijing, with a present but empty course list
// and WiFi as the model's network status. The bundle version is saved because the version test
// rewrites it.
class SettingsScreenTest : public screentest::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    screentest::logInBeijingUser();
    auto model = GlobalModel::sharedModel();
    model->setCourses(model::List<Course>{});
    model->setGlobalNetWorkStatus(std::string("ReachableViaWiFi"));
    previousVersion = platform::Bundle::main().version();
  }
  void TearDown() override {
    // The version test installs its own alert UI, and the bundle version goes back so later tests
    // see the real one.
    CheckVersion::setUI(nullptr);
    platform::Bundle::main().setInfo("CFBundleVersion", previousVersion);
    ScreenTest::TearDown();
  }

  // The settings screen as the shown tab of a main screen above a stand-in area screen.
  void showTab(int loginState = GlobalModel::kLoginOnline) {
    // The login state is set before the screen is pushed, so the screen sees it from its first
    // appearance.
    GlobalModel::sharedModel()->setLoginState(loginState);
    tabBar = pushMainScreen(settings);
  }
  std::shared_ptr<platform::TableViewCell> cell(int section) {
    // Each of the three sections holds a single row, at row 0.
    return settings->tableView()->cellForRowAtIndexPath({section, 0});
  }
  std::shared_ptr<platform::Switch> reminderSwitch() {
    return std::dynamic_pointer_cast<platform::Switch>(
        cell(0)->contentView()->viewWithTag(SettingViewController::kSwitchTag));
  }
  std::string reminder(int userId) {
    // The key is the user id plus "_3g", for example "1234_3g", so each user keeps a separate
    // value.
    return platform::UserDefaults::standard().stringForKey(std::to_string(userId) + "_3g");
  }

  std::shared_ptr<SettingViewController> settings =
      SettingViewController::create(std::string("SettingViewController"));
  std::shared_ptr<MirelTabBarController> tabBar;
  std::string previousVersion;
};

TEST_F(SettingsScreenTest, ThreeRowsAndTwoButtons) {
  showTab();
  EXPECT_EQ(settings->tableView()->numberOfSections(), 3);
  EXPECT_EQ(cell(0)->textLabel()->text(), "切换到3G网络下提醒我");
  EXPECT_EQ(cell(1)->textLabel()->text(), "留言与反馈");
  EXPECT_EQ(cell(2)->textLabel()->text(), "常见问题");
  EXPECT_EQ(cell(1)->accessoryType(), platform::TableViewCellAccessory::DisclosureIndicator);
  EXPECT_EQ(cell(0)->accessoryType(), platform::TableViewCellAccessory::None);
  EXPECT_EQ(settings->versionButton()->frame(), (platform::Rect{30, 190, 260, 45}));
  EXPECT_EQ(settings->versionButton()
                ->backgroundImageForState(platform::ControlState::Highlighted)
                ->name(),
            "jc－1.png");
  EXPECT_EQ(settings->tableView()->frame(), (platform::Rect{0, 20, 320, 404}));
  auto title = std::dynamic_pointer_cast<platform::Label>(tabBar->navigationItem().titleView());
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), "设置");
  screentest::expectSnapshot(*window, "settings");
  // The rectangle is in points and is read at two pixels per point. See drawnIn.
  EXPECT_TRUE(screentest::drawnIn(*window, {10, 64 + 20 + 5, 180, 40})) << "the reminder row";
}

TEST_F(SettingsScreenTest, TheSwitchStoresYesOrOnPerUser) {
  showTab();
  // The stored values are "YES" after turning the switch on and "ON" after turning it off. The
  // reload below shows that "ON" reads back as off.
  EXPECT_FALSE(reminderSwitch()->isOn()) << "never written: off";
  UITestDriver::tap(reminderSwitch());
  EXPECT_EQ(reminder(1234), "YES");
  UITestDriver::tap(reminderSwitch());
  EXPECT_EQ(reminder(1234), "ON");
  settings->tableView()->reloadData();
  EXPECT_FALSE(reminderSwitch()->isOn());
  // Reloading reuses the row's switch instead of adding another.
  EXPECT_EQ(countOf<platform::Switch>(settings->tableView()), 1) << "one switch, however often";

  // After the user id changes, the tap writes under "5678_3g", and 1234's value is left as it was.
  GlobalModel::sharedModel()->setUserId(5678);
  settings->tableView()->reloadData();
  UITestDriver::tap(reminderSwitch());
  EXPECT_EQ(reminder(5678), "YES");
  EXPECT_EQ(reminder(1234), "ON");
}

TEST_F(SettingsScreenTest, AnOfflineLoginGatesFeedbackAndTheVersionCheck) {
  showTab(GlobalModel::kLoginOffline);
  platform::UIRecorder recorder;
  // The feedback row raises the offline alert, which answer 0 dismisses. The version button then
  // raises the second alert.
  UITestDriver::selectRow(settings->tableView(), {1, 0});
  UITestDriver::answerAlert(0);
  UITestDriver::tap(settings->versionButton());
  ASSERT_EQ(recorder.alerts().size(), 2u);
  EXPECT_EQ(recorder.alerts()[0].tag, SettingViewController::kOfflineFeedbackAlertTag);
  EXPECT_EQ(recorder.alerts()[1].tag, SettingViewController::kOfflineVersionAlertTag);
  EXPECT_EQ(recorder.alerts()[1].message, "您目前处于离线登录状态，请在线登录");
  // Answer 0 of the version alert leaves the main screen on top, and answer 1 pops to root while
  // keeping the login offline. The server never receives a /lookup request.
  EXPECT_EQ(nav->topViewController(), tabBar) << "cancel stays";
  UITestDriver::answerAlert(1);
  EXPECT_EQ(nav->topViewController(), root);
  EXPECT_EQ(GlobalModel::sharedModel()->loginState(), GlobalModel::kLoginOffline);
  EXPECT_TRUE(server.requestsTo("/lookup").empty());
}

TEST_F(SettingsScreenTest, FeedbackNeedsAnOnlineLoginButTheFaqDoesNot) {
  showTab();
  UITestDriver::selectRow(settings->tableView(), {1, 0});
  EXPECT_TRUE(std::dynamic_pointer_cast<MessageController>(nav->topViewController()));
  nav->popViewControllerAnimated(false);

  // The FAQ row opens its screen even with an offline login and no reachability.
  GlobalModel::sharedModel()->setLoginState(GlobalModel::kLoginOffline);
  screentest::reachability().setFlags(screentest::offlineFlags());
  UITestDriver::selectRow(settings->tableView(), {2, 0});
  EXPECT_EQ(nav->topViewController(), settings->answerVC());
  ASSERT_TRUE(settings->answerVC());
}

TEST_F(SettingsScreenTest, VersionCheckAlertsThroughTheScreens) {
  // The store host and the id "42" make up the URL checked after "下载更新" is tapped.
  CheckVersion::setEndpoints(server.apiHost(), "apps.store.test", "42");
  CheckVersion::setUI(std::make_shared<CheckVersionAlertUI>());
  showTab();

  // Only the model's status string is changed, not the reachability flags, and that alone blocks
  // the request.
  GlobalModel::sharedModel()->setGlobalNetWorkStatus(std::string("NotReachable"));
  platform::UIRecorder recorder;
  UITestDriver::tap(settings->versionButton());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].message, "请您连接网络");
  UITestDriver::answerAlert(0);
  EXPECT_TRUE(server.requestsTo("/lookup").empty());

  GlobalModel::sharedModel()->setGlobalNetWorkStatus(std::string("ReachableViaWiFi"));
  // Compared number by number, 1.2.9 is older than 1.2.10, although as plain strings "9" sorts
  // after "1". The alert below expects the numeric result.
  platform::Bundle::main().setInfo("CFBundleVersion", "1.2.9");  // the store has 1.2.10
  recorder.clear();
  UITestDriver::tap(settings->versionButton());
  // The lookup answers asynchronously, so the main loop is run until the alert appears.
  ASSERT_TRUE(runUntil([&] { return !recorder.alerts().empty(); }));
  EXPECT_EQ(recorder.alerts()[0].title, "有新的版本");
  EXPECT_EQ(recorder.alerts()[0].message, "发现新版本(1.2.10),是否进行更新？");
  EXPECT_EQ(recorder.alerts()[0].buttons, (std::vector<std::string>{"以后再说", "下载更新"}));
  UITestDriver::answerAlert(1);
  EXPECT_EQ(platform::Application::sharedApplication().openedURLs(),
            (std::vector<std::string>{"https://apps.store.test/app/id42"}));

  // An equal version gives the "latest version" alert.
  platform::Bundle::main().setInfo("CFBundleVersion", "1.2.10");
  recorder.clear();
  UITestDriver::tap(settings->versionButton());
  ASSERT_TRUE(runUntil([&] { return !recorder.alerts().empty(); }));
  EXPECT_EQ(recorder.alerts()[0].title, "当前版本为最新版本");
}

TEST_F(SettingsScreenTest, LogoutClearsTheLoginAndReturnsToTheAreaScreen) {
  showTab();
  platform::UIRecorder recorder;
  UITestDriver::tap(settings->logoutButton());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].message, "是否退出登录?");
  // Answer 0 cancels, and answer 1 below confirms the logout.
  UITestDriver::answerAlert(0);
  EXPECT_EQ(GlobalModel::sharedModel()->userId(), 1234) << "cancel changes nothing";

  UITestDriver::tap(settings->logoutButton());
  UITestDriver::answerAlert(1);
  auto model = GlobalModel::sharedModel();
  EXPECT_EQ(model->userId(), 0);
  EXPECT_EQ(model->loginState(), GlobalModel::kLoggedOut);
  EXPECT_FALSE(model->areaName().has_value());
  EXPECT_FALSE(model->areaCode().has_value());
  EXPECT_FALSE(model->courses().has_value());
  EXPECT_EQ(nav->topViewController(), root);
  // No download was running, so logout never called updateIdleTimer.
  EXPECT_EQ(services->idleTimerUpdates, 0) << "nothing was queued: the downloads are untouched";
}

TEST_F(SettingsScreenTest, LogoutLeavesTheDownloadQueueIdleSoLaterDownloadsStart) {
  showTab();
  auto downloads = services->downloadManager();
  downloads->setDownloadToPath(platform::Paths::documents() + "/1234");
  // The server holds the first segment's answer, so the task is still mid-download when the logout
  // comes.
  server.holdAfter("/media/lecture1/0.ts", 100);
  auto lecture = std::make_shared<CourseWare>();
  lecture->setVideoUrl(server.mediaUrl("lecture1/index.m3u8"));
  lecture->setUrl(server.mediaUrl("lecture1/notes.html"));
  // The task key is built from the area, the year and the lecture id.
  const std::string key = DownloadUtil::getAbsoluteString("110000", "2014", "9001");
  downloads->addDownlodTask(lecture, key);
  // Waits until the request is really being held, which proves the download had started before the
  // logout.
  ASSERT_TRUE(runUntilWatching([&] { return server.isHolding("/media/lecture1/0.ts"); }));

  UITestDriver::tap(settings->logoutButton());
  UITestDriver::answerAlert(1);
  // Logout moves the running task into the pause dictionary under its key and leaves no current
  // lecture. It also updates the idle timer once.
  EXPECT_TRUE(downloads->isDownloading().empty());
  EXPECT_EQ(downloads->pauseDic().count(key), 1u);
  EXPECT_FALSE(downloads->currentCwId().has_value()) << "idle";
  EXPECT_EQ(services->idleTimerUpdates, 1);
  // Releasing the hold lets the interrupted transfer end before the next task is queued.
  server.releaseHolds();

  int started = 0;
  // Counts each kStartDown notification posted while this observer is registered.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kStartDown, [&](const platform::Notification&) { ++started; });
  auto next = std::make_shared<CourseWare>();
  next->setVideoUrl(server.mediaUrl("lecture2/index.m3u8"));
  next->setUrl(server.mediaUrl("lecture2/notes.html"));
  const std::string nextKey = DownloadUtil::getAbsoluteString("110000", "2014", "9002");
  // Because the queue was left idle, the new task starts at once: one start notification, with the
  // current id equal to nextKey.
  downloads->addDownlodTask(next, nextKey);
  EXPECT_EQ(started, 1) << "a lecture queued after logout starts at once";
  EXPECT_EQ(downloads->currentCwId(), nextKey);
}

}  // namespace
