// The login screen: the six kinds of login with their fields, messages and request keys, the
// online and offline roads, the remembered account, the stored user and the main screen it
// builds.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ScreenTestSupport.h"
#include "dao/DBService.h"
#include "dao/DownloadDao.h"
#include "dao/UserDao.h"
#include "model/DownloadInfo.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UIRecorder.h"
#include "platform/ui/UITestDriver.h"
#include "screens/courses/MyCourseViewController.h"
#include "screens/local/LocalCourseController.h"
#include "screens/login/LoginViewController.h"
#include "sqlite/SQLTransaction.h"
#include "support/MainLoop.h"
#include "util/CryptoUtil.h"
#include "widgets/MirelTabBarController.h"

namespace {

using platform::UITestDriver;
using testsupport::runUntil;
using testsupport::runUntilWatching;
using Params = std::map<std::string, std::string>;

// Builds an area whose `type` picks the kind of login; `code` becomes the request's areaCode and
// the suffix of the remembered-account keys, as in "username_110000" when the default code is
// used.
std::shared_ptr<Area> makeArea(int type, const std::string& code = "110000",
                               const std::string& name = "北京市",
                               const std::string& description = "请使用会计人员继续教育账号登录") {
  return std::make_shared<Area>(name, code, std::string("0"), type, description);
}

// Each test gets a fresh login screen; the navigation root `nav` is made on the first `open` and
// kept for the rest of the test.
class LoginScreenTest : public screentest::ScreenTest {
 protected:
  // Shows the login screen for `area` above a stand-in of the area screen.
  void open(const std::shared_ptr<Area>& area) {
    // Only the first call creates a root, so later visits push onto the same stack instead of
    // opening a second one.
    if (!nav) nav = show(platform::ViewController::create());
    // The area is set before the push, so each visit shows the fields, description and remembered
    // account of this area.
    login->setArea(area);
    // Pushing only when the login screen is not on top lets `open` run twice in a row without
    // stacking the same controller twice.
    if (nav->topViewController() != login) nav->pushViewController(login, false);
  }
  // Popping to the root and pushing again makes the screen appear anew, which is how the tests
  // check what a later visit restores or clears.
  void leaveAndReturn(const std::shared_ptr<Area>& area) {
    nav->popToRootViewControllerAnimated(false);
    open(area);
  }
  // Sets the texts directly without typing, so no field becomes first responder; the default empty
  // second text also clears a value left by an earlier case.
  void fill(const std::string& first, const std::string& second = {}) {
    login->userNameTF()->setText(first);
    login->passWordTF()->setText(second);
  }
  // Taps the online button and waits for the answer (an alert or the main screen).
  void loginOnline() {
    // The count is taken before the tap so that, in tests that log in several times, the wait ends
    // on this attempt's request and not on an earlier one.
    const std::size_t before = server.requestsTo("/api/getRetrainUserId.html").size();
    UITestDriver::tap(login->btnLoginOnLine());
    // A new request plus a hidden HUD means the answer was handled. A failed ASSERT here returns
    // only from this helper, and the calling test goes on.
    ASSERT_TRUE(runUntilWatching([&] {
      return server.requestsTo("/api/getRetrainUserId.html").size() > before &&
             !screentest::isWaitHUDShown(login->progressHUD());
    }));
  }
  // Answers the login with `userId` as the answer's "userId" and checks that nobody is logged in:
  // an answer whose id names nobody is no answer of the API, and the learner is told so.
  void expectNoLoginFor(const std::string& userId) {
    // `userId` is spliced in as raw JSON, so callers pass numbers bare and texts with their
    // quotes: "12.5" gives {"userId": 12.5, "mCodeFlag": 1}.
    answerLogin(std::string(R"({"userId": )") + userId + R"(, "mCodeFlag": 1})");
    // Made after the answer is set and before the tap, so it records only this attempt's alert.
    platform::UIRecorder recorder;
    loginOnline();
    ASSERT_EQ(recorder.alerts().size(), 1u);
    EXPECT_EQ(recorder.alerts()[0].message, "请检查网络");
    // The screen, the shared model and the user table are each checked, since a bad id could land
    // in any of them.
    EXPECT_EQ(login->userId(), 0);
    EXPECT_EQ(GlobalModel::sharedModel()->userId(), 0);
    EXPECT_TRUE(UserDao().queryAll().empty());
    EXPECT_EQ(nav->topViewController(), login);
    // Dismissing the alert lets the next id in the caller's loop start with no alert shown.
    UITestDriver::answerAlert(0);
  }
  // The fake server keeps this 200 answer for every later login request until another answer is
  // set, which the looping tests rely on.
  void answerLogin(const std::string& body) {
    server.setAnswer("/api/getRetrainUserId.html", 200, body);
  }
  // Reads the newest login request, so it needs at least one login to have been sent.
  Params lastLoginForm() {
    return server.requestsTo("/api/getRetrainUserId.html").back().formParams;
  }
  // A missing key and an empty text can read alike here; the remember-box test checks
  // `object(...)` to tell them apart.
  std::string stored(const std::string& key) {
    return platform::UserDefaults::standard().stringForKey(key);
  }

