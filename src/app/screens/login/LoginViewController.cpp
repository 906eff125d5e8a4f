/*
 * Login screen for one area, whose login type (1 to 6) decides what the two text fields ask for,
 * whether the second is hidden or secure, and which texts the alerts show. An online login checks
 * the fields, sends the type's parameters with mCode and areaCode, and reads a user id from the
 * answer; a non-zero id stores the user row and remembers the account if the box is ticked. An
 * offline login checks the fields against the stored user row and loads that user's stored
 * courses. Both paths end in enter(), which sets the download folder and pushes a four-tab main
 * screen. This screen then acts as navigation and tab bar delegate.
 */
#include "screens/login/LoginViewController.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "model/GlobalModel.h"
#include "netstatus/NetWorkUtil.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"
#include "screens/common/ApplicationServices.h"
#include "screens/common/DefaultsKeys.h"
#include "screens/common/ScreenHUD.h"
#include "screens/common/ScreenLook.h"
#include "screens/courses/MyCourseViewController.h"
#include "screens/local/LocalCourseController.h"
#include "screens/settings/SettingViewController.h"
#include "screens/studylog/StudyLogController.h"
#include "sqlite/SQLTransaction.h"
#include "util/CryptoUtil.h"

namespace {

constexpr const char* kTitle = "提示";
constexpr const char* kOK = "确定";
// How far, in points, the whole view moves up while a field is being edited; moveViewUp and
// moveViewToOriginal use the same amount, so the two moves cancel out.
constexpr double kRaise = 40;
constexpr double kMoveSeconds = 0.3;
constexpr platform::Color kFieldBorder = platform::Color::rgb255(186, 199, 218);

// What the learner fills in for each login type, and what the screen says about it.
struct LoginKind {
  const char* firstPlaceholder;
  const char* secondPlaceholder;  // null: the second field is hidden
  bool secure;
  // Shown by validateInput when a required field is empty.
  const char* incomplete;
  // Shown when the server answers with user id 0 or the offline check finds no row; the offline
  // path adds a hint to use online login first.
  const char* failure;
};

// Row `type - 1` of the table, so type 3 gives the third row (ID card and real name). Any other
// value gives null, including 0, which loginType returns for an area without a type. Callers then
// keep the current placeholders and show empty alert texts.
const LoginKind* loginKind(int type) {
  static const LoginKind kinds[] = {
      {"  用户名：", "  密    码：", true, "请输入用户名和密码", "用户名和密码错误"},
      {"  身份证号：", nullptr, false, "请输入身份证号", "身份证号错误"},
      {"  身份证号：", "  姓    名：", false, "请输入身份证号和姓名", "身份证号和姓名错误"},
      {"  会计证号：", "  身份证号：", false, "请输入会计证号和身份证号", "会计证号和身份证号错误"},
      {"  报名序号：", "  身份证号：", false, "请输入报名序号和身份证号", "报名序号和身份证号错误"},
      {"  卡    号：", "  密    码：", true, "请输入卡号和密码", "卡号和密码错误"},
  };
  if (type < 1 || type > 6) return nullptr;
  return &kinds[type - 1];
}

// An empty text for an unknown type, so the alert still appears, just with no message.
std::string failureText(int type) {
  const LoginKind* kind = loginKind(type);
  return kind ? kind->failure : "";
}

// The user id of a login answer ("<id>,<flag>"): the part before the first comma, when it is
// wholly a decimal integer within the id's field; nothing otherwise. A number that goes on as a
// fraction or an exponent ("1e19"), or that the field cannot hold ("4294967297"), is no id: read
// as a wrapped int or by its leading digits it would open another user's records.
std::optional<int> userIdOf(const std::string& answer) {
  // With no comma, find returns npos and the whole answer is read. For example "57,1" gives "57",
  // which gives 57, and "0,1" gives 0, the refusal that onLoginAnswer reports as wrong fields.
  const auto value = NetworkEngine::wholeInteger(answer.substr(0, answer.find(',')));
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(*value);
}

// Every key ends in the area code, so each area remembers its own account apart from the others.
std::string rememberKey(const std::string& code) { return "remeberUserName_" + code; }
std::string userNameKey(const std::string& code) { return "username_" + code; }
std::string passwordKey(const std::string& code) { return "password_" + code; }

// The 10-point clear left view is always shown, which insets the typed text from the 1-point
// border.
std::shared_ptr<platform::TextField> makeField(const platform::Rect& frame,
                                               const std::string& placeholder,
                                               platform::ReturnKeyType returnKey) {
  auto field = platform::TextField::create(frame);
  field->setPlaceholder(placeholder);
  field->setBorderStyle(platform::TextBorderStyle::None);
  field->layer().setBorderWidth(1);
  field->layer().setBorderColor(kFieldBorder);
  field->setClearButtonMode(platform::TextFieldViewMode::WhileEditing);
  field->setContentVerticalAlignment(platform::ContentVerticalAlignment::Center);
  field->setReturnKeyType(returnKey);
  auto spacer = platform::View::create(platform::Rect{0, 0, 10, 35});
  spacer->setBackgroundColor(platform::Color::clearColor());
  field->setLeftView(spacer);
  field->setLeftViewMode(platform::TextFieldViewMode::Always);
  return field;
}

// Custom-type button that has only a normal and a highlighted background image; the caller
// attaches the action.
std::shared_ptr<platform::Button> makeLoginButton(const platform::Rect& frame, const char* normal,
                                                  const char* highlighted) {
  auto button = platform::Button::buttonWithType(platform::ButtonType::Custom);
  button->setFrame(frame);
  button->setBackgroundImage(platform::Image::named(normal));
  button->setBackgroundImage(platform::Image::named(highlighted),
                             platform::ControlState::Highlighted);
  return button;
}

}  // namespace

