/*
 * Shows one class's lectures in two lists that the tab buttons switch between: lectures whose
 * download row is finished and whose folder has every file, and, for an online login, lectures
 * queued for download. getReclassView rebuilds both lists and their mark flags from the download
 * store. Progress, finish and failure notices reach setDownProgressAndState, which updates the row
 * on screen. Edit mode marks rows for deleteMarked, which removes store rows, tasks and folders.
 * Tapping a row plays a finished lecture, or pauses, resumes or restarts a download.
 */
#include "screens/local/DownListController.h"

#include <cstdio>

#include "download/DownloadNotifications.h"
#include "download/DownloadUtil.h"
#include "download/StoredLecture.h"
#include "model/GlobalModel.h"
#include "model/LearnerFolder.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "screens/common/ApplicationServices.h"
#include "screens/common/LectureRules.h"
#include "screens/common/ScreenHUD.h"
#include "screens/common/ScreenLook.h"
#include "screens/local/DownLoadCell.h"
#include "screens/player/PlayVideoViewController.h"

namespace {

// An absent number becomes an empty Value, not 0, in store queries.
platform::Value valueOf(const model::Number& number) {
  return number ? platform::Value(*number) : platform::Value();
}

// The button gets one background image for its normal state and another for when it is pressed.
std::shared_ptr<platform::Button> listButton(const platform::Rect& frame, const std::string& title,
                                             const char* background, const char* pressed,
                                             platform::Color titleColor) {
  auto button = platform::Button::buttonWithType(platform::ButtonType::Custom);
  button->setFrame(frame);
  button->setTitle(title);
  button->setTitleColor(titleColor);
  button->setBackgroundImage(platform::Image::named(background));
  button->setBackgroundImage(platform::Image::named(pressed), platform::ControlState::Highlighted);
  return button;
}

}  // namespace

DownListController::DownListController() = default;

// This needs the controller to be owned by a shared_ptr; shared_from_this fails otherwise.
std::shared_ptr<DownListController> DownListController::self() {
  return std::static_pointer_cast<DownListController>(shared_from_this());
}

// The download key is built from the area code, the year text and the lecture id. The manager's
// sets, the notices and the folder names all use this same key.
std::string DownListController::keyFor(const std::string& year, const CourseWare& lecture) const {
  return DownloadUtil::getAbsoluteString(GlobalModel::sharedModel()->areaCode().value_or(""), year,
                                         screenlook::numberText(lecture.cwId()));
}

// The folder is Documents/<userId>/<key>. A lecture counts as lacking a file when missingFile
// names any file of its video URL that is not there.
bool DownListController::storedCopyLacksAFile(const std::string& year,
                                              const CourseWare& lecture) const {
  const std::string folder =
      platform::Paths::documents() + "/" + std::to_string(_userId) + "/" + keyFor(year, lecture);
  return StoredLecture::missingFile(folder, lecture.videoUrl().value_or("")).has_value();
}

void DownListController::viewDidLoad() {
  platform::assertMainThread("DownListController::viewDidLoad");
  ViewController::viewDidLoad();
  view()->setBackgroundColor(platform::Color::whiteColor());
  _studyLogDao = std::make_shared<StudyLogDao>();
  setNavBar();
  _isCheckBox = true;
  // The downloading list shows first. setDownLoadlist switches an offline login to the finished
  // list.
  _isDownLoaded = false;
  _finishDownLoadArr.clear();
  _userId = GlobalModel::sharedModel()->userId();
  // setDownLoadlist must run first: getReclassView sets titles on _downLoadBtn and reloads
  // _downListTable, and both are made there.
  setDownLoadlist();
  getReclassView(_currReclass);
  std::weak_ptr<DownListController> weak = self();
  // All three notices go to one handler, which tells them apart by name. The weak pointer makes a
  // notice after the screen is freed do nothing.
  for (const char* name : {kChangP, kCellFinish, kCellNetworkError}) {
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, [weak](const platform::Notification& n) {
          if (auto strong = weak.lock()) strong->setDownProgressAndState(n);
        }));
  }
}

