// The download row, the download list of a course (states from the download queue, progress and
// completion notices, edit mode and deletion) and the local courses tab.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LectureTestSupport.h"
#include "dao/DownloadDao.h"
#include "download/DownloadNotifications.h"
#include "download/SIDownloadManager.h"
#include "download/StoredLecture.h"
#include "model/DownloadInfo.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UITestDriver.h"
#include "screens/common/ReclassCell.h"
#include "screens/local/DownListController.h"
#include "screens/local/DownLoadCell.h"
#include "screens/local/LocalCourseController.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/ResidentSize.h"

namespace {

namespace fs = std::filesystem;
using platform::IndexPath;
using platform::UITestDriver;
using screentest::LectureTest;

TEST(DownLoadCellTest, EachStateShowsItsTextsAndKeepsOrEmptiesThePercentage) {
  struct Case {
    int state;
    const char* text;
    const char* percent;
  } cases[] = {
      {0, "等待下载", "( 45% )"}, {1, "完成", "( 45% )"}, {2, "已暂停", ""}, {3, "轻点重试", ""},
      {4, "正在下载", "( 45% )"}, {5, "已暂停", ""},      {6, "", ""},       {7, "旧", "( 45% )"}};
  for (const auto& c : cases) {
    auto cell = DownLoadCell::create(platform::TableViewCellStyle::Default, std::nullopt);
    EXPECT_EQ(cell->stateLab()->text(), "等待下载");
    EXPECT_EQ(cell->progressLab()->text(), "(0%)");
    cell->stateLab()->setText("旧");
    cell->progressLab()->setText("( 45% )");
    cell->setDonwloadState(c.state);
    EXPECT_EQ(cell->donwloadState(), c.state);
    EXPECT_EQ(cell->stateLab()->text(), c.text) << c.state;
    EXPECT_EQ(cell->progressLab()->text(), c.percent) << c.state;
  }
}

TEST(DownLoadCellTest, AMarkedRowOutsideEditModeShowsTheTickOnAClearBackground) {
  auto cell = DownLoadCell::create(platform::TableViewCellStyle::Default, std::nullopt);
  cell->setBackgroundView(platform::View::create(platform::Rect{0, 0, 320, 58}));
  EXPECT_EQ(cell->mSelectedIndicator()->frame().origin.y, 15);
  cell->changeMSelectedState();
  EXPECT_TRUE(cell->mSelected());
  cell->layoutIfNeeded();
  EXPECT_EQ(cell->mSelectedIndicator()->image()->name(), "checkbox_check_big");
  EXPECT_EQ(cell->backgroundView()->backgroundColor(), platform::Color::clearColor());
}

TEST(DownListFolders, OnlyPlainFolderNamesCanBeDeleted) {
  const std::pair<const char*, bool> cases[] = {
      {"110000_2014_9001", true}, {"..", false},  {".", false},   {"", false},
      {"../1235", false},         {"a/b", false}, {"a\\b", false}};
  for (const auto& [key, plain] : cases)
    EXPECT_EQ(DownListController::isPlainFolderName(key), plain) << key;
}

class DownloadScreensTest : public LectureTest {
 protected:
  void SetUp() override {
    LectureTest::SetUp();
    for (int i = 0; i < 3; ++i) {
      lecture(i)->setVideoUrl(server.mediaUrl("lecture1/index.m3u8"));
      lecture(i)->setUrl(server.mediaUrl("lecture1/notes.html"));
    }
    services->downloadManager()->setDownloadToPath(userFolder());
  }
  static std::string userFolder() { return platform::Paths::documents() + "/1234"; }
  static std::string keyOf(int cwId) { return "110000_2014_" + std::to_string(cwId); }
  void order(int cwId, int state) {
    DownloadInfo row;
    row.setUserId(1234);
    row.setCwid(cwId);
    row.setReclassId(kClassId);
    row.setYear(kYear);
    row.setState(state);
    row.setAreacode(std::string("110000"));
    services->downloadDao()->insert(row);
  }
  // Stores a whole copy of the fixture lecture for `cwId`, as a finished download leaves it.
  void storeCopy(int cwId) {
    const std::string folder = userFolder() + "/" + keyOf(cwId);
    fs::create_directories(folder);
    for (const char* file : {"index.m3u8", "0.ts", "1.ts", "2.ts", "3.ts"})
      fs::copy_file(server.fixturePath(std::string("lectures/lecture1/") + file),
                    folder + "/" + file, fs::copy_options::overwrite_existing);
  }
  bool rowInState(int cwId, int state) {
    return services->downloadDao()->queryByState(
        platform::Value(1234), platform::Value(cwId), platform::Value(state),
        platform::Value(std::string("110000")), platform::Value(std::string("2014")));
  }
  void showList() {
    list = DownListController::create();
    list->setCurrReclass(course);
    auto year = (*GlobalModel::sharedModel()->courses())[0];
    list->setCurrentCourse(year);
    presenter->navigationController()->pushViewController(list, false);
    list->view();
  }
  std::shared_ptr<DownLoadCell> row(int index) {
    return std::dynamic_pointer_cast<DownLoadCell>(
        list->downListTable()->cellForRowAtIndexPath(IndexPath{0, index}));
  }
  void post(const char* name, const std::string& key, const char* progress = nullptr) {
    platform::Dictionary info{{"cwId", platform::Value(key)}};
    if (progress) info["progress"] = platform::Value(std::string(progress));
    platform::NotificationCenter::defaultCenter().post(name, platform::Value(), info);
  }
  // Starts the first lecture's download and holds it on its first segment.
  void holdRunning(int cwId) {
    server.holdAfter("/media/lecture1/0.ts", 10);
    services->downloadManager()->addDownlodTask(lecture(0), keyOf(cwId));
    ASSERT_TRUE(
        testsupport::runUntilWatching([&] { return server.isHolding("/media/lecture1/0.ts"); }));
  }

