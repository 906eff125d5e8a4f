/*
 * Shows the learner's courses one year at a time: a strip of year buttons above a table of that
 * year's classes, or a notice image and label when there are none. viewDidLoad builds the views
 * and calls loadData, whose fetch ends in showCourses on success or showLoadFailure on error.
 * showCourses stores the list in the model and through DBService, then calls refreshView.
 * refreshView rebuilds the year buttons and taps the one at the model's current year index.
 * tapYearButton stores that index, and selectedClasses reads it to feed the table. The state every
 * list method reads is _courses together with the shared model's currentYearIndex.
 */
#include "screens/courses/MyCourseViewController.h"

#include <algorithm>

#include "analytics/Analytics.h"
#include "analytics/AnalyticsDictionaryBuilder.h"
#include "analytics/AnalyticsFields.h"
#include "analytics/AnalyticsTracker.h"
#include "model/GlobalModel.h"
#include "netstatus/NetWorkUtil.h"
#include "platform/ui/NavigationController.h"
#include "screens/common/ApplicationServices.h"
#include "screens/common/ReclassCell.h"
#include "screens/common/ScreenHUD.h"
#include "screens/common/ScreenLook.h"
#include "screens/common/ScreenNotifications.h"
#include "screens/common/YearStrip.h"
#include "screens/courses/CourseDetailViewController.h"
#include "studytime/StudyTimeBacklog.h"
#include "studytime/WaitingSettlement.h"
#include "widgets/MirelTabBarController.h"

namespace {

// An absent text prints as "(null)", so a login with no area name gets a title that starts with
// that word.
std::string orNull(const model::Text& text) { return text.value_or("(null)"); }

// Numbers follow the same rule: 2019 gives "2019" and an absent year gives "(null)". The same text
// becomes a year button's title.
std::string numberText(const model::Number& number) {
  return number ? std::to_string(*number) : "(null)";
}

}  // namespace

MyCourseViewController::MyCourseViewController(std::optional<std::string> nibName)
    : PortraitOnly(std::move(nibName)) {
  // The area name is read once, at construction, from the login model.
  setTitle(orNull(GlobalModel::sharedModel()->areaName()) + "会计继续教育");
}

void MyCourseViewController::viewDidLoad() {
  AnalyticsTrackedViewController::viewDidLoad();
  view()->setBackgroundColor(platform::Color::whiteColor());
  auto model = GlobalModel::sharedModel();
  // The refresh flag is set on every load and cleared by showCourses once a non-empty list has
  // been stored.
  model->setIsRefresh(true);
  // _isFist makes the first refreshView reset the year index to 0. Later refreshes keep the year
  // the user picked.
  _isFist = true;
  _dbService = std::make_shared<DBService>();
  _studyLogDao = std::make_shared<StudyLogDao>();
  initView();
  loadData();
  auto& center = platform::NotificationCenter::defaultCenter();
  refreshObserver_ = center.addObserver(
      kRefreshCwTable,
      [action = screenlook::weakAction(*this, &MyCourseViewController::refreshCwTable)](
          const platform::Notification&) { action(); });
  // Listened-minute updates are observed only for an online login. An offline screen never hears
  // kUpdateListenedMins.
  if (model->loginState() == GlobalModel::kLoginOnline) {
    listenedObserver_ = center.addObserver(
        kUpdateListenedMins,
        [action = screenlook::weakAction(*this, &MyCourseViewController::updateListenedMins)](
            const platform::Notification&) { action(); });
  }
}

void MyCourseViewController::viewDidUnload() {
  AnalyticsTrackedViewController::viewDidUnload();
  refreshObserver_.reset();
}

