/*
 * Runs the study log tab: it shows the device's unsent study time, the last sync time and one
 * collapsible summary per course year, and drives the sync. viewDidLoad builds the DAOs, the
 * prompt band, the empty state and the table, and getAllStudyYear fills them again on each
 * appearance and each listened-minutes notice. The table has one section per year summary, and
 * only the section equal to _currExpendSectionIndex has a row; tapHeadView and expand insert and
 * delete that row. The sync button leads to a confirm alert whose handler uploads, then fetches
 * the courses. Each outcome (syncFinished, uploadFailed, syncFailed) hides the wait HUD, reads the
 * totals again and reports to the learner.
 */
#include "screens/studylog/StudyLogController.h"

#include <cstdio>

#include "model/GlobalModel.h"
#include "net/NetworkEngine.h"
#include "netstatus/NetWorkUtil.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "screens/common/ApplicationServices.h"
#include "screens/common/AreaTableHeaderView.h"
#include "screens/common/ScreenHUD.h"
#include "screens/common/ScreenLook.h"
#include "screens/common/ScreenNotifications.h"
#include "screens/studylog/StudyDetailController.h"
#include "screens/studylog/StudyLogCell.h"
#include "studytime/StudySyncReport.h"
#include "studytime/StudyTimeBacklog.h"
#include "studytime/WaitingSettlement.h"
#include "util/DateUtil.h"
#include "widgets/MirelTabBarController.h"

namespace {

// Returns the value's string form, or the literal "(null)" when the key is missing, so a summary
// without a field shows "(null)" in its label rather than an empty one.
std::string textOf(const platform::Dictionary& summary, const char* key) {
  const platform::Value* value = platform::find(summary, key);
  return value ? value->stringValue() : "(null)";
}

// Makes a clear-backed label on the band and returns it, so the caller can keep the labels it must
// update later; the text defaults to empty.
std::shared_ptr<platform::Label> bandLabel(platform::View& band, const platform::Rect& frame,
                                           platform::Font font, platform::Color color,
                                           const std::string& text = {}) {
  auto label = platform::Label::create(frame);
  label->setBackgroundColor(platform::Color::clearColor());
  label->setFont(font);
  label->setTextColor(color);
  label->setText(text);
  band.addSubview(label);
  return label;
}

}  // namespace

StudyLogController::StudyLogController() = default;

// shared_from_this only works once a shared_ptr owns the controller, so this, and every target or
// delegate registration that uses it, fails on an instance built without one.
std::shared_ptr<StudyLogController> StudyLogController::self() {
  return std::static_pointer_cast<StudyLogController>(shared_from_this());
}

void StudyLogController::viewDidLoad() {
  platform::assertMainThread("StudyLogController::viewDidLoad");
  ViewController::viewDidLoad();
  _studyLogDao = std::make_shared<StudyLogDao>();
  _dbService = std::make_shared<DBService>();
  view()->setBackgroundColor(platform::Color::whiteColor());
  _mirelTabController = GlobalModel::sharedModel()->tabBarViewController();
  _studyLogArr.clear();
  _modelDao = std::make_shared<ModelDao>();
  // Order matters: the DAOs above must exist before any refresh, and setLogPromptView builds the
  // empty state first, so setHidenLogPromptView finds all four views it toggles.
  setLogPromptView();
  setStudyLogTable();
  // The screen is made anew at every login: its observation ends with it.
  listenedObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kUpdateListenedMins,
      [action = screenlook::weakAction(*this, &StudyLogController::updateListenedMins)](
          const platform::Notification&) { action(); });
}

void StudyLogController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The title is rebuilt, and the data reread, on every appearance, so minutes recorded on other
  // screens show up here.
  setTitle(GlobalModel::sharedModel()->areaName().value_or("(null)") + "会计继续教育");
  getAllStudyYear();
}

void StudyLogController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  screenlook::showTitleOnTabBar(title().value_or(""));
}

void StudyLogController::noStudyLog() {
  std::tie(_checkAreaIV, _checkAreaLabel) = screenlook::emptyState(
      *view(), {115, 70, 95, 82}, "studylog", {0, 160, 320, 20},
      "还没有学习记录，快去我的课程学习吧！", platform::Font::boldSystemFont(13));
}