  // The first lecture meets a full device at its notes page (where /dev/full exists), the
  // second a missing segment, both while no list is open.
  void failTwoLecturesWhileTheListIsClosed() {
    order(kFirst, 0);
    order(kSecond, 0);
    if (canFill()) {
      // The notes page is written whole to its partial file first; that file leads to a full
      // device.
      const std::string partial =
          SIDownloadManager::tempFilePathFor(userFolder() + "/" + keyOf(kFirst) + "/leture.htm");
      fs::create_directories(fs::path(partial).parent_path());
      fs::create_symlink("/dev/full", partial);
      services->downloadManager()->addDownlodTask(lecture(0), keyOf(kFirst));
      ASSERT_TRUE(testsupport::runUntil([&] { return services->downloadManager()->isDownload(); }));
    }
    server.answerNext("/media/lecture1/0.ts", 404, "no such file");
    services->downloadManager()->addDownlodTask(lecture(1), keyOf(kSecond));
    ASSERT_TRUE(testsupport::runUntil([&] { return services->downloadManager()->isDownload(); }));
  }
  void expectTheTwoFailures() {
    if (canFill()) {
      EXPECT_EQ(row(0)->donwloadState(), 3);
      EXPECT_EQ(row(0)->stateLab()->text(), DownListController::kNoSpaceText);
    }
    EXPECT_EQ(row(1)->donwloadState(), 3);
    EXPECT_EQ(row(1)->stateLab()->text(), "轻点重试");
  }
  static bool canFill() { return fs::exists("/dev/full"); }

  std::shared_ptr<DownListController> list;
};

TEST_F(DownloadScreensTest, RowsTakeTheirStateFromTheDownloadQueue) {
  for (int id : {kFirst, kSecond, kThird}) order(id, 0);
  holdRunning(kFirst);
  services->downloadManager()->addDownlodTask(lecture(1), keyOf(kSecond));
  services->downloadManager()->addDownlodTask(lecture(2), keyOf(kThird));
  services->downloadManager()->pauseDownload(keyOf(kThird));
  showList();
  EXPECT_EQ(list->downLingBtn()->titleForState(platform::ControlState::Normal), "下载中(3)");
  EXPECT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal), "已下载(0)");
  EXPECT_EQ(row(0)->stateLab()->text(), "正在下载");
  EXPECT_EQ(row(1)->stateLab()->text(), "等待下载");
  EXPECT_EQ(row(2)->stateLab()->text(), "已暂停");
  EXPECT_EQ(row(2)->donwloadState(), 2);

  // A tap on the paused row resumes it into the queue.
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 2});
  EXPECT_EQ(services->downloadManager()->isDownloading().count(keyOf(kThird)), 1u);
}

