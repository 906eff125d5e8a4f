#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "dao/CourseWareDao.h"
#include "dao/DBService.h"
#include "dao/RawDb.h"
#include "dao/ReClassDao.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Paths.h"
#include "support/TempHome.h"

namespace {

using daotest::RawDb;

std::shared_ptr<CourseWare> lecture(int id, const std::string& name, int total, int listened) {
  auto cw = std::make_shared<CourseWare>();
  cw->setCwId(id);
  cw->setName(name);
  cw->setUrl("http://web/" + std::to_string(id) + ".htm");
  cw->setVideoUrl("http://video/" + std::to_string(id) + ".m3u8");
  cw->setTotalMins(total);
  cw->setListenedMins(listened);
  return cw;
}

// Every class gets the same name pattern ("class <id>"), type name, teacher, 100 total and 40
// listened minutes, so a read-back can compare them without keeping the input.
std::shared_ptr<ReClass> reclass(int id, const std::string& year, const std::string& type,
                                 model::OptionalList<CourseWare> cws) {
  auto rc = std::make_shared<ReClass>();
  rc->setReClassId(id);
  rc->setReClassName("class " + std::to_string(id));
  rc->setType(type);
  rc->setTypeName("专业");
  rc->setTeacherName("王老师");
  // The lecture count follows the list given; an absent list (nullopt) counts as 0.
  rc->setCwNum(cws ? static_cast<int>(cws->size()) : 0);
  rc->setTotalMins(100);
  rc->setListenedMins(40);
  rc->setYear(year);
  rc->setCws(std::move(cws));
  return rc;
}

// The course's year is a number while its classes carry the year as text; callers pass the same
// year to both.
std::shared_ptr<Course> course(int year, model::List<ReClass> classes) {
  auto c = std::make_shared<Course>();
  c->setYear(year);
  c->setReClasses(std::move(classes));
  return c;
}

// `count` courses from year `firstYear` on, each of one class of 8 lectures (ids from 100001).
model::List<Course> largeTree(int count, int firstYear) {
  model::List<Course> tree;
  // The id is increased before each use, so the first lecture is 100001 and `count` courses end at
  // 100000 + 8 x count. For example, 10,000 courses end at 180000, and the course of `firstYear`
  // holds 100001 to 100008.
  int lectureId = 100000;
  for (int i = 0; i < count; ++i) {
    const std::string year = std::to_string(firstYear + i);
    model::List<CourseWare> lectures;
    for (int j = 0; j < 8; ++j) lectures.push_back(lecture(++lectureId, "第一讲", 40, 5));
    // Class ids are 10000 + i, one class per course, with the year as text equal to the course's
    // year.
    tree.push_back(course(firstYear + i, {reclass(10000 + i, year, "1", std::move(lectures))}));
  }
  return tree;
}

// The small tree the full-device tests begin with: 2 courses, 3 lectures.
model::List<Course> smallTree() {
  return {
      course(2013, {reclass(1, "2013", "1",
                            model::List<CourseWare>{lecture(11, "一", 40, 10),
                                                    lecture(12, "二", 30, 0)})}),
      course(2014, {reclass(2, "2014", "2", model::List<CourseWare>{lecture(21, "三", 20, 0)})}),
  };
}

// A replacement the device had no room for: said as a full device, and the small tree still
// stored whole, none of the new rows beside it.
void expectTheSmallTreeKept(const std::optional<platform::Error>& error, DBService& service) {
  // A full device is reported as the POSIX error ENOSPC, whichever way the room ran out.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), platform::kPOSIXErrorDomain);
  EXPECT_EQ(error->code(), ENOSPC);
  {
    RawDb raw;
    EXPECT_EQ(raw.value("select count(*) from year where userId=7"), "2");
    EXPECT_EQ(raw.value("select count(*) from reclass where userid=7"), "2");
    EXPECT_EQ(raw.value("select count(*) from courseware where userid=7"), "3");
    // New lecture ids start at 100001, so they sort after 11, 12 and 21; with a limit of 4, any
    // leaked row of the new tree would show up as a fourth id.
    EXPECT_EQ(raw.value("select group_concat(cwID) from (select cwID from courseware where "
                        "userid=7 order by cwID limit 4)"),
              "11,12,21");
  }
  // The service reads the tree newest year first, so [0] is 2014 and [1] is 2013, the course with
  // two lectures.
  auto stored = service.getCourseFromLocalDB(7, "110000");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->year(), 2014);
  ASSERT_EQ(stored[1]->reClasses()->size(), 1u);
  EXPECT_EQ((*stored[1]->reClasses())[0]->cws()->size(), 2u);
}