  // Created per fixture instance, so no test sees fields, area or HUD left by another.
  std::shared_ptr<LoginViewController> login =
      LoginViewController::create(std::string("LoginViewController"));
};

TEST_F(LoginScreenTest, FieldsFollowTheLoginType) {
  struct Case {
    int type;
    const char* first;
    // The second placeholder and `secure` are only checked when the field is shown.
    std::optional<const char*> second;  // absent: hidden
    bool secure;
  };
  const Case cases[] = {
      {1, "  用户名：", "  密    码：", true},    {2, "  身份证号：", std::nullopt, false},
      {3, "  身份证号：", "  姓    名：", false}, {4, "  会计证号：", "  身份证号：", false},
      {5, "  报名序号：", "  身份证号：", false}, {6, "  卡    号：", "  密    码：", true},
  };
  // `nav` is still null on the first case, so `open` creates it; later cases pop back first so the
  // screen appears again for its new type.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    if (nav) nav->popToRootViewControllerAnimated(false);
    open(makeArea(c.type));
    EXPECT_EQ(login->userNameTF()->placeholder(), c.first);
    // The second field is hidden exactly when the type has none, as for type 2.
    EXPECT_EQ(login->passWordTF()->isHidden(), !c.second.has_value());
    if (c.second) {
      EXPECT_EQ(login->passWordTF()->placeholder(), *c.second);
      EXPECT_EQ(login->passWordTF()->isSecureTextEntry(), c.secure);
    }
  }
  // Type 9 is none of the six; the placeholder checked is the one type 6, the last case, left, so
  // an unknown type changes neither field.
  leaveAndReturn(makeArea(9));
  EXPECT_EQ(login->userNameTF()->placeholder(), "  卡    号：") << "other types keep the fields";
}