TEST_F(DownloadScreensTest, ProgressNoticesFillThePercentage) {
  order(kFirst, 0);
  showList();
  EXPECT_EQ(row(0)->donwloadState(), 5);
  const std::pair<const char*, const char*> cases[] = {
      {"0.570", "( 57% )"}, {"0.456", "( 45% )"}, {"0", "( 45% )"}};
  for (const auto& [progress, text] : cases) {
    post(kChangP, keyOf(kFirst), progress);
    EXPECT_EQ(row(0)->stateLab()->text(), "正在下载");
    EXPECT_EQ(row(0)->progressLab()->text(), text) << progress;
  }
  post(kCellNetworkError, keyOf(kFirst));
  EXPECT_EQ(row(0)->stateLab()->text(), "轻点重试");
  // A notice of another year changes nothing.
  post(kChangP, "110000_2013_9001", "0.9");
  EXPECT_EQ(row(0)->stateLab()->text(), "轻点重试");
}

TEST_F(DownloadScreensTest, AFinishMovesTheLectureToTheDownloadedList) {
  order(kFirst, 0);
  order(kSecond, 0);
  showList();
  storeCopy(kFirst);
  post(kCellFinish, keyOf(kFirst));
  EXPECT_TRUE(rowInState(kFirst, 1));
  EXPECT_EQ(list->downLingBtn()->titleForState(platform::ControlState::Normal), "下载中(1)");
  EXPECT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal), "已下载(1)");
  UITestDriver::tap(list->downLoadBtn());
  EXPECT_TRUE(list->isDownLoaded());
  EXPECT_EQ(row(0)->nameLabel()->text(), "第1讲");
  EXPECT_TRUE(row(0)->stateLab()->isHidden());
}

TEST_F(DownloadScreensTest, AFinishWithNoListOnScreenIsRecordedToo) {
  order(kSecond, 0);
  post(kCellFinish, keyOf(kSecond));
  EXPECT_TRUE(rowInState(kSecond, 1));
}

TEST_F(DownloadScreensTest, ATapOnAFailedRowQueuesTheLectureAgain) {
  order(kFirst, 0);
  showList();
  post(kCellNetworkError, keyOf(kFirst));
  server.holdAfter("/media/lecture1/0.ts", 10);
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  EXPECT_EQ(services->downloadManager()->currentCwId(), keyOf(kFirst));
  EXPECT_EQ(row(0)->stateLab()->text(), "正在下载");
}

TEST_F(DownloadScreensTest, AFullDiskIsShownOnTheRowAndATapTriesAgain) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill the disk with";
  order(kFirst, 0);
  showList();
  // The first segment's partial file leads to a device that is always full.
  const std::string partial =
      SIDownloadManager::tempFilePathFor(userFolder() + "/" + keyOf(kFirst) + "/0.ts");
  fs::create_directories(fs::path(partial).parent_path());
  fs::create_symlink("/dev/full", partial);
  services->downloadManager()->addDownlodTask(lecture(0), keyOf(kFirst));
  ASSERT_TRUE(testsupport::runUntil(
      [&] { return row(0)->stateLab()->text() == DownListController::kNoSpaceText; }));
  EXPECT_EQ(row(0)->donwloadState(), 3);
  EXPECT_FALSE(fs::is_symlink(partial));

  // Once there is room again, a tap fetches the lecture.
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  EXPECT_EQ(services->downloadManager()->currentCwId(), keyOf(kFirst));
  ASSERT_TRUE(testsupport::runUntil([&] { return rowInState(kFirst, 1); }));
}

TEST_F(DownloadScreensTest, AFullDiskAtTheNotesPageIsShownOnTheRowAndATapTriesAgain) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to fill the disk with";
  order(kFirst, 0);
  showList();
  // The notes page is written whole to its partial file first; that file leads to a full
  // device.
  const std::string folder = userFolder() + "/" + keyOf(kFirst);
  const std::string writing = SIDownloadManager::tempFilePathFor(folder + "/leture.htm");
  fs::create_directories(fs::path(writing).parent_path());
  fs::create_symlink("/dev/full", writing);
  services->downloadManager()->addDownlodTask(lecture(0), keyOf(kFirst));
  // Until then the row may move to the downloaded list, where it is no row of this list.
  ASSERT_TRUE(testsupport::runUntil([&] {
    auto shown = row(0);
    return !shown || shown->stateLab()->text() == DownListController::kNoSpaceText;
  }));
  ASSERT_TRUE(row(0)) << "the lecture was taken as downloaded without its notes";
  EXPECT_EQ(row(0)->donwloadState(), 3);
  EXPECT_FALSE(fs::is_symlink(writing)) << "no part of the page is left behind";
  EXPECT_FALSE(fs::exists(folder + "/leture.htm"));
  EXPECT_FALSE(rowInState(kFirst, 1)) << "a lecture without its notes is not downloaded";
  EXPECT_TRUE(server.requestsTo("/media/lecture1/0.ts").empty());

  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  ASSERT_TRUE(testsupport::runUntil([&] { return rowInState(kFirst, 1); }));
  EXPECT_TRUE(fs::exists(folder + "/leture.htm"));
}