// A small file system of its own over the home's documents folder, where the store lives:
// a device that truly runs full. Mounting needs privileges a test may not have; `mounted()`
// then says no and the test skips.
class SmallFileSystem {
 public:
  // The mount point must exist before mounting, so the documents folder is created first.
  explicit SmallFileSystem(const std::string& size) : folder_(platform::Paths::documents()) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + size + ",mode=0700";
    // mount returns 0 only when it worked; without the privilege it fails and the test skips
    // rather than filling the real disk.
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    // A lazy (detach) unmount still works while something holds a file open under the folder.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

  // Takes all the free room but `leftBytes` with a file of its own.
  bool fillLeaving(std::uint64_t leftBytes) {
    // The room is read from the mounted file system itself, since the folder is its root.
    struct statvfs info {};
    if (::statvfs(folder_.c_str(), &info) != 0) return false;
    // Free room is the blocks free to unprivileged users times the fragment size. For example,
    // 40,000 blocks of 4096 bytes give 163,840,000 bytes.
    const std::uint64_t freeBytes = std::uint64_t{info.f_bavail} * info.f_frsize;
    // There is already no more room than `leftBytes`, so nothing needs filling.
    if (freeBytes <= leftBytes) return true;
    const int fd = ::open(fillerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // posix_fallocate really reserves the blocks, so the room is gone at once, not only when
    // written. It returns 0 on success; 16 MiB free with 256 KiB left asks for 16,515,072 bytes.
    const bool filled = ::posix_fallocate(fd, 0, static_cast<off_t>(freeBytes - leftBytes)) == 0;
    ::close(fd);
    return filled;
  }
  // Removing the filler gives its room back to the store.
  void empty() { ::unlink(fillerPath().c_str()); }

 private:
  std::string fillerPath() const { return folder_ + "/filler"; }

  std::string folder_;
  bool mounted_ = false;
};

class CourseStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows are stored under the logged-in user, which the DAOs take from the global model. The
    // in-memory tree is cleared because some DAO calls read it (see the lecture-type test).
    GlobalModel::sharedModel()->setUserId(7);
    GlobalModel::sharedModel()->setCourses(std::nullopt);
  }
  void TearDown() override {
    GlobalModel::sharedModel()->setUserId(0);
    GlobalModel::sharedModel()->setCourses(std::nullopt);
  }

  // As a member, the temporary home exists before SetUp and after TearDown, around every DAO the
  // test makes.
  testsupport::TempHome home_;
};

// The courses go in as 2013, 2014, 2012 and must come back sorted by year, newest first.
TEST_F(CourseStoreTest, StoredTreeComesBackNewestYearFirst) {
  DBService service;
  model::List<Course> data = {
      course(2013, {reclass(1, "2013", "1",
                            model::List<CourseWare>{lecture(11, "一", 40, 10),
                                                    lecture(12, "二", 30, 0)})}),
      course(2014, {reclass(2, "2014", "2", std::nullopt)}),  // lectures not sent
      course(2012, {}),                                       // a year without classes
  };
  // The arguments are the region code, the tree and the user id; the optional error it returns is
  // ignored here.
  service.refreshCourse("110000", data, 7);

  auto stored = service.getCourseFromLocalDB(7, "110000");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0]->year(), 2014);
  EXPECT_EQ(stored[1]->year(), 2013);
  EXPECT_EQ(stored[2]->year(), 2012);

  ASSERT_EQ(stored[0]->reClasses()->size(), 1u);
  const ReClass& y2014 = *(*stored[0]->reClasses())[0];
  EXPECT_EQ(y2014.reClassId(), 2);
  EXPECT_EQ(y2014.type(), "2");
  EXPECT_EQ(y2014.year(), "2014");
  ASSERT_TRUE(y2014.cws());  // empty, not absent
  EXPECT_TRUE(y2014.cws()->empty());

  const ReClass& y2013 = *(*stored[1]->reClasses())[0];
  EXPECT_EQ(y2013.reClassName(), "class 1");
  EXPECT_EQ(y2013.typeName(), "专业");
  EXPECT_EQ(y2013.teacherName(), "王老师");
  EXPECT_EQ(y2013.cwNum(), 2);
  EXPECT_EQ(y2013.totalMins(), 100);
  EXPECT_EQ(y2013.listenedMins(), 40);
  ASSERT_EQ(y2013.cws()->size(), 2u);
  const CourseWare& first = *(*y2013.cws())[0];
  EXPECT_EQ(first.cwId(), 11);
  EXPECT_EQ(first.name(), "一");
  EXPECT_EQ(first.url(), "http://web/11.htm");
  EXPECT_EQ(first.videoUrl(), "http://video/11.m3u8");
  EXPECT_EQ(first.totalMins(), 40);
  EXPECT_EQ(first.listenedMins(), 10);
  // Lectures read through the course tree come back without their class id.
  EXPECT_FALSE(first.reclassId());

  ASSERT_TRUE(stored[2]->reClasses());
  EXPECT_TRUE(stored[2]->reClasses()->empty());

  // Every operation left its result sets closed.
  EXPECT_FALSE(service.modelDaol()->db()->hasOpenResultSets());
}

