/*
 * Plays one lecture in landscape: the movie player fills the screen, and a control layer sits over
 * it. In that layer a two-page scroll view holds the bare video on page 0 and the lecture's web
 * page on page 1. loadLecture picks the playback addresses and must run before the player and web
 * view are built. If a finished download has all its files, it serves them through the local HTTP
 * server; otherwise it uses the lecture's online addresses. A half-second timer moves the progress
 * bar, and a one-second timer adds study-time steps past the already credited point. It also
 * pauses after idle time, and the idle count is shared with every other player in the process.
 * back() runs once: it saves the listen history, stops the server and dismisses the screen.
 */
#include "screens/player/PlayVideoViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "alerts/NoticeHUDView.h"
#include "dao/CourseWareDao.h"
#include "download/DownloadUtil.h"
#include "download/LectureURL.h"
#include "download/StoredLecture.h"
#include "httpserver/core/HTTPServer.h"
#include "model/GlobalModel.h"
#include "model/ListenHistory.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "screens/common/ApplicationServices.h"
#include "screens/common/DefaultsKeys.h"
#include "screens/common/ScreenLook.h"
#include "screens/common/ScreenNotifications.h"
#include "studytime/UnsentStudyTime.h"
#include "util/DateUtil.h"
#include "widgets/ProgressHUD.h"

namespace {

// One count for every player of the process: a player opened after another goes on from where
// the last one left it.
int gIdleSeconds = 0;

// Point widths of the tall and short landscape screens; the right-hand controls on a tall screen
// move by their difference, 88.
constexpr double kTallWidth = 568;
constexpr double kShortWidth = 480;

// Pads 0 to 9 with a leading zero, e.g. 7 gives "07" and 42 stays "42".
std::string twoDigits(int value) {
  return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

}  // namespace

PlayVideoViewController::PlayVideoViewController(std::optional<std::string> nibName)
    : ViewController(std::move(nibName)) {}

// The resume jump is queued on the main run loop under `this`, so it is cancelled here along with
// both repeating timers.
PlayVideoViewController::~PlayVideoViewController() {
  cancelResumeJump();
  if (_progressUpdateTimer) _progressUpdateTimer->invalidate();
  if (_studylogTimer) _studylogTimer->invalidate();
}

// Uses shared_from_this, so it works only once a shared_ptr owns the screen, not in the
// constructor.
std::shared_ptr<PlayVideoViewController> PlayVideoViewController::self() {
  return std::static_pointer_cast<PlayVideoViewController>(shared_from_this());
}

// These read and write the process-wide count, not a per-screen one.
int PlayVideoViewController::idleSeconds() { return gIdleSeconds; }
void PlayVideoViewController::setIdleSeconds(int seconds) { gIdleSeconds = seconds; }

unsigned PlayVideoViewController::supportedInterfaceOrientations() const {
  return platform::InterfaceOrientationMask::Landscape;
}

// Only the two landscape orientations are accepted, matching the landscape mask above.
bool PlayVideoViewController::shouldAutorotateToInterfaceOrientation(
    platform::InterfaceOrientation o) const {
  return o == platform::InterfaceOrientation::LandscapeLeft ||
         o == platform::InterfaceOrientation::LandscapeRight;
}

double PlayVideoViewController::screenWidth() const {
  return screenlook::isTallScreen() ? kTallWidth : kShortWidth;
}

// The year as text; download rows, history and step records are all keyed by it.
std::string PlayVideoViewController::yearText() const { return screenlook::numberText(_year); }

// --- Opening ---

void PlayVideoViewController::viewDidLoad() {
  platform::assertMainThread("PlayVideoViewController::viewDidLoad");
  ViewController::viewDidLoad();
  platform::Application::sharedApplication().setStatusBarStyle(2);
  // The observer holds only a weak pointer, so the notification center does not keep a closed
  // player alive; the token lives in mobileObserver_.
  std::weak_ptr<PlayVideoViewController> weak = self();
  mobileObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kReachableViaWWAN, [weak](const platform::Notification&) {
        if (auto strong = weak.lock()) strong->netWorkStateChange();
      });
  _studyDao = std::make_shared<StudyLogDao>();
  _modelDao = std::make_shared<ModelDao>();
  courseWareDao_ = std::make_shared<CourseWareDao>();
  auto services = ApplicationServices::shared();
  // Without the shared services the steps go to a backlog that only this screen holds.
  backlog_ = services ? services->studyTimeBacklog() : std::make_shared<StudyTimeBacklog>();
  _applicationMusicPlayer = platform::MusicPlayerController::applicationMusicPlayer();
  initView();
  _isAutoNext = true;
  isUpdateCurrTime = true;
}