TEST_F(DownloadScreensTest, AFailureWhileTheListIsClosedIsShownWhenItOpens) {
  failTwoLecturesWhileTheListIsClosed();
  showList();
  expectTheTwoFailures();
  // A tap tries again; the lecture no longer reads as failed.
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 1});
  EXPECT_EQ(services->downloadManager()->currentCwId(), keyOf(kSecond));
  EXPECT_FALSE(platform::find(services->downloadManager()->failures(), keyOf(kSecond)));
}

TEST_F(DownloadScreensTest, AFailuresReasonIsKeptWithItsRowAcrossARestart) {
  failTwoLecturesWhileTheListIsClosed();
  // The third was only paused.
  order(kThird, 0);
  services->downloadManager()->addDownlodTask(lecture(2), keyOf(kThird));
  services->downloadManager()->pauseDownload(keyOf(kThird));

  // A restart: the download manager of the new run knows nothing of the last one.
  services->downloadManager()->pauseAllDownload();
  auto restarted = std::make_shared<DownloadManager>();
  restarted->setDownloadToPath(userFolder());
  services->setDownloadManager(restarted);
  showList();
  expectTheTwoFailures();
  EXPECT_EQ(row(2)->stateLab()->text(), "已暂停");
  // A retry that finishes clears the kept reason.
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 1});
  ASSERT_TRUE(testsupport::runUntil([&] { return rowInState(kSecond, 1); }));
  EXPECT_FALSE(services->downloadDao()->failure(platform::Value(1234), platform::Value(kSecond),
                                                platform::Value(std::string("110000")),
                                                platform::Value(kYear)));
}

TEST_F(DownloadScreensTest, DeletingTheRunningLectureStopsItThenRemovesItsFolder) {
  order(kFirst, 0);
  order(kSecond, 0);
  holdRunning(kFirst);
  services->downloadManager()->addDownlodTask(lecture(1), keyOf(kSecond));
  fs::create_directories(userFolder() + "/" + keyOf(kFirst));
  std::ofstream(userFolder() + "/" + keyOf(kFirst) + "/0.ts") << "partial";
  showList();

  UITestDriver::tap(list->editBtn());
  UITestDriver::tap(list->deleteBtn());
  EXPECT_EQ(platform::AlertView::topAlert()->message(), "请选择需要删除的课件！");
  UITestDriver::answerAlert(0);
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  EXPECT_EQ(list->deleteBtn()->titleForState(platform::ControlState::Normal), "删除(1)");
  UITestDriver::tap(list->deleteBtn());
  EXPECT_EQ(platform::AlertView::topAlert()->message(), "是否要删除选中的课程？");
  UITestDriver::answerAlert(1);

  EXPECT_FALSE(rowInState(kFirst, 0));
  EXPECT_TRUE(GlobalModel::sharedModel()->downloadRefresh());
  EXPECT_EQ(list->downloadingReclass()->cws()->size(), 1u);
  ASSERT_TRUE(testsupport::runUntilWatching([&] {
    return services->downloadManager()->currentCwId() != keyOf(kFirst) &&
           !fs::exists(userFolder() + "/" + keyOf(kFirst));
  }));
  server.releaseHolds();
  EXPECT_EQ(services->downloadManager()->isDownloading().count(keyOf(kFirst)), 0u);
  EXPECT_EQ(services->downloadManager()->currentCwId(), keyOf(kSecond));
}

// A link to a folder elsewhere planted at the learner's folder: deleting a lecture removes
// nothing through it, and the link stays as it is.
TEST_F(DownloadScreensTest, DeletingALectureRemovesNothingThroughALinkAtTheLearnersFolder) {
  order(kFirst, 0);
  const std::string elsewhere = platform::Paths::home() + "/elsewhere";
  fs::create_directories(elsewhere + "/" + keyOf(kFirst));
  std::ofstream(elsewhere + "/" + keyOf(kFirst) + "/0.ts") << "elsewhere";
  fs::remove_all(userFolder());
  fs::create_symlink(elsewhere, userFolder());
  showList();

  UITestDriver::tap(list->editBtn());
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  UITestDriver::tap(list->deleteBtn());
  UITestDriver::answerAlert(1);

  EXPECT_FALSE(rowInState(kFirst, 0));
  EXPECT_EQ(testsupport::readFile(elsewhere + "/" + keyOf(kFirst) + "/0.ts"), "elsewhere");
  EXPECT_EQ(fs::read_symlink(userFolder()), elsewhere);
}