// The first tree gives the store a lecture (11) that the large replacement must remove.
TEST_F(CourseStoreTest, ALargeTreeReplacesTheStoredOneInOneCommit) {
  DBService service;
  service.refreshCourse(
      "110000",
      {course(2013, {reclass(1, "2013", "1", model::List<CourseWare>{lecture(11, "一", 40, 0)})})},
      7);
  // 2,000 courses of 16,000 lectures, about 2 MiB as a course answer.
  const model::List<Course> large = largeTree(2000, 1000);
  sqlite3* connection = service.modelDaol()->db()->sqliteHandle();
  int commits = 0;
  // The commit hook runs on the service's own connection for each commit; returning 0 lets the
  // commit go ahead, where a non-zero value would turn it into a rollback.
  sqlite3_commit_hook(
      connection,
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  const auto started = std::chrono::steady_clock::now();
  service.refreshCourse("110000", large, 7);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // The hook is removed before the counter on the stack goes out of use.
  sqlite3_commit_hook(connection, nullptr, nullptr);
  // A commit (a sync to disk) per course held the main thread for seconds.
  EXPECT_EQ(commits, 1);
  // The time is only recorded for the test report and is not checked.
  RecordProperty("storeMilliseconds", static_cast<int>(took.count()));
  RawDb raw;
  EXPECT_EQ(raw.value("select count(*) from year where userId=7"), "2000");
  EXPECT_EQ(raw.value("select count(*) from reclass where userid=7"), "2000");
  EXPECT_EQ(raw.value("select count(*) from courseware where userid=7"), "16000");
  // Lecture 11 of the old tree is gone, so the tree was replaced, not merged.
  EXPECT_EQ(raw.value("select count(*) from courseware where cwID=11"), "0");
}

TEST_F(CourseStoreTest, ATreeThatDoesNotFitLeavesTheStoredOneAndSaysTheDeviceIsFull) {
  DBService service;
  const model::List<Course> old = smallTree();
  // A false (empty) result means the tree was stored with no error.
  ASSERT_FALSE(service.refreshCourse("110000", old, 7));
  // A device with room for a few dozen more pages of the store, and a tree of 4,000 courses
  // (several MiB of rows: far more than the page cache holds, so pages go to the file while
  // the rows are inserted).
  SQLDatabase& db = *service.modelDaol()->db();
  auto pages = db.executeQuery("pragma page_count");
  ASSERT_TRUE(pages && pages->next());
  const std::int64_t used = pages->longLongIntForColumnIndex(0);
  pages->close();
  // SQLite fails a write that would need more pages than max_page_count with SQLITE_FULL. Allowing
  // only 40 pages more than are used now makes the large tree run out part-way.
  const std::string limit = "pragma max_page_count=" + std::to_string(used + 40);
  ASSERT_EQ(sqlite3_exec(db.sqliteHandle(), limit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // Years 1000 to 4999: 4,000 classes and 32,000 lectures, far more than 40 pages.
  const model::List<Course> large = largeTree(4000, 1000);

  expectTheSmallTreeKept(service.refreshCourse("110000", large, 7), service);
  // The store goes on working: a tree that fits replaces the old one.
  EXPECT_FALSE(service.refreshCourse("110000", {old[0]}, 7));
  RawDb raw;
  EXPECT_EQ(raw.value("select count(*) from courseware where userid=7"), "2");
}

TEST_F(CourseStoreTest, ATreeThatDoesNotFitOnAFullFileSystemLeavesTheStoredOne) {
  // A 16 MiB file system holds the small tree but not the large one.
  SmallFileSystem device("16m");
  if (!device.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // The store's connections close before the file system goes.
  DBService service;
  ASSERT_FALSE(service.refreshCourse("110000", smallTree(), 7));
  // 4,000 courses of 32,000 lectures are several MiB of rows, more than the page cache holds:
  // pages spill to the journal and the file while rows are still being inserted, so the device
  // fills up in the middle of the replacement, not at its commit.
  ASSERT_TRUE(device.fillLeaving(256 * 1024));
  expectTheSmallTreeKept(service.refreshCourse("110000", largeTree(4000, 1000), 7), service);
  // Room made again, the next tree is stored.
  device.empty();
  // smallTree()[1] is 2014 with lecture 21 alone, so only "21" may remain.
  EXPECT_FALSE(service.refreshCourse("110000", {smallTree()[1]}, 7));
  RawDb raw;
  EXPECT_EQ(raw.value("select group_concat(cwID) from courseware where userid=7"), "21");
}

TEST_F(CourseStoreTest, ALargeStoredTreeIsReadInAFewStatements) {
  DBService service;
  // 10,000 courses of 80,000 lectures: what an offline login reads.
  const model::List<Course> large = largeTree(10000, 10000);
  ASSERT_FALSE(service.refreshCourse("110000", large, 7));
  sqlite3* connection = service.modelDaol()->db()->sqliteHandle();
  int statements = 0;
  // With SQLITE_TRACE_STMT the callback runs as each statement starts on the service's connection,
  // so the counter counts the statements the read runs.
  sqlite3_trace_v2(
      connection, SQLITE_TRACE_STMT,
      [](unsigned, void* count, void*, void*) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &statements);
  // The thread's own CPU time too: on a loaded machine the wall time also counts the waits for
  // a core.
  timespec cpuStart{}, cpuEnd{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
  const auto started = std::chrono::steady_clock::now();
  auto stored = service.getCourseFromLocalDB(7, "110000");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
  // Seconds and nanoseconds are combined with signs, so a borrow works out. For example, 1.9 s to
  // 2.1 s gives 1 x 1000 + (-800,000,000 / 1,000,000) = 200 ms.
  const long long cpuMs =
      (cpuEnd.tv_sec - cpuStart.tv_sec) * 1000LL + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1000000LL;
  // Tracing is turned off before `statements` leaves scope.
  sqlite3_trace_v2(connection, 0, nullptr, nullptr);
  // A statement per year and per class took a minute at this size.
  EXPECT_LE(statements, 3);
  RecordProperty("readMilliseconds", static_cast<int>(took.count()));
  std::printf("10,000 stored courses read in %lld ms (%lld ms of CPU)\n",
              static_cast<long long>(took.count()), cpuMs);
  ASSERT_EQ(stored.size(), 10000u);
  // Newest first: the front is year 19999 and the back is 10000, the first course built, so its
  // lectures are 100001 to 100008.
  EXPECT_EQ(stored.front()->year(), 19999);
  EXPECT_EQ(stored.back()->year(), 10000);
  ASSERT_EQ(stored.back()->reClasses()->size(), 1u);
  const auto& lectures = *(*stored.back()->reClasses())[0]->cws();
  ASSERT_EQ(lectures.size(), 8u);
  // The lectures come back in id order within the class.
  EXPECT_EQ(lectures.front()->cwId(), 100001);
  EXPECT_EQ(lectures.back()->cwId(), 100008);
}

TEST_F(CourseStoreTest, RefreshForAnotherRegionKeepsOnlyTheOldClasses) {
  DBService service;
  service.refreshCourse(
      "110000",
      {course(2013, {reclass(1, "2013", "1", model::List<CourseWare>{lecture(11, "一", 40, 0)})})},
      7);
  // The second refresh replaces the user's year and lecture rows, but it keeps the class row of
  // region 110000 beside the new one, as the counts below show.
  service.refreshCourse(
      "310000",
      {course(2014, {reclass(2, "2014", "1", model::List<CourseWare>{lecture(21, "二", 40, 0)})})},
      7);
  RawDb raw;
  EXPECT_EQ(raw.rows("select reclassId,areacode from reclass order by reclassId"),
            (std::vector<std::vector<std::string>>{{"1", "110000"}, {"2", "310000"}}));
  EXPECT_EQ(raw.rows("select years from year"), (std::vector<std::vector<std::string>>{{"2014"}}));
  EXPECT_EQ(raw.rows("select cwID from courseware"),
            (std::vector<std::vector<std::string>>{{"21"}}));
  // Loading region A finds the user's one year row (2014) but no class of A in it.
  auto stored = service.getCourseFromLocalDB(7, "110000");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->year(), 2014);
  EXPECT_TRUE(stored[0]->reClasses()->empty());
}

// Calling insertReClass directly shows that the user id comes from the global model (9), not from
// an argument, and that inserting the same course twice stores duplicate rows.
TEST_F(CourseStoreTest, RowsCarryTheLoggedInUserAndStoringTwiceDoubles) {
  ModelDao dao;
  auto y2013 =
      course(2013, {reclass(1, "2013", "1", model::List<CourseWare>{lecture(11, "一", 40, 0)})});
  GlobalModel::sharedModel()->setUserId(9);
  dao.insertReClass(*y2013, "110000");
  dao.insertReClass(*y2013, "110000");
  RawDb raw;
  EXPECT_EQ(raw.rows("select distinct userid from reclass"),
            (std::vector<std::vector<std::string>>{{"9"}}));
  // Each of the two inserts adds lecture 11 with the region and year of its class, so the count is
  // 2.
  EXPECT_EQ(raw.value("select count(*) from courseware where userid=9 and areacode='110000' and "
                      "year='2013'"),
            "2");
  auto stored = dao.getAllCousre(9, "110000");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->year(), 2013);
  EXPECT_EQ(stored[1]->year(), 2013);
  // exists finds a class row of that user, year and region.
  EXPECT_TRUE(dao.exists(9, "2013", "110000"));
  EXPECT_FALSE(dao.exists(9, "2014", "110000"));
}

TEST_F(CourseStoreTest, AYearRowAloneGivesACourseWithoutClasses) {
  ModelDao dao;
  // Year rows alone, for two users; only user 7's two rows may come back.
  dao.insertYear(7, "2015");
  dao.insertYear(7, 2013);  // a number and a text land in the same column alike
  dao.insertYear(8, "2016");
  auto stored = dao.getAllCousre(7, "110000");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]->year(), 2015);
  EXPECT_EQ(stored[1]->year(), 2013);
  ASSERT_TRUE(stored[0]->reClasses());
  EXPECT_TRUE(stored[0]->reClasses()->empty());
  EXPECT_FALSE(dao.exists(7, "2015", "110000"));  // a year is no class

  // Only user 7's years are deleted; user 8 keeps theirs.
  dao.delYearAll(7);
  EXPECT_TRUE(dao.getAllCousre(7, "110000").empty());
  EXPECT_EQ(dao.getAllCousre(8, "110000").size(), 1u);
  EXPECT_FALSE(dao.db()->hasOpenResultSets());
}

TEST_F(CourseStoreTest, LectureLookups) {
  DBService service;
  service.refreshCourse(
      "110000",
      {course(2014, {reclass(1, "2014", "1",
                             model::List<CourseWare>{lecture(11, "一", 40, 10),
                                                     lecture(12, "二", 30, 5)})}),
       course(2013, {reclass(2, "2013", "1", model::List<CourseWare>{lecture(21, "三", 20, 0)})})},
      7);
  CourseWareDao cws;
  // The result maps lecture ids to rows keyed by column name, for the user and year given. Without
  // a year it covers all 3 lectures; another user gets nothing.
  auto infos = cws.queryCwInfosByUserId(7, 2014);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[11]["cwName"], platform::Value("一"));
  EXPECT_EQ(infos[11]["listenedMinutes"], platform::Value(10));
  EXPECT_EQ(infos[12]["totalMinutes"], platform::Value(30));
  EXPECT_EQ(cws.queryCwInfosByUserId(7).size(), 3u);
  EXPECT_TRUE(cws.queryCwInfosByUserId(8, 2014).empty());

  // Given a lecture id, the lookup gives one optional lecture; without one, it gives the class's
  // list. Here year 2013 holds no lecture 12 in class 1.
  auto one = cws.queryCwByUserId(7, "110000", 2014, 1, 12);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cwId(), 12);
  EXPECT_EQ(one->reclassId(), 1);
  EXPECT_EQ(one->name(), "二");
  EXPECT_EQ(one->videoUrl(), "http://video/12.m3u8");
  EXPECT_EQ(one->listenedMins(), 5);
  EXPECT_FALSE(cws.queryCwByUserId(7, "110000", 2013, 1, 12));
  EXPECT_EQ(cws.queryCwByUserId(7, "110000", 2014, 1).size(), 2u);
  EXPECT_EQ(cws.queryAllNames().at(21), "三");
  EXPECT_FALSE(cws.db()->hasOpenResultSets());

  // Asking for lecture 12 gives its year with only its class, and that class with only that
  // lecture. A year that does not hold it gives no classes.
  auto holding = service.modelDaol()->getCousre(7, 12, "2014", "110000");
  EXPECT_EQ(holding->year(), 2014);
  ASSERT_EQ(holding->reClasses()->size(), 1u);
  const ReClass& rc = *(*holding->reClasses())[0];
  EXPECT_EQ(rc.reClassId(), 1);
  EXPECT_EQ(rc.teacherName(), "王老师");
  ASSERT_EQ(rc.cws()->size(), 1u);
  EXPECT_EQ((*rc.cws())[0]->name(), "二");
  EXPECT_EQ((*rc.cws())[0]->totalMins(), 30);
  EXPECT_TRUE(service.modelDaol()->getCousre(7, 12, "2013", "110000")->reClasses()->empty());
}