TEST_F(LoginScreenTest, EachTypeSendsItsKeysWithTheFixedCode) {
  // A refusal ends each attempt with an alert and keeps the screen in place, so the loop can go
  // straight on to the next type.
  answerLogin(R"({"userId": 0, "mCodeFlag": 1})");
  // Types 1 and 6 send the password as its MD5 hex digest; the other types send the second text as
  // typed.
  const std::string md5 = CryptoUtil::md5HexDigest("secret");
  struct Case {
    int type;
    Params expected;
  };
  const Case cases[] = {
      {1, {{"username", "zhang"}, {"password", md5}}},
      {2, {{"idCard", "zhang"}}},
      {3, {{"idCard", "zhang"}, {"realName", "secret"}}},
      {4, {{"accountantNo", "zhang"}, {"idCard", "secret"}}},
      {5, {{"username", "zhang"}, {"idCard", "secret"}}},
      {6, {{"username", "zhang"}, {"password", md5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    if (nav) nav->popToRootViewControllerAnimated(false);
    // A different area code per type, "32011" to "32016", ties each request to its case.
    open(makeArea(c.type, "3201" + std::to_string(c.type)));
    fill("zhang", "secret");
    loginOnline();
    // Comparing whole maps means a key sent beyond the expected ones fails the case too.
    Params expected = c.expected;
    // The same mCode is expected for every type.
    expected["mCode"] = "402719";
    expected["areaCode"] = "3201" + std::to_string(c.type);
    EXPECT_EQ(lastLoginForm(), expected);
    // Answers the refusal alert so the next case begins without it.
    UITestDriver::answerAlert(0);
  }
}

// Only an object whose "userId" is the API's refusal (0, as a number or a text) says the fields
// are wrong. Any other answer without a user id says nothing of them: the learner is told to
// check the network, as for a server down.
TEST_F(LoginScreenTest, ALoginAnswerSaysWhatItIs) {
  open(makeArea(3));
  fill("110101199001011234", "张三");
  // Traced: a "userId" of 0 or of "0" names the fields even beside a message and code; no
  // "userId", null, a non-numeric text, or the key spelt "userid" all read as a network failure.
  const struct {
    const char* answer;
    const char* message;
  } cases[] = {
      {R"({"userId": 0, "mCodeFlag": 1})", "身份证号和姓名错误"},
      {R"({"userId": "0"})", "身份证号和姓名错误"},
      {R"({"userId": 0, "message": "系统繁忙", "code": 503})", "身份证号和姓名错误"},
      {R"({})", "请检查网络"},
      {R"({"message": "系统繁忙", "code": 503})", "请检查网络"},
      {R"({"mCodeFlag": 1})", "请检查网络"},
      {R"({"userId": null, "mCodeFlag": 1})", "请检查网络"},
      {R"({"userId": "abc", "mCodeFlag": 1})", "请检查网络"},
      {R"({"userid": 1234})", "请检查网络"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answerLogin(c.answer);
    // A new recorder per case keeps `alerts()[0]` this case's alert.
    platform::UIRecorder recorder;
    loginOnline();
    ASSERT_EQ(recorder.alerts().size(), 1u);
    EXPECT_EQ(recorder.alerts()[0].title, "提示");
    EXPECT_EQ(recorder.alerts()[0].message, c.message);
    EXPECT_EQ(login->userId(), 0);
    EXPECT_EQ(GlobalModel::sharedModel()->userId(), 0) << "nothing else is recorded";
    EXPECT_TRUE(UserDao().queryAll().empty());
    // A refused login never leaves the login screen.
    EXPECT_EQ(nav->topViewController(), login);
    UITestDriver::answerAlert(0);
  }
}

TEST_F(LoginScreenTest, AUserIdThatIsNoIntegerOfTheFieldsRangeLogsNobodyIn) {
  open(makeArea(3));
  fill("110101199001011234", "张三");
  // Each is out of the field's int range or not an integer: 2147483648 and -2147483649 are one
  // past either end, 4294967297 would wrap to 1 if cut to 32 bits, and 1e19, 12.5 and the text
  // "7e3" are not plain integers.
  for (const char* id : {"18446744073709551615", "9223372036854775808", "1e19", "4294967297",
                         "2147483648", "-2147483649", "12.5", R"("7e3")"}) {
    SCOPED_TRACE(id);
    expectNoLoginFor(id);
  }
  // The largest id the field holds is an id like any other.
  answerLogin(R"({"userId": 2147483647, "mCodeFlag": 1})");
  loginOnline();
  EXPECT_EQ(GlobalModel::sharedModel()->userId(), 2147483647);
  EXPECT_EQ(nav->topViewController(), login->tabBarController());
}

TEST_F(LoginScreenTest, AUserIdThatIsNotWhollyAnIntegerLogsNobodyIn) {
  open(makeArea(3));
  fill("110101199001011234", "张三");
  // Each would have been read as user 1 or user 12.
  for (const char* id :
       {"true", R"("12abc")", R"(" 12")", R"("12,5")", R"("+12")", R"("12 ")", R"("")", "[12]"}) {
    SCOPED_TRACE(id);
    expectNoLoginFor(id);
  }
  // A text that is wholly a decimal integer is an id, as the number is.
  answerLogin(R"({"userId": "12", "mCodeFlag": 1})");
  loginOnline();
  EXPECT_EQ(GlobalModel::sharedModel()->userId(), 12);
}

TEST_F(LoginScreenTest, IncompleteInputIsRefusedWithTheTypesMessage) {
  struct Case {
    int type;
    const char* first;
    const char* second;
    const char* message;  // null: the input is complete
  };
  // Type 2 needs only the first field, so "1101" with an empty second text passes. Type 9 is still
  // refused, with an empty message.
  const Case cases[] = {
      {1, "zhang", "", "请输入用户名和密码"},
      {2, "", "", "请输入身份证号"},
      {2, "1101", "", nullptr},
      {4, "", "1101", "请输入会计证号和身份证号"},
      {9, "", "", ""},
  };
  // `validateInput` is called directly below and sends nothing; the refusal is set in case a
  // request goes out all the same.
  answerLogin(R"({"userId": 0, "mCodeFlag": 1})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    if (nav) nav->popToRootViewControllerAnimated(false);
    open(makeArea(c.type));
    fill(c.first, c.second);
    platform::UIRecorder recorder;
    // The input counts as complete exactly when the case has no message, and a refused input
    // raises one alert.
    EXPECT_EQ(login->validateInput(), c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(recorder.alerts().size(), 1u);
      EXPECT_EQ(recorder.alerts()[0].message, c.message);
      UITestDriver::answerAlert(0);
    }
  }
}

TEST_F(LoginScreenTest, NoNetworkOrARequestErrorSaysSo) {
  open(makeArea(2));
  fill("1101");
  // Without reachability the tap alerts at once, with no run of the main loop, and no request is
  // sent.
  screentest::reachability().setFlags(screentest::offlineFlags());
  platform::UIRecorder recorder;
  UITestDriver::tap(login->btnLoginOnLine());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].message, "无法连接,请检查网络");
  EXPECT_TRUE(server.requestsTo("/api/getRetrainUserId.html").empty());
  UITestDriver::answerAlert(0);

  // Back on Wi-Fi a 500 from the server is the request error; `loginOnline` waits for the request,
  // and the alert may come on a later turn of the loop, hence the second wait.
  screentest::reachability().setFlags(screentest::wifiFlags());
  server.failPath("/api/getRetrainUserId.html", 500);
  recorder.clear();
  loginOnline();
  ASSERT_TRUE(runUntil([&] { return !recorder.alerts().empty(); }));
  EXPECT_EQ(recorder.alerts()[0].message, "请检查网络");
  // The HUD must be gone after a failed request, or the screen stays blocked.
  EXPECT_FALSE(screentest::isWaitHUDShown(login->progressHUD()));
}

// Only the course API's own answer can say the name or password is wrong: a Wi-Fi portal's
// page, garbage or a gateway's error says the network failed, as a server down does.
TEST_F(LoginScreenTest, AnAnswerThatIsNotTheAPIsSaysCheckTheNetwork) {
  open(makeArea(1));
  fill("zhang", "secret");
  const struct {
    int status;
    const char* body;
  } answers[] = {
      {200, "<html><head><title>Wi-Fi</title></head><body>请先登录</body></html>"},
      {200, "garbage"},
      {200, ""},
      {200, "[1]"},
      {502, "<html>Bad Gateway</html>"},
      {504, "<html>Gateway Time-out</html>"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.body);
    // Each body is served as "text/html"; whatever the status, none of them is the API's JSON
    // object, so each reads as a network failure.
    server.setAnswer("/api/getRetrainUserId.html", answer.status, answer.body, "text/html");
    platform::UIRecorder recorder;
    loginOnline();
    ASSERT_EQ(recorder.alerts().size(), 1u);
    EXPECT_EQ(recorder.alerts()[0].message, "请检查网络");
    EXPECT_EQ(GlobalModel::sharedModel()->userId(), 0);
    UITestDriver::answerAlert(0);
  }
  // The API's own refusal is the one that names the fields.
  answerLogin(R"({"userId": 0, "mCodeFlag": 1})");
  platform::UIRecorder recorder;
  loginOnline();
  ASSERT_EQ(recorder.alerts().size(), 1u);
  // Only the refusal uses the type's field names, here those of type 1.
  EXPECT_EQ(recorder.alerts()[0].message, "用户名和密码错误");
}

// The field edited when the learner logged in leaves the window with the login screen: after a
// logout the same screen comes back with no keyboard over its buttons until a field is tapped.
TEST_F(LoginScreenTest, AfterALogoutTheLoginScreenShowsNoKeyboard) {
  open(makeArea(1));
  // Typing the password leaves that field first responder, which the login must clear.
  UITestDriver::typeText(login->userNameTF(), "zhang");
  UITestDriver::typeText(login->passWordTF(), "secret");
  ASSERT_TRUE(login->passWordTF()->isFirstResponder());
  loginOnline();
  ASSERT_EQ(nav->topViewController(), login->tabBarController());
  EXPECT_FALSE(platform::Responder::currentFirstResponder());

  // Clearing the user id is the logout in this test; the return below then checks the screen as it
  // comes back.
  GlobalModel::sharedModel()->setUserId(0);
  leaveAndReturn(makeArea(1));
  EXPECT_FALSE(platform::Responder::currentFirstResponder()) << "a keyboard with no field edited";
  UITestDriver::tap(login->userNameTF());
  EXPECT_TRUE(login->userNameTF()->isFirstResponder());
}

TEST_F(LoginScreenTest, SuccessRecordsTheLoginAndOpensMyCourses) {
  open(makeArea(1));
  fill("zhang", "secret");
  // Checked directly rather than tapped, so the remember keys checked below come from the
  // successful login.
  login->checkBox()->setChecked(true);
  platform::UIRecorder recorder;
  loginOnline();  // the fixture answers user 1234

  auto model = GlobalModel::sharedModel();
  EXPECT_EQ(model->userId(), 1234);
  EXPECT_EQ(model->areaCode(), "110000");
  EXPECT_EQ(model->areaName(), "北京市");
  EXPECT_EQ(model->loginState(), GlobalModel::kLoginOnline);
  // The remember keys carry the area code as suffix and are spelt "remeberUserName" as stored.
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("remeberUserName_110000"));
  EXPECT_EQ(stored("username_110000"), "zhang");
  auto users = UserDao().queryAll();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]->Id(), 1234);
  // The stored user keeps the MD5 digest, never the typed password.
  EXPECT_EQ(users[0]->password(), CryptoUtil::md5HexDigest("secret"));
  // "<userId>_3g" is written as "YES" only when missing, as the reminder test shows.
  EXPECT_EQ(stored("1234_3g"), "YES");
  // Each user's downloads go to a folder named by their id under the documents folder.
  EXPECT_EQ(services->downloadManager()->downloadToPath(), platform::Paths::documents() + "/1234");

  auto tabBar = login->tabBarController();
  ASSERT_TRUE(tabBar);
  EXPECT_EQ(model->tabBarViewController(), tabBar);
  EXPECT_EQ(nav->topViewController(), tabBar);
  EXPECT_EQ(tabBar->selectedIndex(), 0u);
  // One push and no alert is everything the recorder saw during the login.
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"push MirelTabBarController"}));
  EXPECT_FALSE(nav->navigationBar()->backButton()) << "no way back to the login while logged in";
  // The first tab asked for the courses of the user just recorded.
  ASSERT_TRUE(runUntilWatching(
      [&] { return !server.requestsTo("/api/getRetrainCourseDatas.html").empty(); }));
  EXPECT_EQ(server.requestsTo("/api/getRetrainCourseDatas.html")[0].param("userId"), "1234");
}