// Exchanges a folder with a link beside it ("<folder>.link") for as long as it runs, while it is
// let; it stands still, the exchange done or not, whenever it is held.
class FolderSwapper {
 public:
  explicit FolderSwapper(std::string folder)
      : folder_(std::move(folder)), link_(folder_ + ".link"), thread_([this] { run(); }) {}
  ~FolderSwapper() {
    stop_ = true;
    thread_.join();
  }
  // Exchanges go on until `hold`; at least one has been tried when `let` returns.
  void let() {
    const int before = tries_;
    running_ = true;
    while (tries_ == before) std::this_thread::yield();
  }
  void hold() {
    running_ = false;
    while (!held_) std::this_thread::yield();
  }
  int exchanges() const { return exchanges_; }
  // The folder back at its name, where the exchanges and the deletion left it (held).
  bool restore() const {
    std::error_code ignored;
    const bool linkAtFolder = fs::is_symlink(folder_, ignored);
    const bool folderAtLink = fs::is_directory(fs::symlink_status(link_, ignored));
    if (linkAtFolder && folderAtLink)
      return ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0;
    if (folderAtLink) fs::rename(link_, folder_, ignored);
    return !ignored;
  }

 private:
  void run() {
    while (!stop_) {
      if (!running_) {
        held_ = true;
        std::this_thread::yield();
        continue;
      }
      held_ = false;
      if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0)
        ++exchanges_;
      ++tries_;
    }
  }

  const std::string folder_, link_;
  std::atomic<bool> stop_{false}, running_{false}, held_{true};
  std::atomic<int> tries_{0}, exchanges_{0};
  std::thread thread_;
};