LoginViewController::LoginViewController(std::optional<std::string> nibName)
    : BaseViewController(std::move(nibName)) {
  // The empty title is why initTabBarController hides the back button on the main screen.
  setTitle(std::string());
}

int LoginViewController::loginType() const {
  // 0 when there is no area or the area has no login type; 0 matches no LoginKind.
  return _area && _area->loginType() ? static_cast<int>(*_area->loginType()) : 0;
}

std::string LoginViewController::areaCode() const {
  return _area ? _area->code().value_or("") : "";
}

void LoginViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // The DAOs and defaults are created before initView. setRemeberUsername in viewWillAppear
  // dereferences _userDefaults, so it relies on the view loading before it appears.
  _userDao = std::make_shared<UserDao>();
  _modelDao = std::make_shared<ModelDao>();
  _userDefaults = &platform::UserDefaults::standard();
  initView();
}

void LoginViewController::initView() {
  navigationItem().setLeftBarButtonItem(
      screenlook::backButtonItem(screenlook::weakAction(*this, &LoginViewController::back)));
  navigationItem().setTitleView(screenlook::titleLabel({0, 0, 200, 44}, "登录"));
  auto& root = *view();
  root.setBackgroundColor(platform::Color::whiteColor());

  // Delegates and targets take shared pointers to this screen, so the screen must already be owned
  // by a shared_ptr when its view loads.
  auto self = std::static_pointer_cast<LoginViewController>(shared_from_this());
  // These placeholders are only the first layout; viewWillAppear replaces them with the area's own
  // texts.
  _userNameTF = makeField({30, 45, 260, 35}, "身份证号：", platform::ReturnKeyType::Next);
  _userNameTF->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self));
  root.addSubview(_userNameTF);
  _passWordTF = makeField({30, 95, 260, 35}, "姓    名：", platform::ReturnKeyType::Go);
  _passWordTF->setDelegate(std::static_pointer_cast<TextFieldDelegate>(self));
  root.addSubview(_passWordTF);

  // A tap anywhere ends editing in both fields. With cancelsTouchesInView off, that same tap still
  // reaches the buttons and the fields.
  _tapGesture = std::make_shared<platform::TapGestureRecognizer>();
  _tapGesture->addTarget(self, &LoginViewController::reginInput);
  _tapGesture->setCancelsTouchesInView(false);
  root.addGestureRecognizer(_tapGesture);

  _checkBox = CheckBox::create(platform::Rect{30, 142, 16, 16});
  _checkBox->setDelegate(std::static_pointer_cast<CheckBoxDelegate>(self));
  root.addSubview(_checkBox);
  rememberLabel_ = platform::Label::create(platform::Rect{50, 140, 100, 20});
  rememberLabel_->setText("记住账号");
  rememberLabel_->setFont(platform::Font::systemFont(15));
  rememberLabel_->setTextColor(platform::Color::grayColor());
  rememberLabel_->setBackgroundColor(platform::Color::clearColor());
  rememberLabel_->setUserInteractionEnabled(true);
  // The label toggles the check box through remeberUserName, so tapping the text acts like tapping
  // the box.
  auto rememberTap = std::make_shared<platform::TapGestureRecognizer>();
  rememberTap->addTarget(self, &LoginViewController::remeberUserName);
  rememberLabel_->addGestureRecognizer(rememberTap);
  root.addSubview(rememberLabel_);

  _btnLoginOnLine = makeLoginButton({30, 180, 260, 45}, "btn_loginOnline", "btn_loginOnline_p");
  _btnLoginOnLine->addTarget(self, &LoginViewController::loginOnline,
                             platform::ControlEvent::TouchUpInside);
  root.addSubview(_btnLoginOnLine);
  btnLoginOffline_ = makeLoginButton({30, 240, 260, 45}, "btn_loginOffline", "btn_loginOffline_p");
  btnLoginOffline_->addTarget(self, &LoginViewController::loginOffline,
                              platform::ControlEvent::TouchUpInside);
  root.addSubview(btnLoginOffline_);

  _descriptionLabel = platform::Label::create(platform::Rect{35, 290, 260, 100});
  _descriptionLabel->setTextColor(platform::Color::blackColor());
  _descriptionLabel->setFont(platform::Font::systemFont(14));
  // Zero lines lets a long description wrap within the label's 100-point height.
  _descriptionLabel->setNumberOfLines(0);
  _descriptionLabel->setBackgroundColor(platform::Color::clearColor());
  root.addSubview(_descriptionLabel);
}

void LoginViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  // raised_ records whether the view is moved up; clearing it lets the next edit raise the view
  // again.
  raised_ = 0;
  if (const LoginKind* kind = loginKind(loginType())) {
    _userNameTF->setPlaceholder(std::string(kind->firstPlaceholder));
    // Only type 2 has no second placeholder, so its second field is hidden; validateInput does not
    // require that field for type 2.
    _passWordTF->setHidden(kind->secondPlaceholder == nullptr);
    if (kind->secondPlaceholder) {
      _passWordTF->setPlaceholder(std::string(kind->secondPlaceholder));
      // Secure entry is used only for types 1 and 6, the two whose second field is a password.
      _passWordTF->setSecureTextEntry(kind->secure);
    }
  }
  // The screen is reused for every area, so the description follows the area of this visit.
  _descriptionLabel->setText(_area ? _area->description().value_or("") : "");
  // Runs after the placeholders are set, because whether the password is restored depends on the
  // field's secure flag.
  setRemeberUsername();
}

void LoginViewController::back() { screenlook::popScreen(*this); }

// --- Remembered account ---

void LoginViewController::setRemeberUsername() {
  // Empty when there is no area; setRemeberUsername then reads and writes the keys for the empty
  // code.
  const std::string code = areaCode();
  if (_userDefaults->boolForKey(rememberKey(code))) {
    _userNameTF->setText(_userDefaults->stringForKey(userNameKey(code)));
    // A password is never filled in from the defaults (an earlier version kept it there in
    // plain text; ticking the box below overwrites that with the empty text).
    _passWordTF->setText(_passWordTF->isSecureTextEntry()
                             ? std::string()
                             : _userDefaults->stringForKey(passwordKey(code)));
    _checkBox->setChecked(true);
  } else {
    _userNameTF->setText({});
    _passWordTF->setText({});
  }
  _userDefaults->synchronize();
}