TEST_F(LoginScreenTest, ACourseTreeAnsweredWithGarbageAtLoginSaysTheFetchFailed) {
  platform::ScopedManualClock clock;
  // The course fetch made by the first tab after login gets a portal page instead of JSON.
  server.setAnswer("/api/getRetrainCourseDatas.html", 200,
                   "<html><body>Sign in to the network</body></html>");
  open(makeArea(1));
  fill("zhang", "secret");
  loginOnline();
  auto tabBar = login->tabBarController();
  ASSERT_TRUE(tabBar);
  auto courses = std::dynamic_pointer_cast<MyCourseViewController>(tabBar->viewControllers()[0]);
  ASSERT_TRUE(courses);
  // Waits for the fetch and its HUD to end under the manual clock before checking what the learner
  // is shown.
  ASSERT_TRUE(runUntilWatching([&] {
    return !server.requestsTo("/api/getRetrainCourseDatas.html").empty() &&
           !screentest::isWaitHUDShown(courses->progressHUD());
  }));
  EXPECT_EQ(screentest::lastNotice(), "请检查网络");
  EXPECT_TRUE(courses->checkAreaLabel()->isHidden()) << "the learner is not told to pick courses";
  EXPECT_FALSE(courses->btnRefresh()->isHidden());
}

TEST_F(LoginScreenTest, TheTabBarKeepsToTheScreensBottomThroughPushesAndPops) {
  platform::ScopedManualClock clock;
  open(makeArea(1));
  fill("zhang", "secret");
  loginOnline();
  auto bar = login->tabBarController()->tabBar();
  auto inWindow = [&] { return bar->convertRectToView(bar->bounds(), window.get()); };
  const double screenBottom = platform::Screen::mainScreen().bounds().height();
  // The bar is expected at full width, 320, and 49 high, flush with the screen's bottom.
  EXPECT_EQ(inWindow(), (platform::Rect{0, screenBottom - 49, 320, 49})) << "after the login";

  // Five rounds of hiding and showing, each checked, catch a bar that drifts a little more each
  // time.
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto detail = platform::ViewController::create();
    detail->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(detail, true);
    UITestDriver::settle(MirelTabBarController::kHideDuration);
    // Hidden means its top sits exactly at the bottom of the main screen's view.
    EXPECT_EQ(bar->frame().y(), login->tabBarController()->view()->bounds().height())
        << "hidden just below the main screen";
    nav->popViewControllerAnimated(true);
    UITestDriver::settle(MirelTabBarController::kHideDuration);
    EXPECT_EQ(inWindow(), (platform::Rect{0, screenBottom - 49, 320, 49}));
  }
  // A screen that keeps the bar leaves it where it is.
  nav->pushViewController(platform::ViewController::create(), true);
  nav->popViewControllerAnimated(true);
  EXPECT_EQ(inWindow(), (platform::Rect{0, screenBottom - 49, 320, 49}));
}