void PlayVideoViewController::initView() {
  view()->setBackgroundColor(platform::Color::blackColor());
  // loadLecture comes first because initControlView loads playbackPageUrl_ and setPlayerController
  // plays playbackVideoUrl_.
  if (_cw) loadLecture();
  initNavBar();
  initControlView();
  setPlayerController();
  GlobalModel::sharedModel()->setIsRefresh(false);
}

void PlayVideoViewController::loadLecture() {
  // A jump queued for the previous lecture would seek the new one, so it is dropped before
  // anything else.
  cancelResumeJump();
  _isJump = false;
  // Each lecture counts its own ten seconds to its first step.
  _playSecond = 0;
  isDownLoadVedioCw(*_cw);

  auto model = GlobalModel::sharedModel();
  const platform::Value userId(model->userId());
  // The store holds the server's minutes as of the last course fetch; a lecture object that a
  // screen kept from before an upload would credit the uploaded stretch again.
  creditedMinutes_ = static_cast<double>(_cw->listenedMins().value_or(0));
  // A stored row with minutes overrides the lecture object's minutes; each missing key field is
  // passed as an empty value.
  const model::Text& area = model->areaCode();
  if (auto stored = courseWareDao_->queryCwByUserId(
          userId, area ? platform::Value(*area) : platform::Value(),
          _year ? platform::Value(*_year) : platform::Value(),
          _reclassId ? platform::Value(*_reclassId) : platform::Value(),
          _cw->cwId() ? platform::Value(*_cw->cwId()) : platform::Value())) {
    if (stored->listenedMins()) creditedMinutes_ = static_cast<double>(*stored->listenedMins());
  }
  // The unsent seconds leave out a waiting settlement's seconds that those minutes count.
  const std::int64_t unsent = UnsentStudyTime::seconds(
      *_studyDao, userId, _year.value_or(0), platform::Value(screenlook::numberText(_reclassId)),
      _cw->cwId().value_or(0), static_cast<std::int64_t>(creditedMinutes_));
  // _localLisMins holds seconds: the unsent seconds plus this lecture's seconds waiting in the
  // backlog.
  _localLisMins = static_cast<float>(unsent + backlog_->waitingSeconds(stepRecord(*_cw)));
  // Example: 12 credited minutes and 45 local seconds give creditedUpTo_ = 765, so steps count
  // only once playback passes 765 s.
  creditedUpTo_ = creditedMinutes_ * 60.0 + _localLisMins;
}

void PlayVideoViewController::initNavBar() {
  const double w = screenWidth();
  _navBar = platform::NavigationBar::create(platform::Rect{0, 0, w, 44});
  _navBar->setTintColor(platform::Color::blackColor());
  _topView = screenlook::filledView({0, 0, w, 44}, platform::Color::blackColor());
  _navBar->addSubview(_topView);
  // The title starts at x 48, just past the 44-point back button, and is 488 or 400 points wide
  // depending on the screen.
  _titleLabel = platform::Label::create(platform::Rect{48, 0, w == kTallWidth ? 488.0 : 400.0, 44});
  _titleLabel->setTextColor(platform::Color::whiteColor());
  _titleLabel->setBackgroundColor(platform::Color::clearColor());
  _titleLabel->setFont(platform::Font::systemFont(20));
  _titleLabel->setTextAlignment(platform::TextAlignment::Center);
  _titleLabel->setText(_cw ? _cw->name().value_or("") : "");
  _topView->addSubview(_titleLabel);
  auto item = std::make_shared<platform::NavigationItem>();
  item->setTitle(std::string());
  backButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
  backButton_->setFrame({0, 0, 44, 44});
  backButton_->setBackgroundImage(platform::Image::named("btn_video_back"));
  backButton_->addTarget(self(), &PlayVideoViewController::back,
                         platform::ControlEvent::TouchUpInside);
  item->setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(backButton_));
  _navBar->pushNavigationItem(item, false);
}