// Runs when the box is ticked and after each successful online login with the box ticked. For
// secure types an empty password is stored, so no password is kept.
void LoginViewController::remeberUserNametoDisk() {
  const std::string code = areaCode();
  _userDefaults->set(rememberKey(code), true);
  _userDefaults->set(userNameKey(code), _userNameTF->text());
  _userDefaults->set(passwordKey(code),
                     _passWordTF->isSecureTextEntry() ? std::string() : _passWordTF->text());
  _userDefaults->synchronize();
}

void LoginViewController::viewChecked(CheckBox& box) {
  if (box.checked()) {
    remeberUserNametoDisk();
    return;
  }
  const std::string code = areaCode();
  // Clearing the box also clears the stored name and second field for this area, not only the
  // flag.
  _userDefaults->set(rememberKey(code), false);
  _userDefaults->set(userNameKey(code), std::string());
  _userDefaults->set(passwordKey(code), std::string());
  _userDefaults->synchronize();
}

// Tapping the label flips the box, so a second tap undoes the first.
void LoginViewController::remeberUserName() { _checkBox->setChecked(!_checkBox->checked()); }

void LoginViewController::reginInput() {
  _userNameTF->resignFirstResponder();
  _passWordTF->resignFirstResponder();
}

// --- Input ---

bool LoginViewController::validateInput() {
  const int type = loginType();
  // For example, type 2 with only the ID card filled is valid, while type 3 with an empty name is
  // not.
  bool valid = !_userNameTF->text().empty() && (type == 2 || !_passWordTF->text().empty());
  if (valid) return true;
  const LoginKind* kind = loginKind(type);
  screenlook::showAlert(std::string(kTitle), std::string(kind ? kind->incomplete : ""), kOK, {},
                        std::static_pointer_cast<AlertViewDelegate>(
                            std::static_pointer_cast<LoginViewController>(shared_from_this())));
  return false;
}

// Types 1 and 6 send the MD5 hex digest of the second field, never its plain text. An unknown type
// yields an empty dictionary, to which checkOnLine still adds mCode and areaCode.
platform::Dictionary LoginViewController::loginParameters(int type, const std::string& first,
                                                          const std::string& second) {
  switch (type) {
    case 1:
    case 6:
      return {{"username", first}, {"password", CryptoUtil::md5HexDigest(second)}};
    case 2:
      return {{"idCard", first}};
    case 3:
      return {{"idCard", first}, {"realName", second}};
    case 4:
      return {{"accountantNo", first}, {"idCard", second}};
    case 5:
      return {{"username", first}, {"idCard", second}};
    default:
      return {};
  }
}

// Uses the same type-to-field mapping and hashing as loginParameters. That way the row storeUser
// writes holds the same values that loginOffline later passes to validUser for this type.
std::shared_ptr<User> LoginViewController::getUser() const {
  auto user = std::make_shared<User>();
  // _userId is whatever the last online answer or offline login set it to.
  user->setId(_userId);
  const std::string& first = _userNameTF->text();
  const std::string& second = _passWordTF->text();
  switch (loginType()) {
    case 1:
    case 6:
      user->setName(first);
      user->setPassword(CryptoUtil::md5HexDigest(second));
      break;
    case 2:
      user->setIdCard(first);
      break;
    case 3:
      user->setIdCard(first);
      user->setRealName(second);
      break;
    case 4:
      user->setAccountantNo(first);
      user->setIdCard(second);
      break;
    case 5:
      user->setName(first);
      user->setIdCard(second);
      break;
    default:
      break;
  }
  return user;
}