void DownListController::setNavBar() {
  navigationItem().setTitleView(screenlook::titleLabel({120, 0, 200, 44}, "课程详情"));
  navigationItem().setLeftBarButtonItem(
      screenlook::backButtonItem(screenlook::weakAction(*this, &DownListController::back)));
}

void DownListController::back() { screenlook::popScreen(*this); }

// On a tall screen the edit buttons sit at y 458 and the table is 363 tall; otherwise they are 370
// and 275.
void DownListController::setDownLoadlist() {
  const bool tall = screenlook::isTallScreen();
  const double y = tall ? 458 : 370;
  const double h = tall ? 363 : 275;
  auto me = self();
  _reClessLab = platform::Label::create(platform::Rect{10, 0, 300, 60});
  _reClessLab->setBackgroundColor(platform::Color::clearColor());
  _reClessLab->setTextAlignment(platform::TextAlignment::Center);
  _reClessLab->setFont(platform::Font::systemFont(19));
  _reClessLab->setText(_currReclass ? _currReclass->reClassName().value_or("") : "");
  view()->addSubview(_reClessLab);
  auto caption = platform::Label::create(platform::Rect{10, 57, 100, 27});
  caption->setBackgroundColor(platform::Color::clearColor());
  caption->setText("课程列表");
  view()->addSubview(caption);
  // Both tab buttons, tagged 201 and 202, call downLoadClick. It switches the shown list without
  // reading which button was tapped. The disabled tab is the list on screen.
  auto segment = [&](double x, const std::string& title, int tag) {
    auto button = listButton({x, 57, 82, 27}, title, "btn_cancel_p", "btn_cancel",
                             platform::Color::blackColor());
    button->titleLabel()->setFont(platform::Font::systemFont(13));
    button->setTag(tag);
    button->addTarget(me, &DownListController::downLoadClick,
                      platform::ControlEvent::TouchUpInside);
    view()->addSubview(button);
    return button;
  };
  // Only an online login has the downloading tab. It starts disabled because the downloading list
  // is shown first.
  const bool online = GlobalModel::sharedModel()->loginState() == GlobalModel::kLoginOnline;
  if (online) {
    _downLingBtn = segment(146, "下载中（0）", 201);
    _downLingBtn->setEnabled(false);
  }
  _downLoadBtn = segment(228, "已下载（0）", 202);
  // On this first call the table does not exist yet, which is why downLoadClick checks for it
  // before reloading.
  if (GlobalModel::sharedModel()->loginState() == GlobalModel::kLoginOffline) downLoadClick();
  view()->addSubview(screenlook::filledView({10, 84, 300, 1}, screenlook::kSeparator));
  _downListTable = screenlook::listTable({10, 85, 300, h}, *this);
  _downListTable->setSeparatorStyle(platform::TableViewCellSeparatorStyle::SingleLine);
  _downListTable->setAllowsSelectionDuringEditing(true);
  // An empty footer keeps separator lines from being drawn below the last row.
  _downListTable->setTableFooterView(platform::View::create(platform::Rect{}));
  view()->addSubview(_downListTable);

  // The edit button shows until editing starts. The three buttons made below start hidden, and
  // editBtnClick and cancelAllClick swap the two groups.
  _editBtn = platform::Button::buttonWithType(platform::ButtonType::Custom);
  _editBtn->setFrame({220, y, 90, 35});
  _editBtn->setImage(platform::Image::named("btn_selectAll"));
  _editBtn->setImage(platform::Image::named("btn_selectAll_p"),
                     platform::ControlState::Highlighted);
  _editBtn->addTarget(me, &DownListController::editBtnClick, platform::ControlEvent::TouchUpInside);
  view()->addSubview(_editBtn);
  auto editButton = [&](double x, const std::string& title, const char* background,
                        const char* pressed, platform::Color color,
                        void (DownListController::*action)()) {
    auto button = listButton({x, y, 90, 30}, title, background, pressed, color);
    button->setHidden(true);
    button->addTarget(me, action, platform::ControlEvent::TouchUpInside);
    view()->addSubview(button);
    return button;
  };
  _deleteBtn = editButton(20, "删除(0)", "btn_normal", "btn_normal_p",
                          platform::Color::whiteColor(), &DownListController::delClick);
  _selectAllBtn = editButton(120, "全选", "btn_cancel", "btn_cancel_p",
                             platform::Color::blackColor(), &DownListController::selectAllClick);
  _cancleBtn = editButton(220, "取消", "btn_cancel", "btn_cancel_p", platform::Color::blackColor(),
                          &DownListController::cancelAllClick);
}