// Builds a 300-point layer: a 44-point nav bar, a 212-point paging scroll view whose second page
// (x = w) is the web view, and a 44-point bottom bar at y 256.
void PlayVideoViewController::initControlView() {
  const double w = screenWidth();
  const bool tall = w == kTallWidth;
  const double shift = tall ? 88 : 0;
  auto me = self();

  _controlView = platform::View::create(platform::Rect{0, 0, w, 300});
  _controlView->setBackgroundColor(platform::Color::clearColor());

  _scrollView = platform::ScrollView::create(platform::Rect{0, 44, w, 212});
  _scrollView->setBackgroundColor(platform::Color::clearColor());
  _scrollView->setPagingEnabled(true);
  _scrollView->setContentSize({w * 2, 212});
  _scrollView->setShowsHorizontalScrollIndicator(false);
  _scrollView->setDelegate(std::static_pointer_cast<platform::ScrollViewDelegate>(me));
  _tapGR = std::make_shared<platform::TapGestureRecognizer>();
  _tapGR->addTarget(me, &PlayVideoViewController::switchControlViewState);
  _scrollView->addGestureRecognizer(_tapGR);
  _webView = platform::WebView::create(platform::Rect{w, 0, w, 212});
  _webView->setScalesPageToFit(true);
  if (!playbackPageUrl_.empty()) _webView->loadRequest(platform::URLRequest(playbackPageUrl_));
  _scrollView->addSubview(_webView);
  _controlView->addSubview(_scrollView);

  _controlBottomView = screenlook::filledView({0, 256, w, 44}, platform::Color::blackColor());
  // Each button's tag (0 previous, 1 play/pause, 2 next) is what videoControl switches on.
  auto control = [&](const platform::Rect& frame, const char* image, int tag) {
    auto button = platform::Button::buttonWithType(platform::ButtonType::Custom);
    button->setFrame(frame);
    button->setImage(platform::Image::named(image));
    button->setTag(tag);
    button->addTarget(me, &PlayVideoViewController::videoControl,
                      platform::ControlEvent::TouchUpInside);
    _controlBottomView->addSubview(button);
    return button;
  };
  _btnLast = control({10, 10, 24, 24}, "btn_last", 0);
  _btnPlay = control({43, 7, 30, 30}, "btn_pause", 1);
  _btnNext = control({83, 10, 24, 24}, "btn_next", 2);

  auto timeLabel = [&](const platform::Rect& frame) {
    auto label = platform::Label::create(frame);
    label->setTextColor(platform::Color::whiteColor());
    label->setBackgroundColor(platform::Color::clearColor());
    label->setFont(platform::Font::systemFont(11));
    label->setText("00:00:00");
    _controlBottomView->addSubview(label);
    return label;
  };
  _beginLabel = timeLabel({115, 1, 50, 44});
  // The slider's 0..1 value is a fraction of the video's duration; progressValueChange turns it
  // into seconds.
  _progressView = platform::Slider::create(platform::Rect{165, 0, tall ? 255.0 : 167.0, 44});
  _progressView->setMinimumValue(0);
  _progressView->setMaximumValue(1);
  _progressView->setValue(0);
  _progressView->setThumbImage(platform::Image::named("thumb"));
  _progressView->setMaximumTrackImage(platform::Image::named("min"));
  _progressView->setMinimumTrackImage(platform::Image::named("max"));
  _progressView->addTarget(me, &PlayVideoViewController::progressValueChange,
                           platform::ControlEvent::ValueChanged);
  auto progressTap = std::make_shared<platform::TapGestureRecognizer>();
  // Touches are not cancelled, so the slider still gets its drag while the tap gives a jump.
  progressTap->setCancelsTouchesInView(false);
  progressTap->addTarget(me, &PlayVideoViewController::progressViewJump);
  _progressView->addGestureRecognizer(progressTap);
  _controlBottomView->addSubview(_progressView);
  _endLabel = timeLabel({338 + shift, 1, 50, 44});

  _soundIv = platform::Button::buttonWithType(platform::ButtonType::Custom);
  _soundIv->setFrame({392 + shift, 12, 22, 22});
  _soundIv->setBackgroundImage(platform::Image::named("sound"));
  _soundIv->addTarget(me, &PlayVideoViewController::showSoundBar,
                      platform::ControlEvent::TouchUpInside);
  _controlBottomView->addSubview(_soundIv);
  _btnSwitch = platform::Button::buttonWithType(platform::ButtonType::Custom);
  _btnSwitch->setFrame({432 + shift, 12, 39, 24});
  _btnSwitch->setBackgroundImage(platform::Image::named("btn_switch_sound"));
  _btnSwitch->addTarget(me, &PlayVideoViewController::switchModel,
                        platform::ControlEvent::TouchUpInside);
  _controlBottomView->addSubview(_btnSwitch);
  _controlView->addSubview(_controlBottomView);
  _controlView->addSubview(_navBar);

  _soundSlider = platform::Slider::create(platform::Rect{354 + shift, 190, 100, 30});
  // Rotated a quarter turn to stand upright; it stays hidden until showSoundBar toggles it.
  _soundSlider->setTransform(platform::AffineTransform::rotation(-M_PI / 2));
  _soundSlider->setHidden(true);
  _soundSlider->setMinimumValue(0);
  _soundSlider->setMaximumValue(1);
  _soundSlider->setValue(_applicationMusicPlayer->volume());
  _soundSlider->setThumbImage(platform::Image::named("sound_thumb"));
  _soundSlider->setMinimumTrackImage(platform::Image::named("sound_progress_bg"));
  _soundSlider->setMaximumTrackImage(platform::Image::named("sound_progress_bg"));
  _soundSlider->addTarget(me, &PlayVideoViewController::soundProgressValueChange,
                          platform::ControlEvent::ValueChanged);
  auto soundTap = std::make_shared<platform::TapGestureRecognizer>();
  soundTap->addTarget(me, &PlayVideoViewController::soundProgressViewJump);
  _soundSlider->addGestureRecognizer(soundTap);
  _controlView->addSubview(_soundSlider);

  // Outside the course detail entry there is no list to step through, so previous and next are
  // hidden and the play button, time label and bar move left into their space.
  if (_enterIndex != kEnterFromCourseDetail) {
    _btnLast->setHidden(true);
    _btnNext->setHidden(true);
    _btnPlay->setFrame({10, 7, 30, 30});
    _beginLabel->setFrame({48, 1, 50, 44});
    _progressView->setFrame({100, 0, tall ? 310.0 : 222.0, 44});
  }

  // Both timers hold weak pointers, so they call nothing once the screen is gone. logStudyTime
  // treats each one-second tick as one played second.
  std::weak_ptr<PlayVideoViewController> weak = me;
  _progressUpdateTimer =
      platform::Timer::scheduled(platform::seconds(0.5), true, [weak](platform::Timer&) {
        if (auto strong = weak.lock()) strong->updateProgressView();
      });
  _studylogTimer =
      platform::Timer::scheduled(platform::seconds(1.0), true, [weak](platform::Timer&) {
        if (auto strong = weak.lock()) strong->logStudyTime();
      });
}