TEST_F(LoginScreenTest, TheReminderDefaultIsWrittenOnlyWhenMissing) {
  // An existing value, even one other than "YES", is kept by the login.
  platform::UserDefaults::standard().set("1234_3g", std::string("ON"));
  open(makeArea(2));
  fill("1101");
  loginOnline();
  EXPECT_EQ(stored("1234_3g"), "ON");
}

TEST_F(LoginScreenTest, AnOnlineLoginReplacesTheStoredUser) {
  open(makeArea(1));
  fill("zhang", "old-password");
  loginOnline();
  // The same account logs in again with a new password; the user table still holds one row.
  leaveAndReturn(makeArea(1));
  fill("zhang", "new-password");
  loginOnline();
  ASSERT_EQ(UserDao().queryAll().size(), 1u);

  leaveAndReturn(makeArea(1));
  fill("zhang", "old-password");
  platform::UIRecorder recorder;
  // The offline login checks the stored user at once, so the alert is there right after the tap.
  UITestDriver::tap(login->btnLoginOffline());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].message, "用户名和密码错误,如第一次请使用在线登录");
  UITestDriver::answerAlert(0);

  fill("zhang", "new-password");
  UITestDriver::tap(login->btnLoginOffline());
  // Only the newest password logs in offline, as user 1234 from the online answer.
  EXPECT_EQ(GlobalModel::sharedModel()->loginState(), GlobalModel::kLoginOffline);
  EXPECT_EQ(GlobalModel::sharedModel()->userId(), 1234);
}