// Nothing happens without a class or a download store. The store is filtered by user, class, area
// code and year text.
void DownListController::getReclassView(const std::shared_ptr<ReClass>& course) {
  if (!course) return;
  auto model = GlobalModel::sharedModel();
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadDao()) return;
  auto& dao = *services->downloadDao();
  const platform::Value userId(_userId);
  const platform::Value area(model->areaCode().value_or(""));
  const platform::Value year(course->year().value_or(""));
  _finishDownLoadArr =
      dao.queryArrayByState(userId, valueOf(course->reClassId()),
                            platform::Value(DownloadDao::kStateFinished), area, year);
  _finishReclass = std::make_shared<ReClass>();
  model::List<CourseWare> finished;
  // Each finished store row is matched to the class's lecture with the same id, so the finished
  // list follows the order of the store rows.
  for (const auto& row : _finishDownLoadArr) {
    if (!course->cws()) break;
    for (const auto& lecture : *course->cws()) {
      if (lecture->cwId() != row->cwid()) continue;
      // A copy that lacks a file its playlist names is not downloaded: it waits among the
      // downloads, to fetch the rest as a paused one does.
      if (storedCopyLacksAFile(course->year().value_or(""), *lecture)) {
        // The update runs before the queued query below, so a lecture moved back here shows up in
        // the downloading list in this same pass.
        dao.update(userId, valueOf(lecture->cwId()), platform::Value(DownloadDao::kStateQueued),
                   area, year);
        continue;
      }
      finished.push_back(lecture);
    }
  }
  _finishReclass->setCws(finished);
  _finishReclass->setReClassId(course->reClassId());
  _finishReclass->setYear(course->year());
  // There is one flag per row, all unmarked. Any marks made before this rebuild are lost.
  _finishFlags.assign(finished.size(), false);
  _downLoadBtn->setTitle("已下载(" + std::to_string(finished.size()) + ")");

  // For an offline login the downloading list is not rebuilt and keeps whatever it held before.
  if (model->loginState() == GlobalModel::kLoginOnline) {
    model::List<CourseWare> downloading;
    if (course->cws()) {
      for (const auto& lecture : *course->cws()) {
        if (dao.queryByState(userId, valueOf(lecture->cwId()),
                             platform::Value(DownloadDao::kStateQueued), area, year))
          downloading.push_back(lecture);
      }
    }
    _downloadingReclass = std::make_shared<ReClass>();
    _downloadingReclass->setCws(downloading);
    _downloadingReclass->setYear(course->year());
    if (_downLingBtn) _downLingBtn->setTitle("下载中(" + std::to_string(downloading.size()) + ")");
    // The downloading list gets a fresh, unmarked flag per row as well.
    _selFlagsArrs.assign(downloading.size(), false);
  }
  refershDelBtn();
  _downListTable->reloadData();
}

// Each call flips between the lists and reloads. The finished list shows when _isDownLoaded is
// true.
void DownListController::downLoadClick() {
  if (_selectIndex) {
    if (_downLingBtn) _downLingBtn->setEnabled(false);
    _downLoadBtn->setEnabled(true);
    _selectIndex = _isDownLoaded = false;
  } else {
    if (_downLingBtn) _downLingBtn->setEnabled(true);
    _downLoadBtn->setEnabled(false);
    _selectIndex = _isDownLoaded = true;
  }
  if (_downListTable) _downListTable->reloadData();
}