void PlayVideoViewController::setPlayerController() {
  _playerController = platform::MoviePlayerController::create();
  _playerController->setMovieSourceType(platform::MovieSourceType::Streaming);
  _playerController->setContentURL(playbackVideoUrl_);
  _playerController->setControlStyle(platform::MovieControlStyle::None);
  // The player view starts 20 points above the top and is 320 tall; the control layer is added
  // after it so it sits on top.
  _playerController->view()->setFrame({0, -20, screenWidth(), 320});
  view()->addSubview(_playerController->view());
  view()->addSubview(_controlView);
  _playerController->play();
  // The HUD stays up until the player reports Playing or a playable load state.
  _progressHUD = ProgressHUD::reusableHUDForView(_playerController->view());
  _progressHUD->setLabelText(std::string("正在打开视频，请稍候"));
  _progressHUD->show(true);

  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<PlayVideoViewController> weak = self();
  // Each observer listens only to this player object; the tokens are dropped on disappearance.
  // playVideo reuses this player, so the observers stay valid across lectures.
  auto observe = [&](const char* name,
                     void (PlayVideoViewController::*method)(const platform::Notification&)) {
    playerObservers_.push_back(center.addObserver(name, _playerController.get(),
                                                  [weak, method](const platform::Notification& n) {
                                                    if (auto strong = weak.lock())
                                                      ((*strong).*method)(n);
                                                  }));
  };
  observe(platform::kMoviePlayerPlaybackStateDidChangeNotification,
          &PlayVideoViewController::playStateChange);
  observe(platform::kMoviePlayerLoadStateDidChangeNotification,
          &PlayVideoViewController::loadStateChangeNotification);
  observe(platform::kMoviePlayerPlaybackDidFinishNotification,
          &PlayVideoViewController::videoPlaybackFinish);
}

// Timers and player observers are released here; the mobile-network observer is kept.
void PlayVideoViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  if (_progressUpdateTimer) _progressUpdateTimer->invalidate();
  if (_studylogTimer) _studylogTimer->invalidate();
  _progressUpdateTimer.reset();
  _studylogTimer.reset();
  playerObservers_.clear();
}

// --- Offline ---

void PlayVideoViewController::isDownLoadVedioCw(const CourseWare& lecture) {
  auto model = GlobalModel::sharedModel();
  playsStoredCopy_ = false;
  playbackVideoUrl_ = webAddress(lecture.videoUrl());
  playbackPageUrl_ = webAddress(lecture.url());
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadDao()) return;
  const std::string area = model->areaCode().value_or("");
  const bool finished = services->downloadDao()->queryByState(
      platform::Value(model->userId()),
      lecture.cwId() ? platform::Value(*lecture.cwId()) : platform::Value(),
      platform::Value(DownloadDao::kStateFinished), platform::Value(area),
      platform::Value(yearText()));
  if (!finished) return;
  const std::string key =
      DownloadUtil::getAbsoluteString(area, yearText(), screenlook::numberText(lecture.cwId()));
  // A copy that lacks its playlist, or a file its playlist names, plays nothing past it: the
  // lecture plays online.
  const std::string folder =
      platform::Paths::documents() + "/" + std::to_string(model->userId()) + "/" + key;
  std::string playlist;
  if (StoredLecture::missingFile(folder, lecture.videoUrl().value_or(""), &playlist)) return;
  // The server is started before the port is read, so a listening port can override the configured
  // one.
  startHttpServer();
  std::uint16_t port = LocalHttpServer::configuredPort();
  if (auto server = services->httpServer()) {
    if (std::uint16_t listening = server->listeningPort()) port = listening;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/" + key;
  // The playlist is asked for by the name it is stored under; the server decodes the request's
  // escapes, so the name is asked for escaped.
  playbackVideoUrl_ = base + "/" + LectureURL::escapedForPath(playlist);
  // The lecture page is served from the same folder key as the playlist.
  playbackPageUrl_ = base + "/leture.htm";
  playsStoredCopy_ = true;
}