// The learner's folder, or the lecture's folder, exchanged again and again with a link to a
// folder elsewhere that holds a folder named like the lecture's key, while the lecture is
// deleted: nothing elsewhere is removed, whenever the exchange falls, and the links stay as
// they are. The lecture goes whenever the check finds the real folders.
TEST_F(DownloadScreensTest, DeletingALectureRemovesNothingElsewhereWhileItsFoldersAreSwapped) {
  constexpr int kTries = testsupport::kSanitizedBuild ? 60 : 200;
  const std::string key = keyOf(kFirst);
  const std::string lecture = userFolder() + "/" + key;
  const std::string elsewhere = platform::Paths::home() + "/elsewhere";
  fs::create_directories(elsewhere + "/" + key + "/sub");
  testsupport::writeFile(elsewhere + "/" + key + "/0.ts", "elsewhere");
  testsupport::writeFile(elsewhere + "/" + key + "/sub/1.ts", "elsewhere too");
  showList();
  struct Case {
    const char* name;
    std::string swapped;
    std::string target;
  };
  const Case cases[] = {
      {"the learner's folder", userFolder(), elsewhere},
      {"the lecture's folder", lecture, elsewhere + "/" + key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(lecture);
    fs::create_symlink(c.target, c.swapped + ".link");
    FolderSwapper swapper(c.swapped);
    int deleted = 0;
    for (int i = 0; i < kTries; ++i) {
      // The real folders in place, the lecture in its folder and the link beside.
      ASSERT_TRUE(swapper.restore());
      std::error_code ignored;
      if (!fs::exists(fs::symlink_status(c.swapped + ".link", ignored)))
        fs::create_symlink(c.target, c.swapped + ".link");
      fs::create_directories(lecture + "/sub");
      testsupport::writeFile(lecture + "/0.ts", "mine");
      testsupport::writeFile(lecture + "/sub/1.ts", "mine too");
      {
        platform::ScopedSystemLogCapture refusals;
        swapper.let();
        list->deleFolder(key);
        swapper.hold();
      }
      StoredLecture::removals()->sync([] {});
      ASSERT_EQ(testsupport::readFile(elsewhere + "/" + key + "/0.ts"), "elsewhere") << i;
      ASSERT_EQ(testsupport::readFile(elsewhere + "/" + key + "/sub/1.ts"), "elsewhere too") << i;
      deleted += fs::exists(lecture) ? 0 : 1;
    }
    EXPECT_GT(swapper.exchanges(), 0);
    EXPECT_GT(deleted, 0) << "never deleted: the race was not run";
    ASSERT_TRUE(swapper.restore());
    // Removed as a link when it stood at the lecture's name, else left as it was.
    std::error_code ignored;
    if (fs::is_symlink(c.swapped + ".link", ignored)) {
      EXPECT_EQ(fs::read_symlink(c.swapped + ".link"), c.target);
      fs::remove(c.swapped + ".link");
    }
    list->deleFolder(key);
    StoredLecture::removals()->sync([] {});
    EXPECT_FALSE(fs::exists(lecture));
    EXPECT_TRUE(fs::is_empty(userFolder())) << "nothing left under a hidden name";
  }
}

// A lecture of more files than a turn of its removal looks at: the first turn leaves the rest
// under its hidden name, with the queue free for what waits behind it, and the next turns take
// it all. Removed in one go, a lecture of millions of files held the queue, and every deletion
// queued behind it, until the last file went.
TEST_F(DownloadScreensTest, ALargeLectureIsRemovedInTurnsThatLeaveTheQueueFree) {
  const std::string key = keyOf(kFirst);
  const std::string lecture = userFolder() + "/" + key;
  fs::create_directories(lecture + "/sub");
  {
    platform::Descriptor sub(::open((lecture + "/sub").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(sub);
    for (std::size_t i = 0; i < StoredLecture::kEntriesPerTurn * 5 / 2; ++i)
      ASSERT_EQ(::mknodat(sub.get(), std::to_string(i).c_str(), S_IFREG | 0600, 0), 0);
  }
  showList();
  list->deleFolder(key);
  StoredLecture::removals()->sync([] {});
  EXPECT_FALSE(fs::exists(lecture)) << "the key is free at once";
  EXPECT_FALSE(fs::is_empty(userFolder())) << "removed in one turn";
  for (int turn = 0; turn < 8 && !fs::is_empty(userFolder()); ++turn)
    StoredLecture::removals()->sync([] {});
  EXPECT_TRUE(fs::is_empty(userFolder())) << "nothing left under a hidden name";
}

TEST_F(DownloadScreensTest, SelectAllMarksEveryRowThenClearsThem) {
  for (int id : {kFirst, kSecond, kThird}) order(id, 0);
  showList();
  UITestDriver::tap(list->editBtn());
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 1});
  UITestDriver::tap(list->selectAllBtn());
  EXPECT_EQ(list->selectedCount(), 3);
  UITestDriver::tap(list->selectAllBtn());
  EXPECT_EQ(list->selectedCount(), 0);
  UITestDriver::tap(list->cancleBtn());
  EXPECT_FALSE(list->editBtn()->isHidden());
}

TEST_F(DownloadScreensTest, OfflineOnlyTheDownloadedListExists) {
  GlobalModel::sharedModel()->setLoginState(GlobalModel::kLoginOffline);
  order(kFirst, 1);
  storeCopy(kFirst);
  order(kSecond, 0);
  showList();
  EXPECT_FALSE(list->downLingBtn());
  EXPECT_TRUE(list->isDownLoaded());
  EXPECT_FALSE(list->downLoadBtn()->isEnabled());
  EXPECT_EQ(list->downListTable()->numberOfRowsInSection(0), 1);
}

TEST_F(DownloadScreensTest, ADownloadedCompleteLectureAsksBeforePlaying) {
  setCourses(kLectureMinutes, 29);
  order(kFirst, 1);
  order(kSecond, 1);
  storeCopy(kFirst);
  storeCopy(kSecond);
  showList();
  UITestDriver::tap(list->downLoadBtn());
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  EXPECT_EQ(platform::AlertView::topAlert()->tag(), DownListController::kTagCompleteQuestion);
  UITestDriver::answerAlert(0);
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 1});
  auto player = std::dynamic_pointer_cast<PlayVideoViewController>(
      presenter->navigationController()->presentedViewController());
  ASSERT_TRUE(player);
  EXPECT_EQ(player->cw()->cwId(), kSecond);
  EXPECT_EQ(player->enterIndex(), PlayVideoViewController::kEnterFromDownloadList);
}

TEST_F(DownloadScreensTest, DownloadListSnapshot) {
  for (int id : {kFirst, kSecond, kThird}) order(id, 0);
  showList();
  post(kChangP, keyOf(kFirst), "0.570");
  screentest::expectSnapshot(*window, "downloadlist");
}

// --- Local courses ---