int DownListController::numberOfRowsInSection(platform::TableView&, int) {
  const auto& list = shownList();
  return list && list->cws() ? static_cast<int>(list->cws()->size()) : 0;
}

std::shared_ptr<platform::TableViewCell> DownListController::cellForRowAtIndexPath(
    platform::TableView&, const platform::IndexPath& path) {
  // A new cell is made for every row, without reuse. rowOnScreen later gets these cells back from
  // the table.
  auto cell = DownLoadCell::create(platform::TableViewCellStyle::Default, std::nullopt);
  cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
  cell->setBackgroundView(platform::View::create(platform::Rect{0, 0, 320, kRowHeight}));
  const auto& lecture = *(*shownList()->cws())[path.row];
  // Marks come from the flags of the list on screen. With no flags, the cell keeps its default.
  const auto& flags = _isDownLoaded ? _finishFlags : _selFlagsArrs;
  if (!flags.empty()) cell->setMSelected(flags[path.row]);
  cell->nameLabel()->setText(lecture.name().value_or(""));
  if (_isDownLoaded) {
    // Finished rows get state 6 and hide their state and progress labels.
    cell->setDonwloadState(6);
    cell->stateLab()->setHidden(true);
    cell->progressLab()->setHidden(true);
  } else {
    cell->stateLab()->setHidden(false);
    cell->progressLab()->setHidden(false);
    // State 5 stays only when refreshDownloadingState finds nothing for the key; tapDownloading
    // handles 5 like 3 and adds a task.
    cell->setDonwloadState(5);
    refreshDownloadingState(*cell, lecture);
  }
  return cell;
}

// The checks run in order: the current transfer (4), paused (2), queued (0), a failure in the
// manager's memory (3), then a failure stored with the row (3). A key found in two places gets the
// first match; a key that is current and also paused shows 4.
void DownListController::refreshDownloadingState(DownLoadCell& row, const CourseWare& lecture) {
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadManager() || !_downloadingReclass) return;
  const auto& manager = *services->downloadManager();
  const std::string key = keyFor(_downloadingReclass->year().value_or(""), lecture);
  if (manager.currentCwId() == key) {
    row.setDonwloadState(4);
  } else if (manager.pauseDic().count(key)) {
    row.setDonwloadState(2);
  } else if (manager.isDownloading().count(key)) {
    row.setDonwloadState(0);
  } else if (const platform::Value* error = platform::find(manager.failures(), key)) {
    // Failed while no list showed it: the row says so now, with its reason.
    row.setDonwloadState(3);
    if (isNoSpace(*error)) row.stateLab()->setText(kNoSpaceText);
  } else if (auto stored = storedFailure(lecture)) {
    // Failed before a restart: the reason was kept with the row.
    row.setDonwloadState(3);
    if (screenhud::isNoSpace(*stored)) row.stateLab()->setText(kNoSpaceText);
  }
}

// The store row is found by user, lecture id (-1 when absent), area code and the year's leading
// integer, the same key DownloadFinishRecorder writes the failure under.
std::optional<platform::Error> DownListController::storedFailure(const CourseWare& lecture) const {
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadDao() || !_downloadingReclass) return std::nullopt;
  auto model = GlobalModel::sharedModel();
  return services->downloadDao()->failure(
      platform::Value(model->userId()), platform::Value(lecture.cwId().value_or(-1)),
      platform::Value(model->areaCode().value_or("")),
      platform::Value(platform::leadingInteger(_downloadingReclass->year().value_or(""))));
}

// Returns null for a row that is off screen or not a DownLoadCell. Callers then change only the
// flags.
std::shared_ptr<DownLoadCell> DownListController::rowOnScreen(int row) const {
  return std::dynamic_pointer_cast<DownLoadCell>(
      _downListTable->cellForRowAtIndexPath(platform::IndexPath{0, row}));
}