TEST_F(LoginScreenTest, OfflineLoginOpensLocalCoursesAndGatesMyCourses) {
  UserDao().insert(
      User(77, "110101199001011234", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  open(makeArea(2));
  fill("110101199001011234");
  UITestDriver::tap(login->btnLoginOffline());
  auto model = GlobalModel::sharedModel();
  EXPECT_EQ(model->loginState(), GlobalModel::kLoginOffline);
  EXPECT_EQ(model->userId(), 77);
  EXPECT_TRUE(model->courses().has_value()) << "the stored tree, empty here";
  EXPECT_EQ(services->downloadManager()->downloadToPath(), platform::Paths::documents() + "/77");
  auto tabBar = login->tabBarController();
  ASSERT_TRUE(tabBar);
  // An offline login opens the second tab, the local courses.
  EXPECT_EQ(tabBar->selectedIndex(), 1u);
  EXPECT_TRUE(UserDao().queryAll().size() == 1u) << "an offline login stores nothing";

  platform::UIRecorder recorder;
  // The first tab, my courses, needs the online login; the tap raises the gate alert and the
  // selection stays on the local tab.
  UITestDriver::tap(tabBar->tabBar()->buttons()[0]);
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].message, "您目前处于离线登录状态，请在线登录");
  EXPECT_EQ(recorder.alerts()[0].tag, LoginViewController::kOfflineGateAlertTag);
  EXPECT_EQ(tabBar->selectedIndex(), 1u);
  // The alert's second button leads back to the login screen.
  UITestDriver::answerAlert(1);
  EXPECT_EQ(nav->topViewController(), login);
}

namespace {

// The CPU time of the calling thread: on a loaded machine the wall time also counts the waits
// for a core.
std::chrono::milliseconds threadCpuTime() {
  // Reads the calling thread's CPU clock; the result of `clock_gettime` is not checked.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Truncates to whole milliseconds: 2 s and 345,678,901 ns give 2345 ms.
  return std::chrono::milliseconds(now.tv_sec * 1000LL + now.tv_nsec / 1000000LL);
}

#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The tighter budget applies only to optimised builds without address or thread sanitizer.
constexpr std::chrono::milliseconds kMainLoopBudget(1000);
#else
constexpr std::chrono::milliseconds kMainLoopBudget(5000);
#endif

// `count` courses from year 10000 on, each of one class (ids from 20000) of 8 lectures.
model::List<Course> yearsOfCourses(int count) {
  // Lecture ids start at 100001 because of the pre-increment: course i has year 10000+i, class
  // 20000+i and lectures 100001+8i to 100008+8i, so i = 2 gives class 20002 and lectures 100017 to
  // 100024.
  model::List<Course> tree;
  int lectureId = 100000;
  for (int i = 0; i < count; ++i) {
    const int year = 10000 + i;
    auto rc = std::make_shared<ReClass>();
    rc->setReClassId(20000 + i);
    rc->setReClassName("class " + std::to_string(i));
    rc->setYear(std::to_string(year));
    model::List<CourseWare> lectures;
    for (int j = 0; j < 8; ++j) {
      auto cw = std::make_shared<CourseWare>();
      cw->setCwId(++lectureId);
      cw->setName("第" + std::to_string(j + 1) + "讲");
      lectures.push_back(std::move(cw));
    }
    rc->setCws(std::move(lectures));
    auto course = std::make_shared<Course>();
    course->setYear(year);
    course->setReClasses(model::List<ReClass>{rc});
    tree.push_back(std::move(course));
  }
  return tree;
}

// Stores every lecture of `courses` as downloaded (finished) by `userId` in Beijing.
void storeAsDownloaded(int userId, const model::List<Course>& courses) {
  // All rows go in one transaction so thousands of inserts commit once. A failed ASSERT returns
  // from this function only; the calling test still runs.
  DownloadDao downloads;
  SQLTransaction oneCommit(*downloads.db());
  for (const auto& course : courses) {
    // Only the first class is read; each course built by `yearsOfCourses` has exactly one.
    const auto& rc = (*course->reClasses())[0];
    for (const auto& cw : *rc->cws()) {
      DownloadInfo row;
      row.setUserId(userId);
      row.setYear(course->year());
      row.setReclassId(rc->reClassId());
      row.setCwid(cw->cwId());
      row.setState(1);
      row.setAreacode("110000");
      ASSERT_TRUE(downloads.insert(row));
    }
  }
  ASSERT_TRUE(oneCommit.commit());
}

}  // namespace