void StudyLogController::setLogPromptView() {
  noStudyLog();
  // The band spans y 10 to 85, which is where the table starts.
  _logPromptView = screenlook::filledView({0, 10, 320, 75}, screenlook::kLightBand);
  auto& band = *_logPromptView;
  const auto font = platform::Font::systemFont(14);
  const auto black = platform::Color::blackColor();
  const auto orange = screenlook::kAccentOrange;
  bandLabel(band, {15, 10, 130, 20}, font, black, "本地未同步总时长：");
  _synchroTimeLab = bandLabel(band, {145, 10, 100, 20}, font, orange);
  bandLabel(band, {15, 30, 100, 20}, font, black, "上次同步时间：");
  // Reads the stored time at build; it shows "无" until a sync is first recorded for this area and
  // user.
  _lastSyncTime = bandLabel(band, {115, 30, 150, 20}, font, orange, getLastSynTime());
  bandLabel(band, {15, 50, 250, 20}, platform::Font::boldSystemFont(14), orange,
            "温馨提示：请及时同步您的学习记录");
  syncButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
  syncButton_->setFrame({230, 7, 80, 25});
  syncButton_->setImage(platform::Image::named("btn_sync"));
  syncButton_->setImage(platform::Image::named("btn_sync_p"), platform::ControlState::Highlighted);
  syncButton_->addTarget(self(), &StudyLogController::syncStudyLog,
                         platform::ControlEvent::TouchUpInside);
  band.addSubview(syncButton_);
  view()->addSubview(_logPromptView);
}

void StudyLogController::setStudyLogTable() {
  // Tall screens get 363 points of table and others 275, both starting just under the band.
  _studyLogTable =
      screenlook::listTable({0, 85, 320, screenlook::isTallScreen() ? 363.0 : 275.0}, *this);
  view()->addSubview(_studyLogTable);
}

// Passing true shows the empty state and hides the band, with its sync button, and the table, so
// no sync can be started while there are no summaries.
void StudyLogController::setHidenLogPromptView(bool hidden) {
  _logPromptView->setHidden(hidden);
  _studyLogTable->setHidden(hidden);
  _checkAreaIV->setHidden(!hidden);
  _checkAreaLabel->setHidden(!hidden);
}

// For area code "A" and user 7 this gives "A_7_lastSyncTime"; with no area code it gives
// "(null)_7_lastSyncTime", so each login keeps its own time.
std::string StudyLogController::lastSyncKey() {
  auto model = GlobalModel::sharedModel();
  return model->areaCode().value_or("(null)") + "_" + std::to_string(model->userId()) +
         "_lastSyncTime";
}

// An empty stored string counts as no sync yet.
std::string StudyLogController::getLastSynTime() const {
  const std::string stored = platform::UserDefaults::standard().stringForKey(lastSyncKey());
  return stored.empty() ? "无" : stored;
}

void StudyLogController::remberLastSyncTime() {
  auto& defaults = platform::UserDefaults::standard();
  // The stored text is the current date string, and synchronize writes it out at once.
  defaults.set(lastSyncKey(), platform::Value(DateUtil::getCurrDateString()));
  defaults.synchronize();
}

void StudyLogController::getAllStudyYear() {
  const platform::Value userId(GlobalModel::sharedModel()->userId());
  platform::Dictionary unsynced = _studyLogDao->getUnSyncMins(userId);
  const platform::Value* seconds = platform::find(unsynced, "listenedpos");
  // "listenedpos" holds seconds, and integer division drops the remainder: 150 seconds shows as
  // 2分钟, and a missing entry as 0.
  const int minutes = seconds ? static_cast<int>(seconds->integerValue() / 60) : 0;
  _synchroTimeLab->setText(std::to_string(minutes) + "分钟");
  _studyLogArr = _studyLogDao->getAllStudyLogByUserId(userId);
  // A year that is gone with the refresh can be neither open nor remembered.
  const int count = static_cast<int>(_studyLogArr.size());
  // Both indexes start at 0, so the first year is open at the first load. With 3 years and year 2
  // open, a refresh to 2 years gives 2 >= 2 and resets it to -1; an empty list resets both.
  if (_currExpendSectionIndex >= count) _currExpendSectionIndex = -1;
  if (_lastSectionIndex >= count) _lastSectionIndex = -1;
  // Both branches reload, so the sections always follow the new array; only the visibility of the
  // band and table against the empty state differs.
  if (_studyLogArr.empty()) {
    setHidenLogPromptView(true);
    _studyLogTable->reloadData();
    return;
  }
  setHidenLogPromptView(false);
  _studyLogTable->reloadData();
}