TEST_F(CourseStoreTest, LectureTypesComeFromTheCourseTreeInMemory) {
  ReClassDao dao;
  // The types come from the in-memory tree, not from the store, so they are empty while that tree
  // is unset.
  EXPECT_TRUE(dao.getAllCwType().empty());
  auto noId = lecture(0, "x", 1, 0);
  noId->setCwId(std::nullopt);
  // Lecture 11 is in class 1 (type "1") and class 2 (type "3") and must come out as "3". The
  // lecture without an id and the classes without lectures add nothing.
  GlobalModel::sharedModel()->setCourses(model::List<Course>{
      course(2014, {reclass(1, "2014", "1", model::List<CourseWare>{lecture(11, "a", 1, 0), noId}),
                    reclass(2, "2014", "3", model::List<CourseWare>{lecture(11, "a", 1, 0)}),
                    reclass(3, "2014", "", std::nullopt)}),
      course(2013, {reclass(4, "2013", "2", model::List<CourseWare>{lecture(41, "b", 1, 0)})})});
  // A class without a type is left out, so lecture 51 is missing from the result.
  auto typeless = reclass(5, "2013", "", model::List<CourseWare>{lecture(51, "c", 1, 0)});
  typeless->setType(std::nullopt);
  (*GlobalModel::sharedModel()->courses())[1]->reClasses()->push_back(typeless);

  auto types = dao.getAllCwType();
  EXPECT_EQ(types, (std::map<std::int64_t, std::string>{{11, "3"}, {41, "2"}}));
}