void DownListController::setDownProgressAndState(const platform::Notification& notification) {
  const platform::Value* keyValue = platform::find(notification.userInfo, "cwId");
  if (!keyValue || !_downloadingReclass || !_downloadingReclass->cws()) return;
  const std::string key = keyValue->stringValue();
  const auto cwId = DownloadUtil::getAbsoluteToRealCWId(key);
  const auto year = DownloadUtil::getAbsoluteToRealYear(key);
  auto model = GlobalModel::sharedModel();
  // A finish is stored before the row search, so a lecture that is not in this list is still
  // marked finished.
  if (notification.name == kCellFinish && year) {
    // Recorded whether or not the row is on screen: the lecture is on the device now.
    if (auto services = ApplicationServices::shared(); services && services->downloadDao())
      services->downloadDao()->update(platform::Value(model->userId()), platform::Value(cwId),
                                      platform::Value(DownloadDao::kStateFinished),
                                      platform::Value(model->areaCode().value_or("")),
                                      platform::Value(platform::leadingInteger(*year)));
  }
  const auto& list = *_downloadingReclass->cws();
  int found = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Both the lecture id and the key's year must match, so a lecture with the same id from
    // another year is not taken.
    if (list[i]->cwId().value_or(-1) == cwId && year == _downloadingReclass->year()) {
      found = static_cast<int>(i);
      break;
    }
  }
  // Row updates happen only while the downloading list is on screen.
  if (found < 0 || _isDownLoaded) return;
  auto row = rowOnScreen(found);
  if (!row) return;
  if (notification.name == kChangP) {
    row->stateLab()->setText("正在下载");
    row->setDonwloadState(4);
    const platform::Value* progress = platform::find(notification.userInfo, "progress");
    // The progress text is parsed, narrowed to float and multiplied by 100. "0.456" gives about
    // 45.6, which shows as "( 45% )". A zero leaves the earlier text in place.
    const double percent =
        static_cast<float>(platform::leadingDouble(progress ? progress->stringValue() : "")) * 100;
    if (percent != 0)
      row->progressLab()->setText("( " + std::to_string(static_cast<int>(percent)) + "% )");
  } else if (notification.name == kCellFinish) {
    row->setDonwloadState(1);
    row->progressLab()->setText("");
    // A finish rebuilds both lists, so the lecture moves to the finished list and both tab counts
    // change.
    getReclassView(_currReclass);
  } else {
    // Any other notice is the network error notice.
    row->setDonwloadState(3);
    // A full disk is no network failure: retrying helps only once space is freed.
    if (isNoSpaceError(notification)) row->stateLab()->setText(kNoSpaceText);
  }
}

bool DownListController::isNoSpaceError(const platform::Notification& notification) {
  const platform::Value* value = platform::find(notification.userInfo, kErrorKey);
  // The error object comes from kErrorKey. A missing value, or one that does not hold an Error, is
  // not treated as lack of space.
  return value && isNoSpace(*value);
}

bool DownListController::isNoSpace(const platform::Value& errorValue) {
  auto error = errorValue.object<platform::Error>();
  return error && screenhud::isNoSpace(*error);
}