TEST_F(LoginScreenTest, OfflineLoginWithALargeStoredTreeHoldsTheMainLoopBriefly) {
  constexpr int kUser = 77, kCourses = 10000, kDownloadedCourses = 250;
  UserDao().insert(
      User(kUser, "110101199001011234", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // 10,000 stored courses of 80,000 lectures; those of the newest 250 courses downloaded.
  const model::List<Course> tree = yearsOfCourses(kCourses);
  // The user is set in the model before the course tree is stored for that user; the test requires
  // `refreshCourse` to return false before it goes on.
  GlobalModel::sharedModel()->setUserId(kUser);
  ASSERT_FALSE(DBService().refreshCourse("110000", tree, kUser));
  // The model is then reset, so the offline login starts with no user and no courses loaded.
  screentest::resetGlobalModel();
  // The last 250 courses, years 19750 to 19999, are the downloaded ones: 2,000 lecture rows.
  storeAsDownloaded(kUser, model::List<Course>(tree.end() - kDownloadedCourses, tree.end()));

  open(makeArea(2));
  fill("110101199001011234");
  // Wall time and CPU time are both taken around the tap; both are reported, but only CPU time is
  // bounded.
  const auto cpuBefore = threadCpuTime();
  const auto started = std::chrono::steady_clock::now();
  UITestDriver::tap(login->btnLoginOffline());
  const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const auto cpu = threadCpuTime() - cpuBefore;
  // Stored as a test property so runs can be compared in gtest's output.
  RecordProperty("mainLoopMilliseconds", static_cast<int>(held.count()));
  std::printf("offline login over %d stored courses held the main loop %lld ms (%lld ms of CPU)\n",
              kCourses, static_cast<long long>(held.count()), static_cast<long long>(cpu.count()));

  auto model = GlobalModel::sharedModel();
  ASSERT_EQ(model->loginState(), GlobalModel::kLoginOffline);
  ASSERT_TRUE(model->courses());
  // The model holds all 10,000 courses, while the local screen lists only the 250 with downloads.
  EXPECT_EQ(model->courses()->size(), static_cast<std::size_t>(kCourses));
  auto tabBar = login->tabBarController();
  ASSERT_TRUE(tabBar);
  auto local = std::dynamic_pointer_cast<LocalCourseController>(tabBar->selectedViewController());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->courses().size(), static_cast<std::size_t>(kDownloadedCourses));
  // A read per year and per class without indexes took 43 s of CPU at this size; the tap takes
  // about 0.1 s. The bound is wide: on a shared machine the same tap now and then took nearly
  // three times as long, and builds without the optimiser or with a sanitizer run the same
  // reads several times slower.
  EXPECT_LT(cpu, kMainLoopBudget);
}

TEST_F(LoginScreenTest, OfflineFailureNamesTheTypesText) {
  open(makeArea(4));
  // No user is stored here, so the offline login fails and names the type 4 fields.
  fill("kj001", "1101");
  platform::UIRecorder recorder;
  UITestDriver::tap(login->btnLoginOffline());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].message, "会计证号和身份证号错误,如第一次请使用在线登录");
}

TEST_F(LoginScreenTest, MobileNetworkAsksBeforeTheOnlineLogin) {
  // The WWAN status is what makes the online tap ask first.
  GlobalModel::sharedModel()->setGlobalNetWorkStatus(std::string("ReachableViaWWAN"));
  answerLogin(R"({"userId": 0, "mCodeFlag": 1})");
  open(makeArea(2));
  fill("1101");
  platform::UIRecorder recorder;
  UITestDriver::tap(login->btnLoginOnLine());
  ASSERT_EQ(recorder.alerts().size(), 1u);
  EXPECT_EQ(recorder.alerts()[0].tag, LoginViewController::kMobileNetworkAlertTag);
  EXPECT_EQ(recorder.alerts()[0].buttons, (std::vector<std::string>{"继续登陆", "取消"}));
  // The second button cancels: no request is sent.
  UITestDriver::answerAlert(1);
  EXPECT_TRUE(server.requestsTo("/api/getRetrainUserId.html").empty());

  UITestDriver::tap(login->btnLoginOnLine());
  // The first button goes on with the login, and the request is sent.
  UITestDriver::answerAlert(0);
  ASSERT_TRUE(
      runUntilWatching([&] { return !server.requestsTo("/api/getRetrainUserId.html").empty(); }));
}