TEST_F(CourseStoreTest, ClassQueriesOverTheStoredRows) {
  DBService service;
  service.refreshCourse(
      "110000",
      {course(2014, {reclass(1, "2014", "5", model::List<CourseWare>{lecture(11, "a", 1, 0)})}),
       course(2013, {reclass(2, "2013", "6", model::List<CourseWare>{lecture(21, "b", 1, 0)})})},
      7);
  ReClassDao dao;
  // These queries read the stored rows: each lecture id is mapped to its class's type.
  EXPECT_EQ(dao.queryAllTypes(), (std::map<std::int64_t, std::string>{{11, "5"}, {21, "6"}}));
  EXPECT_EQ(dao.queryAllNames().size(), 2u);
  auto byId = dao.queryById(2);
  ASSERT_EQ(byId.size(), 1u);
  EXPECT_EQ(byId[0]->year(), "2013");
  EXPECT_EQ(byId[0]->totalMins(), 100);
  auto times = dao.queryStudyTimes(7, "110000");
  EXPECT_EQ(times["year"], platform::Value("2014"));  // the last group wins
  // Every class stores 40 listened minutes, so one year's group sums to "40".
  EXPECT_EQ(times["sum(listenedMinutes)"], platform::Value("40"));
  EXPECT_EQ(dao.queryProgress(7, "110000").size(), 2u);

  // The call reports success, yet the lecture row keeps the 1 minute it was stored with, as the
  // check below shows.
  EXPECT_TRUE(dao.updateListenedTimes(7, 1, 11, 25));
  RawDb raw;
  EXPECT_EQ(raw.value("select listenedMinutes from courseware where cwID=11"), "1");
  EXPECT_FALSE(dao.db()->hasOpenResultSets());
}

}  // namespace