// --- Online login ---

void LoginViewController::loginOnline() {
  // On a mobile connection the learner is asked first. Button 0 of that alert runs checkOnLine
  // through alertViewClickedButtonAtIndex, and the other button does nothing.
  if (GlobalModel::sharedModel()->GlobalNetWorkStatus() ==
      std::optional<std::string>("ReachableViaWWAN")) {
    screenlook::showAlert(
        std::nullopt,
        std::string("即将通过2G/3G网络加载数据，为了节约流量推荐您使用WIFI无线网络。"), "继续登陆",
        {"取消"},
        std::static_pointer_cast<AlertViewDelegate>(
            std::static_pointer_cast<LoginViewController>(shared_from_this())),
        kMobileNetworkAlertTag);
    return;
  }
  checkOnLine();
}

void LoginViewController::checkOnLine() {
  if (!validateInput()) return;
  if (!NetWorkUtil::netWorkIsEnable()) {
    screenlook::showAlert(std::string(kTitle), std::string("无法连接,请检查网络"), kOK);
    return;
  }
  // The wait HUD stays up until onLoginAnswer or the failure callback hides it.
  screenhud::showWaitHUD(_progressHUD, view(), "正在登录,请稍候");
  GlobalModel::sharedModel()->setAreaName(_area ? _area->name() : std::nullopt);
  platform::Dictionary params =
      loginParameters(loginType(), _userNameTF->text(), _passWordTF->text());
  // mCode and areaCode are added to every login type's parameters.
  params["mCode"] = kMCode;
  params["areaCode"] = areaCode();
  auto services = ApplicationServices::shared();
  if (!services || !services->netWork()) return;
  // Both callbacks hold only a weak pointer, so an answer that arrives after the screen is gone
  // does nothing.
  std::weak_ptr<LoginViewController> weak =
      std::static_pointer_cast<LoginViewController>(shared_from_this());
  services->netWork()->login(
      params,
      [weak](const std::string& answer) {
        if (auto self = weak.lock()) self->onLoginAnswer(answer);
      },
      [weak](const platform::Error& error) {
        std::printf("error=%s\n", error.localizedDescription().c_str());
        auto self = weak.lock();
        if (!self) return;
        screenhud::hideWaitHUD(self->_progressHUD);
        screenlook::showAlert(std::string(kTitle), std::string("请检查网络"), kOK);
      });
}

void LoginViewController::onLoginAnswer(const std::string& answer) {
  screenhud::hideWaitHUD(_progressHUD);
  // Only the API's refusal, a user id of 0, says the fields are wrong. An answer without an id
  // (`{}`, a gateway's own JSON such as {"message": "系统繁忙", "code": 503}) says nothing of
  // them: the request failed, as a server down does.
  const std::optional<int> userId = userIdOf(answer);
  // A missing id leaves _userId at 0 as well, so nothing later sees the id of an earlier attempt.
  _userId = userId.value_or(0);
  if (!userId) {
    screenlook::showAlert(std::string(kTitle), std::string("请检查网络"), kOK);
    return;
  }
  // A parsed id of 0 is the only case that shows the type's "wrong fields" text.
  if (_userId == 0) {
    screenlook::showAlert(std::string(kTitle), failureText(loginType()), kOK);
    return;
  }
  if (_checkBox->checked()) remeberUserNametoDisk();
  auto model = GlobalModel::sharedModel();
  // The user id and area code are set on the global model before storeUser and enter, which read
  // them.
  model->setUserId(_userId);
  model->setAreaCode(areaCode());
  model->setLoginState(GlobalModel::kLoginOnline);
  storeUser();
  const std::string reminderKey = defaultskeys::mobileReminder(_userId);
  // The mobile reminder default is set only when it is still empty, so a learner's later choice
  // survives every following login.
  if (_userDefaults->stringForKey(reminderKey).empty()) {
    _userDefaults->set(reminderKey, defaultskeys::kReminderOn);
    _userDefaults->synchronize();
  }
  enter(GlobalModel::kLoginOnline);
}