void DownListController::didSelectRowAtIndexPath(platform::TableView&,
                                                 const platform::IndexPath& path) {
  if (!_isDownLoaded) {
    // This row is kept for the retry alert's answer.
    _selectedDownLoading = path.row;
    if (_downListTable->isEditing()) {
      toggleMark(path.row);
    } else {
      tapDownloading(path.row);
    }
    return;
  }
  if (_downListTable->isEditing()) {
    toggleMark(path.row);
    return;
  }
  _clickCWIndex = path.row;
  const auto& lecture = (*_finishReclass->cws())[path.row];
  // The alert has no tag. Its only button has index 0, which alertViewClickedButtonAtIndex
  // ignores.
  if (lecturerules::isNotForMobile(*lecture)) {
    screenlook::showAlert(std::string("提示"), std::string(lecturerules::kNoMobileVideoMessage),
                          "确定", {},
                          std::static_pointer_cast<platform::AlertViewDelegate>(self()));
    return;
  }
  // The year comes from _currentCourse when there is one; otherwise it is the leading integer of
  // the class's year text.
  const model::Number year =
      _currentCourse ? _currentCourse->year()
                     : model::Number(platform::leadingInteger(_currReclass->year().value_or("")));
  // Before a lecture that is already complete plays again, the user is asked. The answer comes
  // back under kTagCompleteQuestion and uses _clickCWIndex.
  if (static_cast<float>(lecture->listenedMins().value_or(0)) >=
      static_cast<float>(lecture->totalMins().value_or(0))) {
    screenlook::showAlert(std::string("提示"), std::string(lecturerules::kCompleteQuestion), "取消",
                          {"确定"}, std::static_pointer_cast<platform::AlertViewDelegate>(self()),
                          kTagCompleteQuestion);
    return;
  }
  playVideo(year, _finishReclass->reClassId(), lecture);
}

void DownListController::tapDownloading(int row) {
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadManager()) return;
  auto& manager = *services->downloadManager();
  auto cell = rowOnScreen(row);
  if (!cell) return;
  const auto& lecture = (*_downloadingReclass->cws())[row];
  const std::string key = keyFor(_downloadingReclass->year().value_or(""), *lecture);
  // The action depends on the state the row shows: 2 resumes, 4 or 0 pauses, 5 or 3 adds a new
  // task, and any other state does nothing.
  switch (cell->donwloadState()) {
    case 2:
      manager.resumeDownload(key);
      break;
    case 4:
    case 0:
      manager.pauseDownload(key);
      // The idle timer stays off while downloads remain, so the device does not lock in the middle
      // of a transfer.
      platform::Application::sharedApplication().setIdleTimerDisabled(manager.downingCount() != 0);
      services->updateIdleTimer();
      break;
    case 5:
    case 3:
      manager.addDownlodTask(lecture, key);
      // State 0 shows at once. The refresh below may then replace it with what the manager
      // reports.
      cell->setDonwloadState(0);
      break;
    default:
      break;
  }
  // The manager's sets have changed, so the row's state is read again.
  refreshDownloadingState(*cell, *lecture);
}

// On a visible cell the flag follows the cell's new mark. Off screen the flag is flipped directly.
// A row beyond the flags is ignored.
void DownListController::toggleMark(int row) {
  auto cell = rowOnScreen(row);
  auto& flags = shownFlags();
  if (row >= static_cast<int>(flags.size())) return;
  if (cell) {
    cell->changeMSelectedState();
    flags[row] = cell->mSelected();
  } else {
    flags[row] = !flags[row];
  }
  refershDelBtn();
}

void DownListController::editBtnClick() {
  _downListTable->setEditing(true, true);
  _editBtn->setHidden(true);
  _deleteBtn->setHidden(false);
  _selectAllBtn->setHidden(false);
  _cancleBtn->setHidden(false);
}

// Clears the marks of the list on screen, resets the delete count, and returns to the edit button.
void DownListController::cancelAllClick() {
  finishViewCancel(_isDownLoaded);
  refershDelBtn();
  _downListTable->setEditing(false, true);
  _deleteBtn->setHidden(true);
  _selectAllBtn->setHidden(true);
  _cancleBtn->setHidden(true);
  _editBtn->setHidden(false);
}

// Clears the flags of the chosen list. Cells are touched only when that list is on screen, since
// the visible cells belong to it.
void DownListController::finishViewCancel(bool downloaded) {
  auto& flags = downloaded ? _finishFlags : _selFlagsArrs;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (downloaded == _isDownLoaded) {
      if (auto cell = rowOnScreen(static_cast<int>(i))) {
        cell->setMSelected(false);
        cell->setNeedsLayout();
      }
    }
    flags[i] = false;
  }
}

