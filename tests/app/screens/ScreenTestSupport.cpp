/*
 * Runs the shared fixture and helpers of the screen tests. SetUp clears the UI driver, the notices
 * and the global login model, sets the fake reachability to WiFi, and starts the fake course
 * server. It then installs a TestServices delegate whose API client points at that server, routes
 * analytics to the recording tracker and creates the window. TearDown stops downloads and held
 * answers first, then undoes the rest, because the model, the analytics instance and the
 * reachability fake outlive each test. show and pushMainScreen put screens on the window, and the
 * free helpers read notices, HUDs and rendered pixels.
 */
#include "ScreenTestSupport.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "alerts/NoticeAlertView.h"
#include "analytics/Analytics.h"
#include "model/GlobalModel.h"
#include "netstatus/ReachabilityNetworkStatus.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/UITestDriver.h"
#include "screens/common/ScreenHUD.h"
#include "support/Files.h"
#include "widgets/MirelTabBarController.h"
#include "widgets/ProgressHUD.h"

namespace screentest {

// WiFi sets only the reachable bit, and mobile adds the WWAN bit to it. Offline is 0, so the
// reachable bit is clear.
std::uint32_t wifiFlags() { return platform::kReachabilityFlagsReachable; }
std::uint32_t mobileFlags() {
  return platform::kReachabilityFlagsReachable | platform::kReachabilityFlagsIsWWAN;
}
std::uint32_t offlineFlags() { return 0; }

// Login state goes back to kLoginOnline, not to a logged-out state. Clearing the tab bar
// controller means no earlier test's main screen stays registered in the model.
void resetGlobalModel() {
  auto model = GlobalModel::sharedModel();
  model->setUserId(0);
  model->setAreaCode(std::nullopt);
  model->setAreaName(std::nullopt);
  model->setLoginState(GlobalModel::kLoginOnline);
  model->setCourses(std::nullopt);
  model->setCurrentYearIndex(0);
  model->setDownYearIndex(0);
  model->setIsRefresh(false);
  model->setDownloadRefresh(false);
  model->setGlobalNetWorkStatus(std::nullopt);
  model->setTabBarViewController(nullptr);
}

void logInBeijingUser() {
  auto model = GlobalModel::sharedModel();
  model->setUserId(1234);
  model->setAreaCode(std::string("110000"));
  model->setAreaName(std::string("北京市"));
  model->setLoginState(GlobalModel::kLoginOnline);
}

TestServices::TestServices(const std::string& apiHost) {
  // The client's base is the host plus "/api", so the screens' requests reach the fake server
  // under paths starting with /api.
  _netWork = NetworkEngine::create(apiHost + "/api");
  _downloadManager = std::make_shared<DownloadManager>();
  _dbService = std::make_shared<DBService>();
  _downloadDao = std::make_shared<DownloadDao>();
}

void RecordingTracker::set(const std::string& key, const std::optional<std::string>& value) {
  // Every member takes the same mutex, so hits arriving on another thread never overlap the test's
  // reads.
  std::lock_guard lock(mutex_);
  fields_[key] = value;
}

std::optional<std::string> RecordingTracker::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = fields_.find(key);
  // A key never set and a key set to nullopt both read as nullopt.
  return found == fields_.end() ? std::nullopt : found->second;
}

void RecordingTracker::send(const platform::Dictionary& parameters) {
  std::lock_guard lock(mutex_);
  sent_.push_back(parameters);
}

std::vector<platform::Dictionary> RecordingTracker::sent() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can iterate it while more hits arrive.
  return sent_;
}

void ScreenTest::SetUp() {
  platform::UITestDriver::reset();
  NoticeAlertView::discardAll();
  resetGlobalModel();
  reachability().setFlags(wifiFlags());
  ReachabilityNetworkStatus::install();
  // The server must run before services is built, because its apiHost feeds the client. If this
  // assertion fails, services stays null, which TearDown checks.
  ASSERT_TRUE(server.start());
  services = std::make_shared<TestServices>(server.apiHost());
  platform::Application::sharedApplication().setDelegate(services);
  auto analytics = Analytics::sharedInstance();
  analytics->setDryRun(true);
  // Each hit the screens send then lands in tracker, where a test reads it through sent().
  analytics->setDefaultTracker(tracker);
  window = platform::Window::create();
}

void ScreenTest::TearDown() {
  // Downloads are paused first so no transfer keeps writing into this test's home after it ends.
  if (services && services->downloadManager()) services->downloadManager()->pauseAllDownload();
  // Releasing held answers lets any request still waiting on the server finish, instead of hanging
  // into the next test.
  server.releaseHolds();
  Analytics::sharedInstance()->setDefaultTracker(nullptr);
  // Analytics is reset before its store's folder goes away.
  Analytics::sharedInstance()->reset();  // its store lies in this test's home
  NoticeAlertView::discardAll();
  platform::UITestDriver::reset();
  window.reset();
  resetGlobalModel();
  // The next test starts on WiFi even if this one switched to mobile or offline.
  reachability().setFlags(wifiFlags());
}