void LoginViewController::storeUser() {
  // One row per user: the stored credentials are always those of the latest online login, so an
  // old password stops passing the offline check once the learner has changed it.
  auto user = getUser();
  auto db = _userDao->db();
  if (!db) return;
  // The delete and the insert share one transaction, so they are committed together and leave
  // exactly one row for the id.
  SQLTransaction transaction(*db);
  _userDao->deleteById(platform::Value(_userId));
  _userDao->insert(*user);
  transaction.commit();
}

void LoginViewController::enter(int loginState) {
  auto model = GlobalModel::sharedModel();
  model->setLoginState(loginState);
  if (auto services = ApplicationServices::shared(); services && services->downloadManager()) {
    // For example, user 57 downloads into the documents folder under "57", which keeps each
    // learner's downloads apart.
    services->downloadManager()->setDownloadToPath(platform::Paths::documents() + "/" +
                                                   std::to_string(model->userId()));
  }
  toNext();
}

// --- Offline login ---

void LoginViewController::loginOffline() {
  if (!validateInput()) return;
  GlobalModel::sharedModel()->setAreaName(_area ? _area->name() : std::nullopt);
  const int type = loginType();
  std::optional<std::string> found = _userDao->validUser(*getUser(), type);
  // No result, an empty result or "0" all mean no stored row matched these fields for this type.
  if (!found || found->empty() || *found == "0") {
    screenlook::showAlert(std::string(kTitle), failureText(type) + ",如第一次请使用在线登录", kOK);
    return;
  }
  // Only the leading integer of the found value is used as the id.
  const int userId = static_cast<int>(platform::leadingInteger(*found));
  // Courses come from the local store for this user and area, since no server is asked offline.
  auto courses = _modelDao->getAllCousre(platform::Value(userId), platform::Value(areaCode()));
  _userId = userId;
  auto model = GlobalModel::sharedModel();
  model->setCourses(std::move(courses));
  model->setAreaCode(areaCode());
  model->setUserId(userId);
  enter(GlobalModel::kLoginOffline);
}

// --- Main screen ---

void LoginViewController::toNext() {
  // The tab bar is built again on each login, so it reflects the login state set just before.
  initTabBarController();
  if (auto nav = navigationController()) nav->pushViewController(_tabBarController, true);
}

void LoginViewController::initTabBarController() {
  // Four tabs in a fixed order: my courses, local courses, study log and settings; titles and
  // icons follow the same order.
  std::vector<std::shared_ptr<platform::ViewController>> screens{
      MyCourseViewController::create(std::string("MyCourseViewController")),
      LocalCourseController::create(), StudyLogController::create(),
      SettingViewController::create(std::string("SettingViewController"))};
  std::vector<std::string> titles{"我的课程", "本地课程", "学习记录", "设置"};
  std::vector<platform::Dictionary> images;
  for (const char* icon : {"icon_mycourse", "icon_localcourse", "btn_studylog_s", "icon_setting"})
    images.push_back({{"Default", icon}, {"Highlighted", icon}, {"Seleted", icon}});
  auto model = GlobalModel::sharedModel();
  _tabBarController = MirelTabBarController::create(screens, images, titles,
                                                    static_cast<unsigned>(model->loginState()));
  model->setTabBarViewController(_tabBarController);
  auto self = std::static_pointer_cast<LoginViewController>(shared_from_this());
  _tabBarController->setDelegate(std::static_pointer_cast<MirelTabBarControllerDelegate>(self));
  _tabBarController->tabBar()->setBackgroundImage(platform::Image::named("c-2-1.png"));
  // The way back to this screen while logged in would be an untitled button (this screen's
  // title is empty); a learner leaves the main screen by logging out in the settings.
  _tabBarController->navigationItem().setHidesBackButton(true);
  // As the navigation delegate, this screen hides or shows the tab bar for each screen pushed
  // above it.
  if (auto nav = navigationController())
    nav->setDelegate(std::static_pointer_cast<NavigationControllerDelegate>(self));
}