// Creates the server on first use and points the download manager at documents/<userId>. A server
// that is already running is left as it is.
void PlayVideoViewController::startHttpServer() {
  auto services = ApplicationServices::shared();
  if (!services) return;
  if (!services->httpServer()) services->setHttpServer(std::make_shared<LocalHttpServer>());
  const std::string folder =
      platform::Paths::documents() + "/" + std::to_string(GlobalModel::sharedModel()->userId());
  if (services->downloadManager()) services->downloadManager()->setDownloadToPath(folder);
  auto server = services->httpServer();
  if (server->isRunning()) return;
  server->setDocumeentRoot();
  server->start();
}

std::string PlayVideoViewController::webAddress(const std::optional<std::string>& url) {
  return url && LectureURL::isFetchable(*url) ? *url : std::string();
}

// Text after the last slash, or the whole string without one: "a/b/c.m3u8" gives "c.m3u8".
std::string PlayVideoViewController::getFileName(const std::string& url) {
  auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// Seconds as HH:MM:SS, with hours taken modulo 60 (216000 / 3600); e.g. 3725 gives "01:02:05".
std::string PlayVideoViewController::toVideoTime(int t) {
  return twoDigits((t % 216000) / 3600) + ":" + twoDigits((t % 3600) / 60) + ":" +
         twoDigits(t % 60);
}

// --- Movie player events ---

void PlayVideoViewController::playStateChange(const platform::Notification&) {
  switch (_playerController->playbackState()) {
    case platform::MoviePlaybackState::Playing:
      isUpdateCurrTime = true;
      _btnPlay->setImage(platform::Image::named("btn_pause"));
      if (!_isJump) scheduleResumeJump();
      if (_progressHUD) _progressHUD->setHidden(true);
      break;
    case platform::MoviePlaybackState::Paused:
      _btnPlay->setImage(platform::Image::named("btn_play"));
      break;
    case platform::MoviePlaybackState::SeekingForward:
    case platform::MoviePlaybackState::SeekingBackward:
      isUpdateCurrTime = false;
      _btnPlay->setImage(platform::Image::named("btn_play"));
      break;
    default:
      break;
  }
}

void PlayVideoViewController::loadStateChangeNotification(const platform::Notification&) {
  // Only when the load state is Playable is the duration shown and the HUD hidden.
  if (_playerController->loadState() != platform::MovieLoadState::Playable) return;
  _endLabel->setText(toVideoTime(static_cast<int>(_playerController->duration())));
  if (_progressHUD) _progressHUD->setHidden(true);
}

void PlayVideoViewController::videoPlaybackFinish(const platform::Notification& notification) {
  // After back() the player's own finish notice must not start another lecture or alert.
  if (closed_) return;
  if (const platform::Value* error = platform::find(
          notification.userInfo, platform::kMoviePlayerPlaybackDidFinishErrorUserInfoKey)) {
    _playerController->stop();
    // A stored copy the player cannot decode has its download row set back to queued before the
    // alert; the alert's button closes the player.
    if (playsStoredCopy_ && isUndecodable(error->object<platform::Error>())) returnToDownloads();
    screenlook::showAlert(
        std::string("提示"),
        std::string(_enterIndex == kEnterFromStudyDetail ? "此课件未下载，请在线登录播放"
                                                         : "课件不能播放!"),
        "关闭", {}, std::static_pointer_cast<AlertViewDelegate>(self()), kTagPlaybackError);
    return;
  }
  // The user's exit closes the player, and an automatic finish moves to the next lecture, closing
  // when there is none. Resetting _isAutoNext lets a manual switch suppress exactly one finish
  // notice.
  if (_userExit) {
    back();
  } else if (_isAutoNext) {
    playVideo(1, true);
  }
  _isAutoNext = true;
}

// A null error is not undecodable.
bool PlayVideoViewController::isUndecodable(const std::shared_ptr<platform::Error>& error) {
  return error && error->domain() == platform::kMoviePlayerErrorDomain &&
         error->code() == platform::kMoviePlayerErrorUndecodable;
}

// Requeues this lecture's download row for the current user, area and year.
void PlayVideoViewController::returnToDownloads() {
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadDao() || !_cw) return;
  auto model = GlobalModel::sharedModel();
  services->downloadDao()->update(platform::Value(model->userId()),
                                  _cw->cwId() ? platform::Value(*_cw->cwId()) : platform::Value(),
                                  platform::Value(DownloadDao::kStateQueued),
                                  platform::Value(model->areaCode().value_or("")),
                                  platform::Value(yearText()));
}