void MyCourseViewController::initView() {
  _tabBarController = GlobalModel::sharedModel()->tabBarViewController();
  initTopView();

  _btnRefresh = screenlook::retryButton(
      {30, 100, 162, 36}, screenlook::weakAction(*this, &MyCourseViewController::refreshBtnClick));
  view()->addSubview(_btnRefresh);
  // The table starts at y 40, under the year strip. It is 415 points tall on a tall screen and 327
  // otherwise.
  _leftTableView =
      screenlook::listTable({0, 40, 320, screenlook::isTallScreen() ? 415.0 : 327.0}, *this);
  view()->addSubview(_leftTableView);

  // The image and the label below it make up the no-course notice. Both start hidden, and
  // setNotifyViewHiden always switches them together.
  _checkAreaIV = platform::ImageView::create(platform::Rect{115, 70, 95, 82});
  _checkAreaIV->setImage(platform::Image::named("select_course"));
  _checkAreaIV->setHidden(true);
  view()->addSubview(_checkAreaIV);
  _checkAreaLabel = platform::Label::create(platform::Rect{0, 180, 320, 20});
  _checkAreaLabel->setBackgroundColor(platform::Color::clearColor());
  _checkAreaLabel->setTextColor(platform::Color::rgb255(232, 232, 232));
  _checkAreaLabel->setTextAlignment(platform::TextAlignment::Center);
  _checkAreaLabel->setFont(platform::Font::boldSystemFont(17));
  _checkAreaLabel->setText("未选择课程,请用PC端登录进行选课");
  _checkAreaLabel->setHidden(true);
  view()->addSubview(_checkAreaLabel);
}

void MyCourseViewController::initTopView() {
  // _topScrollView is passed here and is where refreshTopView later places the year buttons.
  _topView = yearstrip::makeStrip(_topScrollView);
  view()->addSubview(_topView);
}

void MyCourseViewController::viewWillAppear(bool animated) {
  AnalyticsTrackedViewController::viewWillAppear(animated);
  // appeared_ is reset on every will-appear and will-disappear. Together with the check in
  // viewDidAppear, this sends exactly one screen view per appearance.
  appeared_ = false;
}

void MyCourseViewController::viewWillDisappear(bool animated) {
  AnalyticsTrackedViewController::viewWillDisappear(animated);
  appeared_ = false;
}

void MyCourseViewController::viewDidAppear(bool animated) {
  // Back from a course's detail (the main screen passes on only this appearance), its row no
  // longer shows as tapped.
  if (auto selected = _leftTableView->indexPathForSelectedRow())
    _leftTableView->deselectRowAtIndexPath(*selected, animated);
  // The screen sends its own view hit instead of the base class's.
  setScreenName(std::string(kScreenName));
  // A second viewDidAppear without a will-appear between them sends nothing more.
  if (!appeared_) sendScreenView();
  appeared_ = true;
  screenlook::showTitleOnTabBar(title().value_or(""));
  // Runs on every appearance, so a list stored by a sync while another tab was showing is taken up
  // here.
  adoptRefreshedCourses();
}

void MyCourseViewController::adoptRefreshedCourses() {
  // A sync stores the server's refreshed courses in the login model; a list kept from before
  // would open lectures with their uploaded minutes missing. A fetch of our own under way
  // brings its own list.
  auto model = GlobalModel::sharedModel();
  // Four cases return early: the wait HUD is showing, meaning our own fetch is under way; the
  // model has no list; its list is empty; or its list already equals _courses.
  if (screenhud::isWaitHUDShown(_progressHUD) || !model->courses() || model->courses()->empty() ||
      model->courses() == _courses)
    return;
  _courses = model->courses();
  refreshView();
}

// Builds the view hit by hand under kAnalyticsScreenName. Nothing is sent when there is no default
// tracker.
void MyCourseViewController::sendScreenView() {
  auto hit = AnalyticsDictionaryBuilder::createAppView();
  hit->set(std::string(kScreenName), std::string(kAnalyticsScreenName));
  if (auto tracker = Analytics::sharedInstance()->defaultTracker()) tracker->send(hit->build());
}

void MyCourseViewController::loadData() {
  // With no network there is no HUD yet, so nullptr is passed; the list is hidden and the retry
  // button shown.
  if (!NetWorkUtil::netWorkIsEnable()) {
    screenhud::showLoadFailure(nullptr, *_btnRefresh, *_leftTableView);
    return;
  }
  screenhud::showWaitHUD(_progressHUD, view(), "请稍候");
  _userId = GlobalModel::sharedModel()->userId();
  auto services = ApplicationServices::shared();
  if (!services || !services->netWork()) return;
  // The callbacks hold only a weak pointer, so an answer that arrives after the screen is gone
  // does nothing. shared_from_this needs this controller to be owned by a shared_ptr.
  std::weak_ptr<MyCourseViewController> weak =
      std::static_pointer_cast<MyCourseViewController>(shared_from_this());
  services->netWork()->getRetrainCourseDatas(
      std::to_string(_userId),
      [weak](const model::List<Course>& courses) {
        if (auto self = weak.lock()) self->showCourses(courses);
      },
      [weak](const platform::Error&) {
        if (auto self = weak.lock())
          screenhud::showLoadFailure(self->_progressHUD, *self->_btnRefresh, *self->_leftTableView);
      });
}