std::optional<int> StudyLogController::numberOfSectionsInTableView(platform::TableView&) {
  return static_cast<int>(_studyLogArr.size());
}

int StudyLogController::numberOfRowsInSection(platform::TableView&, int section) {
  // Only the open year has its single row. expand and tapHeadView insert and delete rows, and must
  // leave this count matching what the table expects after each update.
  return section == _currExpendSectionIndex ? 1 : 0;
}

// Headers are cached by section number, not by year, so after a refresh a cached header serves
// whatever year now sits at that index; its title, state and tag are reset on each call.
std::shared_ptr<AreaTableHeaderView> StudyLogController::headerAt(int section) const {
  auto found = _headerViewDics.find(std::to_string(section));
  return found == _headerViewDics.end() ? nullptr : found->second;
}

std::shared_ptr<platform::View> StudyLogController::viewForHeaderInSection(platform::TableView&,
                                                                           int section) {
  auto header = headerAt(section);
  if (!header) {
    header = AreaTableHeaderView::create(platform::Rect{0, 0, 320, kHeaderHeight});
    platform::Rect image = header->expendImageView()->frame();
    // Moves the expand arrow to x 278 and makes the title as tall as the header.
    image.origin.x = 278;
    header->expendImageView()->setFrame(image);
    header->setBackgroundColor(platform::Color::clearColor());
    platform::Rect title = header->titleLabel()->frame();
    title.size.height = kHeaderHeight;
    header->titleLabel()->setFrame(title);
    // One recogniser per header for its whole life, not one more at every redraw.
    auto tap = std::make_shared<platform::TapGestureRecognizer>();
    // The tap is bound here only, so a header drawn again keeps its one recogniser.
    tap->addTarget(self(), &StudyLogController::tapHeadView);
    header->addGestureRecognizer(tap);
    _headerViewDics[std::to_string(section)] = header;
  }
  header->setSelectState(section == _currExpendSectionIndex ? AreaTableHeaderView::kExpanded
                                                            : AreaTableHeaderView::kCollapsed);
  header->titleLabel()->setText(textOf(_studyLogArr[section], "year"));
  // tapHeadView reads this tag to know which section was tapped.
  header->setTag(section);
  return header;
}

std::shared_ptr<platform::TableViewCell> StudyLogController::cellForRowAtIndexPath(
    platform::TableView& table, const platform::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<StudyLogCell>(
      table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) cell = StudyLogCell::create(platform::TableViewCellStyle::Default, std::nullopt);
  // The single row of section s shows summary s.
  const auto& summary = _studyLogArr[path.section];
  cell->courseTimeLab()->setText(textOf(summary, "totalMins") + "分钟");
  cell->notStudyTimeLab()->setText(textOf(summary, "unStudyMins") + "分钟");
  cell->localCourseTimeLab()->setText(textOf(summary, "localMins") + "分钟");
  const platform::Value* year = platform::find(summary, "year");
  // A summary without a year passes an empty value; an empty result shows the "never studied here"
  // text.
  std::string last = _modelDao->getLastListenTimeByUserId(
      platform::Value(GlobalModel::sharedModel()->userId()), year ? *year : platform::Value());
  cell->lastStudyTimeLab()->setText(last.empty() ? "您没有在此应用学习过" : last);
  return cell;
}

void StudyLogController::didSelectRowAtIndexPath(platform::TableView&,
                                                 const platform::IndexPath& path) {
  auto detail = StudyDetailController::create();
  detail->setYear(textOf(_studyLogArr[path.section], "year"));
  // Without a main navigation controller the tap does nothing.
  if (auto nav = screenlook::mainNavigationController()) nav->pushViewController(detail, true);
}

// The index is set before insertRows, so numberOfRowsInSection already answers 1 for this section
// when the update ends. The section is also remembered as the last one opened.
void StudyLogController::expand(int section) {
  _studyLogTable->beginUpdates();
  if (auto header = headerAt(section)) header->setSelectState(AreaTableHeaderView::kExpanded);
  _currExpendSectionIndex = section;
  _studyLogTable->insertRowsAtIndexPaths({platform::IndexPath{section, 0}},
                                         platform::TableViewRowAnimation::Fade);
  _studyLogTable->endUpdates();
  _lastSectionIndex = section;
}