void PlayVideoViewController::updateProgressView() {
  // Updates stop while seeking; a position the player cannot give yet (NaN) leaves the labels as
  // they were.
  if (!isUpdateCurrTime || !_playerController) return;
  const double position = _playerController->currentPlaybackTime();
  if (std::isnan(position)) return;
  _beginLabel->setText(toVideoTime(static_cast<int>(position)));
  // Example: 30 s into 120 s gives 0.25. A zero or unknown duration gives a non-finite ratio, and
  // the bar shows 0.
  const double ratio = position / _playerController->duration();
  _progressView->setValue(std::isfinite(ratio) ? ratio : 0, true);
}

void PlayVideoViewController::netWorkStateChange() {
  auto model = GlobalModel::sharedModel();
  const std::string reminder = platform::UserDefaults::standard().stringForKey(
      defaultskeys::mobileReminder(model->userId()));
  // Acts only when the user's mobile reminder is on and the global status is WWAN. A single alert
  // is created and reused, so repeated notices do not stack alerts.
  if (reminder != defaultskeys::kReminderOn ||
      model->GlobalNetWorkStatus().value_or("") != "ReachableViaWWAN")
    return;
  _playerController->pause();
  if (!_alertView) {
    _alertView =
        platform::AlertView::create(std::string("提示"), std::string("网络切换到3G是否继续听课?"),
                                    std::static_pointer_cast<AlertViewDelegate>(self()),
                                    std::string("不听"), std::vector<std::string>{"继续"});
    _alertView->setTag(kTagMobileData);
  }
  if (!_alertView->isVisible()) _alertView->show();
}

// --- Controls ---

void PlayVideoViewController::touchesBegan(const std::vector<platform::Touch>& touches) {
  // Any touch on the screen restarts the shared idle count.
  gIdleSeconds = 0;
  ViewController::touchesBegan(touches);
}

void PlayVideoViewController::videoControl(platform::Control& sender) {
  switch (sender.tag()) {
    case 0:
      // Without a lecture list there is nothing to switch to. Previous also clears _isAutoNext so
      // the replaced lecture's finish does not advance.
      if (!_cws) return;
      _isAutoNext = false;
      playVideo(0, false);
      break;
    case 1:
      // Only Playing and Paused toggle; during other states the button does nothing.
      if (_playerController->playbackState() == platform::MoviePlaybackState::Playing) {
        _btnPlay->setImage(platform::Image::named("btn_play"));
        _playerController->pause();
      } else if (_playerController->playbackState() == platform::MoviePlaybackState::Paused) {
        _btnPlay->setImage(platform::Image::named("btn_pause"));
        _playerController->play();
      }
      break;
    case 2:
      if (!_cws) return;
      // The replaced lecture's finish notice must not advance a second time.
      _isAutoNext = false;
      playVideo(1, false);
      break;
    default:
      break;
  }
}

void PlayVideoViewController::progressValueChange() {
  gIdleSeconds = 0;
  // Example: a slider value of 0.5 on a 3600 s video seeks to 1800 s and shows "00:30:00".
  const double position = _playerController->duration() * _progressView->value();
  _playerController->setCurrentPlaybackTime(position);
  _beginLabel->setText(toVideoTime(static_cast<int>(position)));
}

void PlayVideoViewController::progressViewJump(platform::GestureRecognizer& tap) {
  const double width = _progressView->bounds().size.width;
  // A zero-width bar would divide by zero, so the tap is ignored.
  if (width <= 0) return;
  _progressView->setValue(tap.locationInView(_progressView.get()).x / width);
  progressValueChange();
}

void PlayVideoViewController::soundProgressValueChange() {
  gIdleSeconds = 0;
  _applicationMusicPlayer->setVolume(_soundSlider->value());
  // The icon shows the muted image only at volume 0.
  _soundIv->setBackgroundImage(
      platform::Image::named(_applicationMusicPlayer->volume() != 0 ? "sound" : "sound_clear"));
}

void PlayVideoViewController::soundProgressViewJump(platform::GestureRecognizer& tap) {
  // The slider stands upright: its length runs along its own x axis.
  const double length = _soundSlider->bounds().size.width;
  if (length <= 0) return;
  _soundSlider->setValue(tap.locationInView(_soundSlider.get()).x / length);
  soundProgressValueChange();
}

void PlayVideoViewController::showSoundBar() { _soundSlider->setHidden(!_soundSlider->isHidden()); }

// On the video page (offset 0) it pages to the lecture page, and from the lecture page it returns
// and hides the bars. Mid-scroll offsets do nothing.
void PlayVideoViewController::switchModel() {
  gIdleSeconds = 0;
  const double w = screenWidth();
  const double offset = _scrollView->contentOffset().x;
  if (offset == 0) {
    _scrollView->setContentOffset({w, 0}, true);
  } else if (offset >= w) {
    _scrollView->setContentOffset({0, 0}, true);
    setControlViewState(0);
  }
}