void MyCourseViewController::showCourses(const model::List<Course>& courses) {
  auto model = GlobalModel::sharedModel();
  model->setCourses(_courses);
  _courses = courses;
  screenhud::hideWaitHUD(_progressHUD);
  // With an empty answer, _courses is now empty, so selectedClasses returns null and the reload
  // gives zero rows. The retry button and the refresh flag are left as they were.
  if (courses.empty()) {
    setNotifyViewHiden(false);
    _topView->setHidden(true);
    // The notice stands alone: rows of an earlier list must not show under it.
    _leftTableView->reloadData();
    _leftTableView->setHidden(true);
    return;
  }
  setNotifyViewHiden(true);
  const model::Text& areaCode = model->areaCode();
  // A model with no area code passes an empty Value. refreshCourse returns the error of a write
  // that did not happen, or nothing.
  auto notStored =
      _dbService->refreshCourse(areaCode ? platform::Value(*areaCode) : platform::Value(), courses,
                                platform::Value(model->userId()));
  // The list shows what was fetched; offline the tree stored before stays, and a full device
  // is said.
  if (notStored && screenhud::isNoSpace(*notStored)) StudyTimeBacklog::tellNoRoom();
  refreshView();
  // Once the model holds this same list, adoptRefreshedCourses finds it equal to _courses and does
  // not redraw on the next appearance.
  model->setCourses(courses);
  // The device took a write: a settlement waiting for room goes in now.
  WaitingSettlement::shared().write();
  _btnRefresh->setHidden(true);
  _leftTableView->setHidden(false);
  model->setIsRefresh(false);
}

// Gives one name per course, in list order, so button i stands for (*_courses)[i], which
// selectedClasses reads by the same index. Courses of years 2019 and 2020 give {"2019","2020"}. A
// null or empty list gives nothing.
std::optional<std::vector<std::string>> MyCourseViewController::getYearButtonsNames(
    const model::OptionalList<Course>& courses) {
  if (!courses || courses->empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& course : *courses) names.push_back(numberText(course->year()));
  return names;
}

void MyCourseViewController::refreshTopView() {
  // The old buttons are taken off the view first; without this, each refresh would stack a new set
  // over the old one.
  for (const auto& button : _yearButtons) button->removeFromSuperview();
  _yearButtonsNames = getYearButtonsNames(_courses);
  if (!_yearButtonsNames) {
    _yearButtons.clear();
    _topView->setHidden(true);
    return;
  }
  // tapYearButton uses sender.tag() as the year index, so each button made here has to carry its
  // position as its tag.
  _yearButtons =
      yearstrip::makeButtons(*_topScrollView, *_yearButtonsNames,
                             std::static_pointer_cast<MyCourseViewController>(shared_from_this()),
                             &MyCourseViewController::tapYearButton);
  // A list with years always shows its band, also after an earlier empty answer hid it.
  _topView->setHidden(false);
}

void MyCourseViewController::refreshView() {
  refreshTopView();
  auto model = GlobalModel::sharedModel();
  // The reset happens on the first list only; later loads keep the year the user picked.
  if (_isFist) {
    model->setCurrentYearIndex(0);
    _isFist = false;
  }
  if (!_yearButtons.empty()) {
    // A list with fewer years than before keeps the nearest year that still exists.
    int last = static_cast<int>(_yearButtons.size()) - 1;
    model->setCurrentYearIndex(std::clamp(model->currentYearIndex(), 0, last));
    // Tapping in code colours the chosen year and shows or hides the table for it.
    tapYearButton(*_yearButtons[model->currentYearIndex()]);
  }
  _leftTableView->reloadData();
}