// With year 2 open, a tap on 2 deletes its row; since the last opened year is 2, nothing is
// expanded and it stays closed. A tap on 3 closes 2 and expands 3. A later tap on a closed 2
// expands it, because nothing was collapsed.
void StudyLogController::tapHeadView(platform::GestureRecognizer& tap) {
  auto view = tap.view();
  if (!view) return;
  const int t = view->tag();
  // The open year is the one whose row the table shows; its header may never have been drawn.
  const int open = _currExpendSectionIndex;
  // Cleared before the delete, so the old section reports 0 rows when endUpdates checks.
  _currExpendSectionIndex = -1;
  bool nothingCollapsed = true;
  if (open != -1) {
    if (auto header = headerAt(open)) header->setSelectState(AreaTableHeaderView::kCollapsed);
    _studyLogTable->beginUpdates();
    _studyLogTable->deleteRowsAtIndexPaths({platform::IndexPath{open, 0}},
                                           platform::TableViewRowAnimation::Fade);
    _studyLogTable->endUpdates();
    nothingCollapsed = false;
  }
  if (_lastSectionIndex != t) {
    expand(t);
  } else if (nothingCollapsed && _currExpendSectionIndex == -1 && _lastSectionIndex == t) {
    expand(t);
  }
}

void StudyLogController::syncStudyLog() {
  // With no network, only an alert is shown.
  if (!NetWorkUtil::netWorkIsEnable()) {
    screenlook::showAlert(std::string("提示"), std::string("请联网后同步"), "确定");
    return;
  }
  auto model = GlobalModel::sharedModel();
  // The handler acts only on button index 1, the confirm of the online alert, assuming the cancel
  // button takes index 0. The offline alert has a single button, so tapping it does nothing, and
  // other login states show nothing.
  if (model->loginState() == GlobalModel::kLoginOnline) {
    screenlook::showAlert(std::string("提示"), std::string("是否同步学习记录"), "取消", {"确定"},
                          std::static_pointer_cast<platform::AlertViewDelegate>(self()));
  } else if (model->loginState() == GlobalModel::kLoginOffline) {
    screenlook::showAlert(std::string("提示"), std::string("您目前处于离线登录状态，请在线登录"),
                          "确定", {},
                          std::static_pointer_cast<platform::AlertViewDelegate>(self()));
  }
}

void StudyLogController::alertViewClickedButtonAtIndex(platform::AlertView&, int buttonIndex) {
  if (buttonIndex != 1) return;
  auto services = ApplicationServices::shared();
  if (!services || !services->netWork()) return;
  screenhud::showWaitHUD(progressHUD_, view(), "请稍候");
  const std::string userId = std::to_string(GlobalModel::sharedModel()->userId());
  // Every callback holds the controller weakly, so a screen that has gone away receives no
  // results. The user id is captured as text for the later course fetch.
  std::weak_ptr<StudyLogController> weak = self();
  auto failed = [weak](const platform::Error& error) {
    if (auto strong = weak.lock()) strong->syncFailed(error);
  };
  // An accepted upload leads to a course fetch that ends in syncFinished or syncFailed; a failed
  // upload ends in uploadFailed without fetching.
  services->netWork()->syncStudyLog(
      userId,
      [weak, userId, failed](const std::optional<std::string>&) {
        auto strong = weak.lock();
        auto services = ApplicationServices::shared();
        if (!strong || !services || !services->netWork()) return;
        // The seconds the server took are off the device now, whatever the refresh does.
        strong->getAllStudyYear();
        strong->noteMinutesAccepted();
        services->netWork()->getRetrainCourseDatas(
            userId,
            [weak](const model::List<Course>& courses) {
              if (auto again = weak.lock()) again->syncFinished(courses);
            },
            failed);
      },
      [weak](const platform::Error& error) {
        if (auto strong = weak.lock()) strong->uploadFailed(error);
      });
}

void StudyLogController::noteMinutesAccepted() {
  auto services = ApplicationServices::shared();
  if (!services || !services->netWork()) return;
  // The time moves only when the report counts accepted minutes above zero; it is stored first,
  // then shown.
  if (services->netWork()->syncReport().minutesAccepted <= 0) return;
  remberLastSyncTime();
  _lastSyncTime->setText(getLastSynTime());
}