// _isAllSelceted stays true only when every flag is set. An empty list also gives true.
void DownListController::isSelectAll() {
  _isAllSelceted = true;
  for (bool flag : shownFlags())
    if (!flag) _isAllSelceted = false;
}

// If every row is marked, all are cleared; otherwise all are marked. Flags {true,false} become
// {true,true}, and {true,true} become {false,false}.
void DownListController::selectAllClick() {
  _isCheckBox = true;
  isSelectAll();
  auto& flags = shownFlags();
  for (std::size_t i = 0; i < flags.size(); ++i) {
    flags[i] = !_isAllSelceted;
    if (auto cell = rowOnScreen(static_cast<int>(i))) {
      cell->setMSelected(flags[i]);
      cell->setNeedsLayout();
    }
  }
  refershDelBtn();
}

// The delete button shows how many rows of the list on screen are marked, and delClick reads that
// count.
void DownListController::refershDelBtn() {
  _selectedCount = 0;
  for (bool flag : shownFlags())
    if (flag) ++_selectedCount;
  _deleteBtn->setTitle("删除(" + std::to_string(_selectedCount) + ")");
}

// Only acts after _isCheckBox is set. The downloading flags always follow the box; cells follow
// only while that list is on screen.
void DownListController::viewChecked(CheckBox& box) {
  if (!_isCheckBox) return;
  for (std::size_t i = 0; i < _selFlagsArrs.size(); ++i) {
    _selFlagsArrs[i] = box.checked();
    if (!_isDownLoaded) {
      if (auto cell = rowOnScreen(static_cast<int>(i))) {
        cell->setMSelected(box.checked());
        cell->setNeedsLayout();
      }
    }
  }
}

// With nothing marked, an alert without a delegate shows; otherwise deletion waits for the
// kTagDelete answer.
void DownListController::delClick() {
  if (_selectedCount == 0) {
    screenlook::showAlert(std::string("提示"), std::string("请选择需要删除的课件！"), "确定", {},
                          {}, kTagNothingMarked);
    return;
  }
  screenlook::showAlert(std::string("提示"), std::string("是否要删除选中的课程？"), "取消",
                        {"确定"}, std::static_pointer_cast<platform::AlertViewDelegate>(self()),
                        kTagDelete);
}

// Works through the list on screen by index with its flags; getReclassView keeps the two the same
// length. A folder goes only when its store row was deleted.
void DownListController::deleteMarked() {
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadDao()) return;
  auto model = GlobalModel::sharedModel();
  auto& dao = *services->downloadDao();
  const auto& list = shownList();
  const auto& flags = shownFlags();
  const std::string year = list->year().value_or("");
  // Rows are deleted under the current class's id and the shown list's year text.
  auto erase = [&](const CourseWare& lecture) {
    return dao.del(platform::Value(model->userId()), valueOf(_currReclass->reClassId()),
                   valueOf(lecture.cwId()), platform::Value(model->areaCode().value_or("")),
                   platform::Value(year));
  };
  if (_isDownLoaded) {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (!flags[i]) continue;
      const auto& lecture = *(*list->cws())[i];
      if (erase(lecture)) deleFolder(keyFor(year, lecture));
    }
  } else {
    auto manager = services->downloadManager();
    // All marked tasks are removed from the manager before any row or folder is deleted.
    for (std::size_t i = 0; i < flags.size(); ++i)
      if (flags[i] && manager) manager->removeDownloadTask(keyFor(year, *(*list->cws())[i]));
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (!flags[i]) continue;
      const auto& lecture = *(*list->cws())[i];
      const std::string key = keyFor(year, lecture);
      const bool erased = erase(lecture);
      if (manager && manager->currentCwId() == key) {
        // The manager lives on the main thread: its transfer stops there, and only then does
        // the folder it writes into go, so nothing writes into a deleted folder.
        std::weak_ptr<DownListController> weak = self();
        platform::dispatch::Queue::main()->async([weak, manager, key, erased] {
          manager->pauseDownload(key);
          if (auto strong = weak.lock(); strong && erased) strong->deleFolder(key);
        });
        continue;
      }
      if (erased) deleFolder(key);
    }
  }
  // Sets the model's download-refresh flag, then rebuilds both lists without the deleted lectures.
  model->setDownloadRefresh(true);
  getReclassView(_currReclass);
}