void PlayVideoViewController::switchControlViewState() {
  gIdleSeconds = 0;
  setControlViewState(_controlViewState == 1 ? 0 : 1);
}

// State 1 shows the bars and state 0 fades them and hides the status bar. The bars are first put
// back at x 0, because scrolling slides them sideways.
void PlayVideoViewController::setControlViewState(int state) {
  _controlViewState = state;
  auto atLeft = [](platform::View& bar) {
    platform::Rect frame = bar.frame();
    frame.origin.x = 0;
    bar.setFrame(frame);
  };
  atLeft(*_navBar);
  atLeft(*_controlBottomView);
  if (state == 0) platform::Application::sharedApplication().setStatusBarHidden(true);
  auto nav = _navBar;
  auto bottom = _controlBottomView;
  platform::View::animate(0.2, [nav, bottom, state] {
    nav->setAlpha(state == 1 ? 1 : 0);
    bottom->setAlpha(state == 1 ? 1 : 0);
  });
  _soundSlider->setHidden(true);
}

void PlayVideoViewController::scrollViewDidScroll(platform::ScrollView& scrollView) {
  if (&scrollView != _scrollView.get() || !_navBar) return;
  const double w = screenWidth();
  double offset = scrollView.contentOffset().x;
  // The offset is clamped to one page width so the bars never slide past x 0.
  if (offset > w) {
    offset = w;
    scrollView.setContentOffset({w, 0});
  }
  for (platform::View* bar :
       {static_cast<platform::View*>(_navBar.get()), _controlBottomView.get()}) {
    bar->setAlpha(1);
    platform::Rect frame = bar->frame();
    // The bars slide with the page: on a 480-point screen, offset 0 puts them off-screen at x 480,
    // offset 240 at x 240 and offset 480 at x 0.
    frame.origin.x = w - offset;
    bar->setFrame(frame);
  }
  // On the video page (offset 0) the status bar is hidden; anywhere short of the full second page,
  // the state counts as 0.
  platform::Application::sharedApplication().setStatusBarHidden(offset == 0);
  if (offset >= 0 && offset < w) {
    _controlViewState = 0;
    _btnSwitch->setBackgroundImage(platform::Image::named("btn_switch_sound"));
  } else {
    _controlViewState = 1;
    _btnSwitch->setBackgroundImage(platform::Image::named("btn_switch_video"));
  }
  _soundSlider->setHidden(true);
}

// --- Switching and closing ---

void PlayVideoViewController::playVideo(int direction, bool failToClose) {
  if (closed_) return;
  const int count = _cws ? static_cast<int>(_cws->size()) : 0;
  if (direction == 0) {
    if (_cwIndex <= 0) {
      NoticeHUDView::hudWithBody(std::string("没有视频可以切换"), 0, 2.0, true);
      return;
    }
    _cwIndex -= 1;
  } else {
    if (_cwIndex + 1 >= count) {
      NoticeHUDView::hudWithBody(std::string("没有视频可以切换"), 0, 2.0, true);
      if (failToClose) back();
      return;
    }
    _cwIndex += 1;
  }
  // The same player is reused: the new lecture's addresses go to it and to the web view, and then
  // it plays.
  _cw = (*_cws)[_cwIndex];
  // A resume position belongs to the lecture the player was opened on.
  resumePosition_.reset();
  loadLecture();
  _titleLabel->setText(_cw->name().value_or(""));
  _playerController->setContentURL(playbackVideoUrl_);
  _webView->loadRequest(platform::URLRequest(playbackPageUrl_));
  _playerController->play();
}

void PlayVideoViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert,
                                                            int buttonIndex) {
  switch (alert.tag()) {
    // On the mobile-data alert, button 1 continues and any other closes. On the idle alert, button
    // 0 closes and any other resumes.
    case kTagMobileData:
      if (buttonIndex == 1) {
        _playerController->play();
      } else {
        back();
      }
      break;
    case kTagPlaybackError:
      back();
      break;
    case kTagIdle:
      if (buttonIndex == 0) {
        back();
      } else {
        _playerController->play();
      }
      break;
    default:
      break;
  }
}

// closed_ makes this run once. The pending jump is cancelled and the player paused before the
// history reads the position. kUpdateListenedMins is posted after the history is saved.
void PlayVideoViewController::back() {
  if (closed_) return;
  closed_ = true;
  _userExit = true;
  cancelResumeJump();
  stopPlayer();
  insertHistroy();
  if (auto services = ApplicationServices::shared(); services && services->httpServer())
    services->httpServer()->stop();
  platform::NotificationCenter::defaultCenter().post(kUpdateListenedMins);
  backLastView();
}

void PlayVideoViewController::stopPlayer() {
  _playerController->setInitialPlaybackTime(-1.0);
  _playerController->pause();
}