TEST_F(LoginScreenTest, TheBoxRemembersTheAccountButNeverThePassword) {
  open(makeArea(1));
  fill("zhang", "secret");
  // A tap on the box writes the remember flag and the account at once, before any login.
  UITestDriver::tap(login->checkBox());
  EXPECT_TRUE(platform::UserDefaults::standard().boolForKey("remeberUserName_110000"));
  EXPECT_EQ(stored("username_110000"), "zhang");
  EXPECT_EQ(stored("password_110000"), "");
  // The password key is written with the empty text, not left out.
  ASSERT_TRUE(platform::UserDefaults::standard().object("password_110000").has_value())
      << "the key stays, with the empty text";

  leaveAndReturn(makeArea(1));
  EXPECT_EQ(login->userNameTF()->text(), "zhang");
  // A later visit restores the account and the box but leaves the password field empty.
  EXPECT_EQ(login->passWordTF()->text(), "");
  EXPECT_TRUE(login->checkBox()->checked());

  UITestDriver::tap(login->rememberLabel());  // the label toggles the box too
  EXPECT_FALSE(platform::UserDefaults::standard().boolForKey("remeberUserName_110000"));
  // Unchecking clears the stored account, so the next visit shows an empty first field.
  EXPECT_EQ(stored("username_110000"), "");
  leaveAndReturn(makeArea(1));
  EXPECT_EQ(login->userNameTF()->text(), "");
}

TEST_F(LoginScreenTest, PlainSecondFieldsAreRememberedAndOldPasswordsScrubbed) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("remeberUserName_130100", true);
  defaults.set("username_130100", std::string("1101"));
  defaults.set("password_130100", std::string("张三"));
  defaults.set("remeberUserName_110000", true);
  defaults.set("username_110000", std::string("zhang"));
  defaults.set("password_110000", std::string("plain-text-password"));

  // Area 130100 is type 3, whose second field is a name, not a password; it is kept and restored
  // as stored.
  open(makeArea(3, "130100", "石家庄市"));
  EXPECT_EQ(login->passWordTF()->text(), "张三");
  leaveAndReturn(makeArea(1));
  EXPECT_EQ(login->userNameTF()->text(), "zhang");
  EXPECT_EQ(login->passWordTF()->text(), "");
  // Visiting the type 1 area overwrites the password it finds stored with the empty text.
  EXPECT_EQ(stored("password_110000"), "") << "a password kept by an earlier version is gone";
}

TEST_F(LoginScreenTest, TheDescriptionFollowsTheAreaOfEachVisit) {
  open(makeArea(3, "130100", "石家庄市", "请输入身份证号和真实姓名"));
  EXPECT_EQ(login->descriptionLabel()->text(), "请输入身份证号和真实姓名");
  leaveAndReturn(makeArea(4, "130200", "唐山市", "请输入会计证号和身份证号"));
  EXPECT_EQ(login->descriptionLabel()->text(), "请输入会计证号和身份证号");
}

TEST_F(LoginScreenTest, EditingRaisesTheViewFortyPointsOnce) {
  platform::ScopedManualClock clock;
  open(makeArea(1));
  // The frame at rest, before any field is edited.
  const double rest = login->view()->frame().y();
  UITestDriver::tap(login->userNameTF());
  // Settling half a second under the manual clock lets the raise animation finish.
  UITestDriver::settle(0.5);
  EXPECT_EQ(login->view()->frame().y(), rest - 40);
  UITestDriver::pressReturn(login->userNameTF());  // on to the second field
  UITestDriver::settle(0.5);
  // Going on to the second field keeps the view at 40 points up rather than raising it again.
  EXPECT_EQ(login->view()->frame().y(), rest - 40);
  EXPECT_TRUE(login->passWordTF()->isEditing());
  // Ending the input brings the view back to its resting place.
  login->reginInput();
  UITestDriver::settle(0.5);
  EXPECT_EQ(login->view()->frame().y(), rest);
}

TEST_F(LoginScreenTest, RepeatedAttemptsReuseOneProgressHUD) {
  answerLogin(R"({"userId": 0, "mCodeFlag": 1})");
  open(makeArea(2));
  fill("1101");
  // Three refused attempts each show and hide the HUD on the same view.
  for (int attempt = 0; attempt < 3; ++attempt) {
    loginOnline();
    UITestDriver::answerAlert(0);
  }
  // Repeated attempts reuse one HUD instead of adding one per try.
  EXPECT_EQ(screentest::progressHUDsOn(login->view()), 1);
  // The snapshot compares the whole window after the attempts.
  screentest::expectSnapshot(*window, "login");
  EXPECT_TRUE(screentest::drawnIn(*window, {35, 64 + 290, 260, 100})) << "the description";
}

TEST_F(LoginScreenTest, StartingTheMediaServerMakesItOnceAndServesTheUsersFolder) {
  ::setenv("CHENGHENG_MEDIA_PORT", "0", 1);  // any free loopback port
  // The media server serves the folder of this user, so the id is set before the start.
  GlobalModel::sharedModel()->setUserId(1234);
  open(makeArea(1));
  login->startHttpServer();
  // This local `server` is the media server and hides the fixture's fake course server for the
  // rest of the test.
  auto server = services->httpServer();
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->isRunning());
  login->startHttpServer();
  // A second start keeps the running instance rather than making another.
  EXPECT_EQ(services->httpServer(), server) << "the running server is kept";
  // Stopped at the end so later tests do not find it running.
  server->stop();
}

}  // namespace