TEST_F(DownloadScreensTest, LocalCoursesAddUnsentMinutesPerLectureUpToTheTotal) {
  struct Case {
    int first, second, shown;
  } cases[] = {{125, 250, 26}, {700, 800, 30}};
  for (const auto& c : cases) {
    setCourses(20);
    course->setTotalMins(30);
    course->setListenedMins(20);
    services->dbService()->refreshCourse(platform::Value(std::string("110000")),
                                         *GlobalModel::sharedModel()->courses(),
                                         platform::Value(1234));
    StudyLogDao dao;
    for (auto& [year, rows] : dao.getByUserId(platform::Value(1234)))
      for (auto& r : rows) dao.deleteById(*platform::find(r, "id"));
    logSeconds(kFirst, c.first);
    logSeconds(kSecond, c.second);
    order(kFirst, 1);
    order(kSecond, 0);
    auto local = LocalCourseController::create();
    local->view();
    ASSERT_EQ(local->courses().size(), 1u);
    auto cell = std::dynamic_pointer_cast<ReclassCell>(
        local->leftTableView()->cellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->lisMinsLabel()->text(), std::to_string(c.shown) + "分钟");
    EXPECT_EQ(cell->state(), 0);
  }
}

TEST_F(DownloadScreensTest, LocalCoursesOfflineShowOnlyFinishedDownloadsAndBuildOneStrip) {
  order(kFirst, 0);
  GlobalModel::sharedModel()->setLoginState(GlobalModel::kLoginOffline);
  auto local = LocalCourseController::create();
  local->view();
  EXPECT_TRUE(local->courses().empty());
  EXPECT_FALSE(local->checkAreaLabel()->isHidden());
  services->downloadDao()->update(platform::Value(1234), platform::Value(kFirst),
                                  platform::Value(1), platform::Value(std::string("110000")),
                                  platform::Value(kYear));
  const auto before = local->view()->subviews().size();
  local->loadData();
  local->loadData();
  EXPECT_EQ(local->courses().size(), 1u);
  EXPECT_EQ(local->view()->subviews().size(), before + 1);
  EXPECT_TRUE(local->checkAreaLabel()->isHidden());
  EXPECT_FALSE(local->topView()->isHidden());
  EXPECT_EQ(local->yearButtons().size(), 1u);
  EXPECT_EQ(local->yearButtons()[0]->titleForState(platform::ControlState::Normal), "2014年");
}

}  // namespace

namespace {

// A lecture an older release stored without its key: its row says finished, its segments are in
// place, its stored playlist still names the key on the network. The list does not show it as
// downloaded; it waits among the downloads, and a tap fetches what it lacks, not what it has.
TEST_F(DownloadScreensTest, AnOldCopyThatLacksAFileIsNotListedAsDownloadedAndFetchesTheRest) {
  order(kFirst, 1);
  const std::string folder = userFolder() + "/" + keyOf(kFirst);
  fs::create_directories(folder);
  std::string playlist = testsupport::readFile(server.fixturePath("lectures/lecture1/index.m3u8"));
  playlist.insert(playlist.find('\n') + 1, "#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                               server.mediaUrl("lecture1/key.bin") +
                                               "\"\n#EXT-X-KEY:METHOD=NONE\n");
  testsupport::writeFile(folder + "/index.m3u8", playlist);
  for (const char* segment : {"0.ts", "1.ts", "2.ts", "3.ts"})
    fs::copy_file(server.fixturePath(std::string("lectures/lecture1/") + segment),
                  folder + "/" + segment);
  showList();
  EXPECT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal), "已下载(0)");
  EXPECT_EQ(list->downLingBtn()->titleForState(platform::ControlState::Normal), "下载中(1)");
  EXPECT_TRUE(rowInState(kFirst, 0));

  server.clearRequests();
  UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
  if (auto alert = platform::AlertView::topAlert()) {
    if (alert->tag() == DownListController::kTagRetry) UITestDriver::answerAlert(1);
  }
  ASSERT_TRUE(testsupport::runUntil([&] { return rowInState(kFirst, 1); }, 60));
  for (const char* segment : {"0.ts", "1.ts", "2.ts", "3.ts"})
    EXPECT_TRUE(server.requestsTo(std::string("/media/lecture1/") + segment).empty()) << segment;
  EXPECT_EQ(testsupport::readFile(folder + "/index.m3u8"),
            testsupport::readFile(server.fixturePath("lectures/lecture1/index.m3u8")));
  list->navigationController()->popViewControllerAnimated(false);
  showList();
  EXPECT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal), "已下载(1)");
}