std::shared_ptr<platform::NavigationController> ScreenTest::show(
    const std::shared_ptr<platform::ViewController>& root) {
  // Each call builds a new navigation controller and replaces the window's root, so the previous
  // screen stack is dropped.
  auto nav = platform::NavigationController::create(root);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  return nav;
}

std::optional<std::string> lastNotice() {
  auto notices = NoticeAlertView::alertList();
  // With no notices this returns nullopt. Otherwise it returns the last entry of the list.
  if (notices.empty()) return std::nullopt;
  return notices.back()->bodyText();
}

bool isWaitHUDShown(const std::shared_ptr<ProgressHUD>& hud) {
  return screenhud::isWaitHUDShown(hud);
}

int progressHUDsOn(const std::shared_ptr<platform::View>& view) {
  return static_cast<int>(ProgressHUD::allHUDsForView(*view).size());
}

std::shared_ptr<MirelTabBarController> ScreenTest::pushMainScreen(
    const std::shared_ptr<platform::ViewController>& first) {
  // These fields are kept so tests can compare nav->topViewController() with root after a logout
  // or an offline answer.
  root = platform::ViewController::create();
  nav = show(root);
  std::vector<std::shared_ptr<platform::ViewController>> screens{
      first, platform::ViewController::create(), platform::ViewController::create(),
      platform::ViewController::create()};
  // All four tabs share one image dictionary. The final 0u makes the first tab, `first`, the one
  // shown.
  std::vector<platform::Dictionary> images(4, platform::Dictionary{{"Default", "icon_mycourse"}});
  auto tabBar = MirelTabBarController::create(
      screens, images, std::vector<std::string>{"我的课程", "本地课程", "学习记录", "设置"}, 0u);
  GlobalModel::sharedModel()->setTabBarViewController(tabBar);
  // Pushed without animation, so the tab bar is the top controller as soon as this returns.
  nav->pushViewController(tabBar, false);
  return tabBar;
}

bool drawnIn(platform::Window& window, const platform::Rect& rect) {
  // The pixel reader below treats the data as 32 bits per pixel, and the channel test compares
  // only the three low bytes, ignoring the top one. The caller owns the surface and destroys it at
  // the end.
  cairo_surface_t* surface = window.renderToSurface();
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  auto pixel = [&](int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  };
  // Returns the largest difference of the three low bytes. For example, 0xFFFFFFFF against
  // 0xFF808080 gives 127, which counts as drawn, while against 0xFFF0F0F0 it gives 15, which does
  // not.
  auto channelDistance = [](std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) {
      int d =
          std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
      most = std::max(most, d);
    }
    return most;
  };
  // Points become pixels at two per point, matching the 640-by-960 snapshot of a 320-by-480
  // window. For example, {10, 89, 180, 40} covers pixels x 20 to 380 and y 178 to 258, clamped to
  // the surface.
  const int x0 = std::max(0, static_cast<int>(rect.minX() * 2));
  const int y0 = std::max(0, static_cast<int>(rect.minY() * 2));
  const int x1 = std::min(width, static_cast<int>(rect.maxX() * 2));
  const int y1 = std::min(height, static_cast<int>(rect.maxY() * 2));
  bool drawn = false;
  // A rectangle that is empty or lies wholly off the surface reports nothing drawn.
  if (x0 < x1 && y0 < y1) {
    const std::uint32_t background = pixel(x0, y0);
    // Both loops stop at the first pixel more than 64 away from the top-left reference colour.
    for (int y = y0; y < y1 && !drawn; ++y)
      for (int x = x0; x < x1 && !drawn; ++x) drawn = channelDistance(pixel(x, y), background) > 64;
  }
  cairo_surface_destroy(surface);
  return drawn;
}

void expectSnapshot(platform::Window& window, const std::string& name, bool landscape) {
  // CHENGHENG_SNAPSHOT_DIR keeps the pictures for people to look at.
  const char* keep = std::getenv("CHENGHENG_SNAPSHOT_DIR");
  // An unset or empty variable falls back to the test's temporary home.
  const std::string folder = keep && *keep ? keep : platform::Paths::home();
  const std::string path = platform::Paths::join(folder, name + ".png");
  std::string error;
  // On failure the assertion returns from this function, so the missing file is never read.
  ASSERT_TRUE(window.snapshot(path, &error)) << error;
  // The written file is read back, so the check covers what was actually stored and not just what
  // was rendered.
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // Portrait is 640 by 960 pixels, and landscape swaps the two sides.
  EXPECT_EQ(cairo_image_surface_get_width(png), landscape ? 960 : 640);
  EXPECT_EQ(cairo_image_surface_get_height(png), landscape ? 640 : 960);
  cairo_surface_destroy(png);
}

}  // namespace screentest