// For 5 accepted and 2 kept minutes this gives "已同步5分钟学习记录\n2分钟学习记录未能同步，请稍后再试". Lines are joined
// without a trailing newline, and counts of zero or less add nothing.
std::string StudyLogController::syncReportText(const StudySyncReport& report) {
  std::vector<std::string> lines;
  auto minutes = [](std::int64_t count) { return std::to_string(count) + "分钟学习记录"; };
  if (report.minutesAccepted > 0) lines.push_back("已同步" + minutes(report.minutesAccepted));
  // Never "sent": the server may not have them (a 503 before its commit). A sync after the
  // grace time settles them or sends them again.
  if (report.minutesInDoubt > 0)
    lines.push_back(minutes(report.minutesInDoubt) + "等待重新发送，请几分钟后再同步");
  if (report.minutesOutsideTree > 0) {
    lines.push_back(minutes(report.minutesOutsideTree) +
                    "所属课程已不在课程列表中，课程恢复后才能同步");
  }
  if (report.lecturesTooLong > 0)
    lines.push_back(std::to_string(report.lecturesTooLong) + "讲学习记录过长，无法同步");
  if (report.minutesKept > 0) lines.push_back(minutes(report.minutesKept) + "未能同步，请稍后再试");
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void StudyLogController::uploadFailed(const platform::Error& error) {
  auto services = ApplicationServices::shared();
  // A no-room error, or a report with nothing to say, is handled by syncFailed. Otherwise the
  // report itself is the message, and no courses are fetched.
  const bool noRoom = error.domain() == NetworkEngine::kErrorDomain &&
                      error.code() == NetworkEngine::kStudyTimeNotWritten;
  const std::string told =
      services && services->netWork() ? syncReportText(services->netWork()->syncReport()) : "";
  if (noRoom || told.empty()) return syncFailed(error);
  screenhud::hideWaitHUD(progressHUD_);
  // What is still on the device, whatever became of the uploads (part of them may have gone).
  getAllStudyYear();
  noteMinutesAccepted();
  screenlook::showAlert(std::string("提示"), told, "确定");
  std::printf("sync log  error = %s\n", error.localizedDescription().c_str());
}

void StudyLogController::syncFinished(const model::List<Course>& courses) {
  auto model = GlobalModel::sharedModel();
  // The fetched courses go into the login model before the device write, so they stay there even
  // when the store below fails.
  model->setCourses(courses);
  const model::Text& area = model->areaCode();
  // A returned value means the tree was not stored. The HUD is hidden, the totals are reread, and
  // the learner is told, without the sync time moving or any success alert.
  if (auto notStored = _dbService->refreshCourse(area ? platform::Value(*area) : platform::Value(),
                                                 courses, platform::Value(model->userId()))) {
    // The stored tree is the one before: the sync did not succeed, and the learner is told why.
    screenhud::hideWaitHUD(progressHUD_);
    getAllStudyYear();
    if (screenhud::isNoSpace(*notStored)) {
      StudyTimeBacklog::tellNoRoom();
    } else {
      screenhud::showNetworkNotice();
    }
    return;
  }
  // The device took a write: a settlement waiting for room goes in now.
  WaitingSettlement::shared().write();
  model->setIsRefresh(true);
  // The time is stored before the refresh and the alert, and the label then shows the stored text.
  remberLastSyncTime();
  getAllStudyYear();
  screenhud::hideWaitHUD(progressHUD_);
  screenlook::showAlert(std::string("提示"), std::string("同步成功"), "确定");
  _lastSyncTime->setText(getLastSynTime());
}

// Each failure hides the HUD and rereads the totals before choosing what to tell. Only the no-room
// and in-doubt codes from the engine's own error domain are told apart; every other error shows
// the network notice, and the error is logged in all cases.
void StudyLogController::syncFailed(const platform::Error& error) {
  screenhud::hideWaitHUD(progressHUD_);
  // What is still on the device, whatever became of the upload (part of it may have gone).
  getAllStudyYear();
  const bool engineSaid = error.domain() == NetworkEngine::kErrorDomain;
  // The device cannot record what the server accepted, so nothing more is sent: say why, each
  // time the learner asks.
  if (engineSaid && error.code() == NetworkEngine::kStudyTimeNotWritten) {
    StudyTimeBacklog::tellNoRoom();
  } else if (engineSaid && error.code() == NetworkEngine::kUploadInDoubt) {
    // The network answered; what waits for the server's word stays in the unsent total (less
    // than a minute of it: the uploads' report had nothing to tell).
  } else {
    // Said as the other screens say a failed fetch; silence would leave the learner to think
    // the records were brought up to date.
    screenhud::showNetworkNotice();
  }
  std::printf("sync log  error = %s\n", error.localizedDescription().c_str());
}