// A finished copy without the playlist the player would ask for: gone, stored by an older
// release under the name of a token the course has renewed since, or another playlist named by
// a re-encode. None is listed as downloaded; each waits among the downloads, and a tap fetches
// the playlist and finishes with the segments it has. An older copy whose URL still names its
// playlist stays downloaded.
TEST_F(DownloadScreensTest, ACopyWithoutThePlaylistThePlayerAsksForIsNotListedAsDownloaded) {
  const std::string playlist =
      testsupport::readFile(server.fixturePath("lectures/lecture1/index.m3u8"));
  server.setAnswer("/media/lecture1/index2.m3u8", 200, playlist, "application/vnd.apple.mpegurl");
  const std::string folder = userFolder() + "/" + keyOf(kFirst);
  struct Case {
    const char* what;
    std::string url;    // the lecture's URL now
    std::string named;  // the stored playlist's name, empty for none
    bool downloaded;
    std::string fetched;  // the playlist a tap fetches
  };
  const std::string url = server.mediaUrl("lecture1/index.m3u8");
  const Case cases[] = {
      {"the playlist gone", url, "", false, "index.m3u8"},
      {"an older copy of a renewed token", url + "?token=2", "index.m3u8?token=1", false,
       "index.m3u8"},
      {"another playlist", server.mediaUrl("lecture1/index2.m3u8"), "index.m3u8", false,
       "index2.m3u8"},
      {"an older copy of the same token", url + "?token=1", "index.m3u8?token=1", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(userFolder());
    services->downloadDao()->del(platform::Value(1234), platform::Value(kClassId),
                                 platform::Value(kFirst), platform::Value(std::string("110000")),
                                 platform::Value(kYear));
    order(kFirst, 1);
    storeCopy(kFirst);
    fs::remove(folder + "/index.m3u8");
    if (!c.named.empty()) testsupport::writeFile(folder + "/" + c.named, playlist);
    lecture(0)->setVideoUrl(c.url);
    showList();
    EXPECT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal),
              c.downloaded ? "已下载(1)" : "已下载(0)");
    EXPECT_EQ(list->downLingBtn()->titleForState(platform::ControlState::Normal),
              c.downloaded ? "下载中(0)" : "下载中(1)");
    EXPECT_TRUE(rowInState(kFirst, c.downloaded ? 1 : 0));
    if (!c.downloaded) {
      server.clearRequests();
      UITestDriver::selectRow(list->downListTable(), IndexPath{0, 0});
      ASSERT_TRUE(testsupport::runUntil([&] { return rowInState(kFirst, 1); }, 60));
      EXPECT_EQ(server.requestsTo("/media/lecture1/" + c.fetched).size(), 1u);
      for (const char* segment : {"0.ts", "1.ts", "2.ts", "3.ts"})
        EXPECT_TRUE(server.requestsTo(std::string("/media/lecture1/") + segment).empty())
            << segment;
      list->navigationController()->popViewControllerAnimated(false);
      showList();
      EXPECT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal), "已下载(1)");
    }
    list->navigationController()->popViewControllerAnimated(false);
  }
}

// The list of a course with 40 finished lectures, each copy checked as it is rebuilt: the
// check reads each playlist as far as it is long and only looks at the files it names, so the
// rebuild costs the main thread about a millisecond (it filled a 16 MiB buffer for each copy:
// 25-70 ms a rebuild). Measured on the main thread's CPU clock.
TEST_F(DownloadScreensTest, RebuildingAListOf40FinishedLecturesHoldsTheMainThreadBriefly) {
  constexpr int kLectures = 40;
  constexpr double kMostSeconds = testsupport::kSanitizedBuild ? 0.03 : 0.01;
  model::List<CourseWare> lectures = *course->cws();
  for (int id = kFirst + 3; id < kFirst + kLectures; ++id) {
    auto cw = std::make_shared<CourseWare>();
    cw->setCwId(id);
    cw->setName("第" + std::to_string(id - kFirst + 1) + "讲");
    lectures.push_back(cw);
  }
  for (const auto& cw : lectures) {
    cw->setVideoUrl(server.mediaUrl("lecture1/index.m3u8"));
    order(*cw->cwId(), 1);
    storeCopy(*cw->cwId());
  }
  course->setCws(lectures);
  showList();
  ASSERT_EQ(list->downLoadBtn()->titleForState(platform::ControlState::Normal),
            "已下载(" + std::to_string(kLectures) + ")");
  timespec before{}, after{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  list->getReclassView(course);
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  const double seconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                         static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
  EXPECT_EQ(list->finishReclass()->cws()->size(), static_cast<std::size_t>(kLectures));
  EXPECT_LT(seconds, kMostSeconds);
}

}  // namespace