void PlayVideoViewController::backLastView() {
  // Restores status bar style 0 after viewDidLoad set style 2.
  platform::Application::sharedApplication().setStatusBarStyle(0);
  dismissViewControllerAnimated(true);
}

// --- Study time ---

void PlayVideoViewController::logStudyTime() {
  // Only seconds of actual playback count, both for study steps and for idle time.
  if (!_playerController || !_cw ||
      _playerController->playbackState() != platform::MoviePlaybackState::Playing)
    return;
  ++_playSecond;
  ++gIdleSeconds;
  // A position the player cannot give yet (NaN) compares false.
  const double position = _playerController->currentPlaybackTime();
  // A step is added only on every kStepSeconds-th played second and only past the credited point.
  // Example: creditedUpTo_ 765 and position 770 give a step and a new mark of max(765 +
  // kStepSeconds, 770).
  if (position > creditedUpTo_ && _playSecond % kStepSeconds == 0) {
    insertStudyLog(*_cw);
    // Everything up to here counts as credited now: played again, it is not new.
    creditedUpTo_ = std::max(creditedUpTo_ + kStepSeconds, position);
  }
  // When the shared count reaches a multiple of kIdleLimit, the player pauses and asks; the count
  // restarts from zero either way.
  if (gIdleSeconds % kIdleLimit == 0) {
    gIdleSeconds = 0;
    _playerController->pause();
    screenlook::showAlert(std::string("提示"),
                          std::string("您已经10分钟未与视频交互,是否继续听课？"), "取消", {"确定"},
                          std::static_pointer_cast<AlertViewDelegate>(self()), kTagIdle);
  }
}

// createdTime and lastUpdateTime get the same current date; a missing class or lecture id is an
// empty value.
platform::Dictionary PlayVideoViewController::stepRecord(const CourseWare& lecture) const {
  const std::string now = DateUtil::getCurrDateString();
  return platform::Dictionary{
      {"year", platform::Value(yearText())},
      {"reclassid", _reclassId ? platform::Value(*_reclassId) : platform::Value()},
      {"cwid", lecture.cwId() ? platform::Value(*lecture.cwId()) : platform::Value()},
      {"userid", platform::Value(GlobalModel::sharedModel()->userId())},
      {"createdTime", platform::Value(now)},
      {"lastUpdateTime", platform::Value(now)}};
}

void PlayVideoViewController::insertStudyLog(const CourseWare& lecture) {
  // Each call hands one step of kStepSeconds to the backlog with both DAOs.
  backlog_->addStep(*_studyDao, *_modelDao, stepRecord(lecture), kStepSeconds);
}

void PlayVideoViewController::scheduleResumeJump() {
  // _isJump is set even when no target is found, so the check runs once per lecture.
  _isJump = true;
  std::optional<double> target = resumePosition_;
  if (!target && _cw) {
    const double total = static_cast<double>(_cw->totalMins().value_or(0));
    // The credited point is used only for an unfinished lecture. Example: 40 total minutes against
    // 12 credited and 45 local seconds (12.75) jumps, while 12.75 of 12 does not.
    if (total > creditedMinutes_ + _localLisMins / 60.0) target = creditedPoint();
  }
  if (!target) return;
  std::weak_ptr<PlayVideoViewController> weak = self();
  // The seek waits one second and is keyed by `this`, so cancelResumeJump and the destructor can
  // drop it.
  platform::RunLoop::main()->performAfter(
      platform::seconds(1.0),
      [weak, at = *target] {
        if (auto strong = weak.lock()) strong->setCurrTime(at);
      },
      this);
}

void PlayVideoViewController::cancelResumeJump() {
  platform::RunLoop::main()->cancelPerforms(this);
}

void PlayVideoViewController::setCurrTime(double seconds) {
  // A seek that arrives after closing is ignored.
  if (closed_ || !_playerController) return;
  _playerController->setCurrentPlaybackTime(seconds);
}

// Builds a history row keyed by area, lecture, year, user and class, with today's date as the last
// listen time, and hands it to the backlog with both DAOs.
void PlayVideoViewController::insertHistroy() {
  if (!_cw) return;
  auto model = GlobalModel::sharedModel();
  ListenHistory history;
  history.setAreCode(model->areaCode());
  history.setCwid(_cw->cwId());
  history.setYear(yearText());
  history.setUserId(model->userId());
  history.setReclassId(_reclassId);
  history.setLastListenTime(DateUtil::getCurrDateString());
  const double position = _playerController->currentPlaybackTime();
  // Whole seconds, toward zero; a player that never loaded has no position (NaN) and stores 0.
  history.setListenedMilliseconds(std::isfinite(position) ? static_cast<std::int64_t>(position)
                                                          : 0);
  backlog_->saveHistory(*_studyDao, *_modelDao, history);
}