// Rejects an empty name, "." and "..", and any name containing a slash, a backslash or NUL. The
// explicit length 3 keeps the NUL in the set. "a/b" is rejected.
bool DownListController::isPlainFolderName(const std::string& key) {
  return !key.empty() && key != "." && key != ".." &&
         key.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void DownListController::deleFolder(const std::string& key) {
  if (!isPlainFolderName(key)) return;
  const std::string userFolder = LearnerFolder::pathFor(GlobalModel::sharedModel()->userId());
  std::printf("documentDirectoryStr = %s\n", (userFolder + "/" + key).c_str());
  // Removed only from the learner's folder itself, and beneath the very descriptor checked:
  // through a link standing in for it (or for Documents) the removal would empty a folder
  // elsewhere, also one swapped in after the check.
  platform::Descriptor folder = LearnerFolder::open(userFolder);
  if (folder) StoredLecture::remove(std::move(folder), key);
}

// The player gets the year, class id and lecture. Its local minutes come from the study log's
// "listenedpos" for this class, user, lecture and year, or 0 when there is none.
void DownListController::playVideo(model::Number year, model::Number reclassId,
                                   const std::shared_ptr<CourseWare>& cw) {
  auto player = PlayVideoViewController::create(std::string("PlayVideoViewController"));
  player->setYear(year);
  player->setCw(cw);
  player->setReclassId(reclassId);
  platform::Dictionary row = _studyLogDao->getByReClassId(
      platform::Value(screenlook::numberText(_finishReclass->reClassId())),
      platform::Value(GlobalModel::sharedModel()->userId()),
      platform::Value(screenlook::numberText(cw->cwId())), valueOf(year));
  const platform::Value* unsent = platform::find(row, "listenedpos");
  player->setLocalLisMins(unsent ? static_cast<float>(unsent->doubleValue()) : 0.0f);
  if (auto nav = navigationController()) nav->presentViewController(player, true);
}

void DownListController::alertViewClickedButtonAtIndex(platform::AlertView& alert,
                                                       int buttonIndex) {
  // Only the second button, index 1, acts. The first, the cancel or only button, does nothing.
  if (buttonIndex != 1) return;
  switch (alert.tag()) {
    case kTagDelete:
      deleteMarked();
      break;
    case kTagCompleteQuestion:
      // _clickCWIndex is checked against the finished list, which may have been rebuilt while the
      // alert was showing.
      if (_finishReclass && _finishReclass->cws() &&
          _clickCWIndex < static_cast<int>(_finishReclass->cws()->size()))
        playVideo(_currentCourse ? _currentCourse->year() : model::Number(),
                  _currReclass->reClassId(), (*_finishReclass->cws())[_clickCWIndex]);
      break;
    // Adds the download again for the row recorded in didSelectRowAtIndexPath, after checking it
    // is still inside the downloading list.
    case kTagRetry: {
      auto services = ApplicationServices::shared();
      if (!services || !services->downloadManager() || !_downloadingReclass ||
          _selectedDownLoading >= static_cast<int>(_downloadingReclass->cws()->size()))
        break;
      const auto& lecture = (*_downloadingReclass->cws())[_selectedDownLoading];
      services->downloadManager()->addDownlodTask(
          lecture, keyFor(_downloadingReclass->year().value_or(""), *lecture));
      if (auto cell = rowOnScreen(_selectedDownLoading)) {
        cell->setDonwloadState(0);
        refreshDownloadingState(*cell, *lecture);
      }
      break;
    }
    default:
      break;
  }
}