void LoginViewController::navigationControllerWillShowViewController(
    platform::NavigationController&, platform::ViewController& shown, bool) {
  // The tab bar follows the hidesBottomBarWhenPushed flag of the screen about to appear, animated.
  if (_tabBarController) _tabBarController->hidesTabBar(shown.hidesBottomBarWhenPushed(), true);
}

void LoginViewController::tabBarControllerShouldSelectIndex(MirelTabBarController&,
                                                            unsigned index) {
  // Only tab 0 in an offline session shows the alert. Its button 1 pops the main screen back to
  // this login screen (see alertViewClickedButtonAtIndex).
  if (index != 0 || GlobalModel::sharedModel()->loginState() != GlobalModel::kLoginOffline) return;
  screenlook::showAlert(std::string(kTitle), std::string("您目前处于离线登录状态，请在线登录"),
                        "取消", {kOK},
                        std::static_pointer_cast<AlertViewDelegate>(
                            std::static_pointer_cast<LoginViewController>(shared_from_this())),
                        kOfflineGateAlertTag);
}

void LoginViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert,
                                                        int buttonIndex) {
  if (alert.tag() == kOfflineGateAlertTag && buttonIndex == 1) {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
  } else if (alert.tag() == kMobileNetworkAlertTag && buttonIndex == 0) {
    checkOnLine();
  }
}

// --- Keyboard ---

bool LoginViewController::textFieldShouldReturn(platform::TextField& field) {
  // Return on the first field moves to the second; return on the second ends editing and starts an
  // online login, including the mobile network question.
  if (&field == _userNameTF.get()) {
    _passWordTF->becomeFirstResponder();
  } else if (&field == _passWordTF.get()) {
    _passWordTF->resignFirstResponder();
    loginOnline();
  }
  return true;
}

// The step runs on the main run loop's next turn and is bound weakly, so it is skipped if the
// screen is gone. Moving from one field to the other queues end-then-begin, that is down then up,
// so the view ends up raised.
void LoginViewController::later(void (LoginViewController::*step)()) {
  platform::RunLoop::main()->performAfter(platform::seconds(0), screenlook::weakAction(*this, step),
                                          this);
}

void LoginViewController::textFieldDidBeginEditing(platform::TextField&) {
  later(&LoginViewController::moveViewUp);
}

void LoginViewController::textFieldDidEndEditing(platform::TextField&) {
  later(&LoginViewController::moveViewToOriginal);
}

void LoginViewController::moveViewUp() {
  // For example, the first edit turns raised_ from 0 to 40 and moves the frame up 40 points; a
  // second begin while raised returns, so the view never moves up twice.
  if (raised_ != 0) return;
  raised_ = kRaise;
  auto root = view();
  platform::View::animate(kMoveSeconds,
                          [root] { root->setFrame(root->frame().offsetBy(0, -kRaise)); });
}

void LoginViewController::moveViewToOriginal() {
  // Moves down only if moveViewUp moved the view up, which restores the frame it had before.
  if (raised_ == 0) return;
  raised_ = 0;
  auto root = view();
  platform::View::animate(kMoveSeconds,
                          [root] { root->setFrame(root->frame().offsetBy(0, kRaise)); });
}

// --- Local media server ---

void LoginViewController::startHttpServer() {
  auto services = ApplicationServices::shared();
  if (!services) return;
  // The server is created once and kept in the shared services, so later calls reuse it; if it is
  // already running, nothing changes.
  if (!services->httpServer()) services->setHttpServer(std::make_shared<LocalHttpServer>());
  auto server = services->httpServer();
  if (server->isRunning()) return;
  server->setDocumeentRoot();
  server->start();
}