void MyCourseViewController::tapYearButton(platform::Control& sender) {
  if (_yearButtons.empty()) return;
  // The tag is stored as the current year index; selectedClasses and the table read it.
  GlobalModel::sharedModel()->setCurrentYearIndex(sender.tag());
  // Every button is turned black first, so only the tapped one ends up orange.
  for (const auto& button : _yearButtons) button->setTitleColor(platform::Color::blackColor());
  // A sender that is not a Button still sets the index, but nothing is coloured.
  if (auto* tapped = dynamic_cast<platform::Button*>(&sender))
    tapped->setTitleColor(screenlook::kAccentOrange);
  const auto* classes = selectedClasses();
  bool any = classes && !classes->empty();
  // If the year has classes, the notice is hidden and the table shown. If it has none, the notice
  // shows and the table is hidden.
  setNotifyViewHiden(any);
  _leftTableView->setHidden(!any);
  if (any) _leftTableView->reloadData();
}

void MyCourseViewController::setNotifyViewHiden(bool hidden) {
  _checkAreaIV->setHidden(hidden);
  _checkAreaLabel->setHidden(hidden);
}

// Linear search by exact string equality.
bool MyCourseViewController::isContain(const std::vector<std::string>& list,
                                       const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Returns null when there is no list, when the index is outside it (for example -1, or 2 with two
// courses), or when that course has no classes. The pointer points into _courses and only holds
// until _courses is replaced.
const model::List<ReClass>* MyCourseViewController::selectedClasses() const {
  if (!_courses) return nullptr;
  int index = GlobalModel::sharedModel()->currentYearIndex();
  if (index < 0 || index >= static_cast<int>(_courses->size())) return nullptr;
  const auto& classes = (*_courses)[index]->reClasses();
  return classes ? &*classes : nullptr;
}

int MyCourseViewController::numberOfRowsInSection(platform::TableView&, int) {
  const auto* classes = selectedClasses();
  return classes ? static_cast<int>(classes->size()) : 0;
}

// The year is the leading integer of the class's year text, so "2020" gives 2020.
int MyCourseViewController::listenedMinutes(const ReClass& reclass) const {
  return yearstrip::listenedMinutes(*_studyLogDao, reclass, GlobalModel::sharedModel()->userId(),
                                    platform::leadingInteger(reclass.year().value_or("")));
}

// Reuses a queued cell. A new one is made when none is queued or the one dequeued is not a
// ReclassCell.
std::shared_ptr<platform::TableViewCell> MyCourseViewController::cellForRowAtIndexPath(
    platform::TableView& table, const platform::IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<ReclassCell>(
      table.dequeueReusableCellWithIdentifier(kCellIdentifier));
  if (!cell) cell = ReclassCell::create(platform::TableViewCellStyle::Default, kCellIdentifier);
  // The rows asked for here come from numberOfRowsInSection, which counts this same list.
  const auto& reclass = *(*selectedClasses())[path.row];
  cell->lisMinsLabel()->setText(std::to_string(listenedMinutes(reclass)) + "分钟");
  cell->reclassNameLabel()->setText(reclass.reClassName().value_or(""));
  cell->totalMinsLabel()->setText(numberText(reclass.totalMins()) + "分钟");
  cell->setSelectedBackgroundView(
      screenlook::filledView({0, 0, 320, kRowHeight}, screenlook::kSelectedRow));
  // Absent minutes count as 0. Listened 30 and total 45 gives state 0; two absent values give 0 >=
  // 0, so state 1.
  cell->setState(reclass.listenedMins().value_or(0) >= reclass.totalMins().value_or(0) ? 1 : 0);
  return cell;
}

void MyCourseViewController::didSelectRowAtIndexPath(platform::TableView&,
                                                     const platform::IndexPath& path) {
  const auto* classes = selectedClasses();
  // The list is checked again against the row, since it may have been replaced after the table
  // last loaded.
  if (!classes || path.row >= static_cast<int>(classes->size())) return;
  auto detail = CourseDetailViewController::create();
  detail->setCurrReclass((*classes)[path.row]);
  // The detail goes onto the main navigation controller, not onto a navigation controller of this
  // screen.
  if (auto nav = screenlook::mainNavigationController()) nav->pushViewController(detail, true);
}
