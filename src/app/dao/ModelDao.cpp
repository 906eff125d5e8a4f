/*
 * Reads and writes a user's stored course tree, listen history and downloaded-lecture tree through
 * the runQuery and runUpdate helpers of its base, binding each Value or field as a statement
 * argument. The three row readers in the anonymous namespace turn the current result row into a
 * lecture, a class or a history entry, and the tree readers build courses out of them. Tree
 * writers go through insertCourseRows on an open SQLTransaction. replaceCourses turns the first
 * failing statement into an Error through storeError, which reads the connection's last error, so
 * no other statement may run between the failure and that call. Every result set is closed once it
 * has been read.
 */
#include "dao/ModelDao.h"

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/GlobalModel.h"
#include "sqlite/SQLTransaction.h"

using platform::Value;

namespace {

// Reads the lecture columns of the current row only, and the caller advances the set. getCousre's
// join renames its courseware columns to these same names so this reader serves it too.
std::shared_ptr<CourseWare> storedLecture(SQLResultSet& rs) {
  auto cw = std::make_shared<CourseWare>();
  cw->setCwId(rs.intForColumn("cwID"));
  cw->setName(rs.stringForColumn("cwName"));
  cw->setUrl(rs.stringForColumn("cwUrl"));
  cw->setVideoUrl(rs.stringForColumn("cwVideoUrl"));
  cw->setTotalMins(rs.intForColumn("totalMinutes"));
  cw->setListenedMins(rs.intForColumn("listenedMinutes"));
  return cw;
}

// The year is passed in rather than read from the row, so getDownloadInfo can give the year it
// grouped by, as decimal text. The type and minute columns require a full reclass row.
std::shared_ptr<ReClass> storedClass(SQLResultSet& rs, model::Text year) {
  auto rc = std::make_shared<ReClass>();
  rc->setReClassId(rs.intForColumn("reclassId"));
  rc->setReClassName(rs.stringForColumn("reclassName"));
  rc->setTypeName(rs.stringForColumn("typeName"));
  rc->setTeacherName(rs.stringForColumn("teacherName"));
  rc->setListenedMins(rs.intForColumn("listenedMinutes"));
  rc->setTotalMins(rs.intForColumn("cwTotalMinutes"));
  rc->setCwNum(rs.intForColumn("cwNum"));
  rc->setType(rs.stringForColumn("type"));
  rc->setYear(std::move(year));
  return rc;
}

// Fills every listenhistory column, including the class id that getLatelyListenHistory then
// clears.
std::shared_ptr<ListenHistory> storedHistory(SQLResultSet& rs) {
  auto h = std::make_shared<ListenHistory>();
  h->setId(rs.intForColumn("id"));
  h->setUserId(rs.intForColumn("userid"));
  h->setCwid(rs.intForColumn("cwid"));
  h->setLastListenTime(rs.stringForColumn("lastListenTime"));
  h->setListenedMilliseconds(rs.intForColumn("listenedMillisecond"));
  h->setAreCode(rs.stringForColumn("areaCode"));
  h->setYear(rs.stringForColumn("year"));
  h->setReclassId(rs.intForColumn("reclassId"));
  return h;
}

}  // namespace

// --- Course tree ---

model::List<Course> ModelDao::getAllCousre(const Value& userId, const Value& areaCode) {
  // Three reads for the whole tree, joined here: a query per year and per class held the main
  // thread for a minute at 10,000 courses.
  model::List<Course> courses;
  // Year texts keep the order of this query. Each one becomes a course, even when no class of the
  // region carries that year.
  auto years = runQuery("select years from year where userId=? order by years desc", userId);
  if (!years) return courses;
  std::vector<model::Text> yearTexts;
  while (years->next()) yearTexts.push_back(years->stringForColumn("years"));
  years->close();
  // The user's lectures by class, and the region's classes by year, each in stored order: read
  // in one pass over each table ("not indexed"), where an index would need every row sorted
  // back into that order.
  std::unordered_map<std::int64_t, model::List<CourseWare>> lecturesByClass;
  // A failed lecture query leaves the map empty, so every class then gets an empty lecture list
  // rather than the whole read failing.
  if (auto rs = runQuery("select * from courseware not indexed where userid=?", userId)) {
    while (rs->next()) {
      // A lecture without its class is under no class, as `reclassId=?` never matches NULL.
      if (rs->columnIsNull("reclassId")) continue;
      lecturesByClass[rs->longLongIntForColumn("reclassId")].push_back(storedLecture(*rs));
    }
    rs->close();
  }
  std::unordered_map<std::string, model::List<ReClass>> classesByYear;
  // The year filter is what lets the dereference of the year text below stand without a check.
  if (auto rs = runQuery(
          "select * from reclass not indexed where userId=? and areaCode=? and year is not null",
          userId, areaCode)) {
    while (rs->next()) {
      model::Text year = rs->stringForColumn("year");
      auto rc = storedClass(*rs, year);
      // Two class rows with the same id both receive that id's lecture list; a class whose id is
      // NULL gets none.
      auto lectures = rs->columnIsNull("reclassId")
                          ? lecturesByClass.end()
                          : lecturesByClass.find(rs->longLongIntForColumn("reclassId"));
      rc->setCws(lectures == lecturesByClass.end() ? model::List<CourseWare>{} : lectures->second);
      classesByYear[*year].push_back(std::move(rc));
    }
    rs->close();
  }
  // Example: year texts "2021" and "2020", with classes only under "2021", give two courses, the
  // second with an empty class list.
  for (const auto& yearText : yearTexts) {
    auto course = std::make_shared<Course>();
    // A NULL year text is read here as the empty text.
    course->setYear(platform::leadingInteger(yearText.value_or("")));
    model::List<ReClass> classes;
    if (yearText) {
      auto found = classesByYear.find(*yearText);
      if (found != classesByYear.end()) classes = found->second;
    }
    course->setReClasses(std::move(classes));
    courses.push_back(std::move(course));
  }
  return courses;
}

bool ModelDao::delYearAll(const Value& userId) {
  return runUpdate("delete  from year where userid=?", userId);
}

bool ModelDao::delReClass(const Value& userId, const Value& areaCode) {
  return runUpdate("delete  from reclass where userid=? and areaCode=?", userId, areaCode);
}

// Unlike delReClass, this clears the user's lectures in every region, not just one.
bool ModelDao::delCourseWare(const Value& userId) {
  return runUpdate("delete  from courseware where userid=?", userId);
}

void ModelDao::insertReClass(const Course& course, const Value& areaCode) {
  // Without a connection nothing is written and nothing is reported.
  if (!db()) return;
  // When the transaction cannot begin, the rows are still written, one statement at a time.
  SQLTransaction transaction(*db());
  insertCourseRows(course, areaCode);
  // Whatever single rows failed, the rest is kept; a failed commit is rolled back.
  transaction.commit();
}

std::optional<platform::Error> ModelDao::replaceCourses(const Value& userId, const Value& areaCode,
                                                        const model::List<Course>& courses) {
  // Without a connection, storeError reports ENOENT.
  if (!db()) return storeError();
  // One commit for the whole tree: a commit per course (a sync to disk each) held the main
  // thread for seconds with a large tree, and a tree cut off half-way lost the rest of it.
  SQLTransaction transaction(*db());
  // A transaction that could not begin is refused here, unlike in insertReClass, because the
  // deletes below could not then be undone.
  if (!transaction.begun()) return storeError();
  // Any statement that fails (a full device) undoes the whole replacement when the transaction
  // goes out of scope: a part of a tree would hide the rest of it offline.
  if (!delYearAll(userId) || !delReClass(userId, areaCode) || !delCourseWare(userId))
    return storeError();
  // Null courses are skipped rather than failing the replacement.
  for (const auto& course : courses) {
    if (course && !insertCourseRows(*course, areaCode)) return storeError();
  }
  // A failed commit is reported as well, with the connection's error at that moment.
  if (!transaction.commit()) return storeError();
  return std::nullopt;
}

platform::Error ModelDao::storeError() const {
  if (!db()) return platform::Error::posix(ENOENT, "the store is not open");
  // SQLITE_FULL: the device (or the store's page limit) has no room left.
  constexpr int kStoreFull = 13;
  // A full store becomes a POSIX ENOSPC error that carries SQLite's message, so callers can tell a
  // full device from other failures. Any other code is passed on as the connection reports it.
  if (db()->lastErrorCode() == kStoreFull)
    return platform::Error::posix(ENOSPC, db()->lastErrorMessage());
  return db()->lastError();
}

bool ModelDao::insertCourseRows(const Course& course, const Value& areaCode) {
  // The rows carry the logged-in user, whoever the caller named.
  int userId = GlobalModel::sharedModel()->userId();
  // When the course has no year, the year text stays absent, on the year row and on every lecture
  // row alike.
  model::Text yearText;
  if (course.year()) yearText = std::to_string(*course.year());
  if (!insertYear(userId, SQLArgument::toValue(yearText))) return false;
  const auto& classes = course.reClasses();
  // A course without a class list still gets its year row, and counts as stored.
  if (!classes) return true;
  for (const auto& rc : *classes) {
    // Null classes here, and null lectures below, are skipped and not counted as failures.
    if (!rc) continue;
    // Class rows keep the class's own year, while the lecture rows below take the course's year
    // text.
    if (!runUpdate(
            "insert into reclass "
            "(reclassId,cwNum,cwTotalMinutes,reclassName,type,typeName,teacherName,year,areacode,"
            "userid,listenedMinutes) values(?,?,?,?,?,?,?,?,?,?,?)",
            rc->reClassId(), rc->cwNum(), rc->totalMins(), rc->reClassName(), rc->type(),
            rc->typeName(), rc->teacherName(), rc->year(), areaCode, userId, rc->listenedMins()))
      return false;
    if (!rc->cws()) continue;
    for (const auto& cw : *rc->cws()) {
      if (!cw) continue;
      if (!runUpdate("insert into courseware "
                     "(cwID,cwName,cwUrl,cwVideoUrl,totalMinutes,reclassId,userid,listenedMinutes,"
                     "areacode,year) values(?,?,?,?,?,?,?,?,?,?)",
                     cw->cwId(), cw->name(), cw->url(), cw->videoUrl(), cw->totalMins(),
                     rc->reClassId(), userId, cw->listenedMins(), areaCode, yearText))
        return false;
    }
  }
  return true;
}

bool ModelDao::raiseListenedMinutes(const SQLTransaction& open, const Value& userId,
                                    const Value& year, const Value& cwId, std::int64_t minutes) {
  // Nothing is written outside a begun transaction, so the two updates are either both kept or
  // both undone by the caller.
  if (!open.begun()) return false;
  // The class first, by the lecture's rise, while the lecture still holds its old figure.
  const bool classes = runUpdate(
      "update reclass set listenedMinutes=ifnull(listenedMinutes,0)+max(0,?-(select "
      "ifnull(max(listenedMinutes),0) from courseware where userid=? and year=? and cwID=?)) "
      "where userid=? and year=? and reclassId in (select reclassId from courseware where "
      "userid=? and year=? and cwID=?)",
      minutes, userId, year, cwId, userId, year, userId, year, cwId);
  // The lecture's old figure is the largest among its rows of that year in any region. Example: a
  // stored lecture at 30 with minutes 45 lifts its classes by 15 and the lecture to 45. Minutes 20
  // add 0 to the classes and leave the lecture at 30, because both steps only ever raise. Run in
  // the other order, the class would see no rise at all.
  return classes && runUpdate(
                        "update courseware set listenedMinutes=max(ifnull(listenedMinutes,0),?) "
                        "where userid=? and year=? and cwID=?",
                        minutes, userId, year, cwId);
}

bool ModelDao::insertYear(const Value& userId, const Value& year) {
  return runUpdate("insert into year (userId,years) values(?,?)", userId, year);
}

bool ModelDao::exists(const Value& userId, const Value& year, const Value& areaCode) {
  // count(reclassId) skips NULLs, so only class rows with an id count.
  auto rs =
      runQuery("select count(reclassId) from reclass where year=? and areacode=? and userid=?",
               year, areaCode, userId);
  // A failed query or a failed first step both read as "not there".
  if (!rs) return false;
  bool found = rs->next() && rs->intForColumnIndex(0) > 0;
  rs->close();
  return found;
}

std::shared_ptr<Course> ModelDao::getCousre(const Value& userId, const Value& cwid,
                                            const Value& year, const Value& areaCode) {
  auto course = std::make_shared<Course>();
  // The course year comes from the argument, not from any row, so it is set even when no class
  // matches.
  course->setYear(year.integerValue());
  model::List<ReClass> classes;
  // Each joined row becomes a class of its own that holds just this lecture, so a class with two
  // matching lecture rows appears twice.
  auto rs = runQuery(
      "select reclass.reclassId as reclassId,reclass.reclassName as reclassName,reclass.typeName "
      "as typeName,reclass.teacherName as teacherName,reclass.year as year,courseware.cwID as "
      "cwID,courseware.cwName as cwName,courseware.cwUrl as cwUrl,courseware.cwVideoUrl as "
      "cwVideoUrl,courseware.totalMinutes as totalMinutes,courseware.listenedMinutes as "
      "listenedMinutes from reclass,courseware where reclass.reclassId=courseware.reclassId and "
      "reclass.userid=courseware.userid and courseware.cwID=? and reclass.areacode=? and "
      "reclass.year=? and reclass.userid=? order by reclass.reclassId",
      cwid, areaCode, year, userId);
  if (rs) {
    while (rs->next()) {
      // Only the names, teacher and year are set on these classes; type, counts and minutes stay
      // unset.
      auto rc = std::make_shared<ReClass>();
      rc->setReClassId(rs->intForColumn("reclassId"));
      rc->setReClassName(rs->stringForColumn("reclassName"));
      rc->setTypeName(rs->stringForColumn("typeName"));
      rc->setTeacherName(rs->stringForColumn("teacherName"));
      rc->setYear(rs->stringForColumn("year"));
      rc->setCws(model::List<CourseWare>{storedLecture(*rs)});
      classes.push_back(std::move(rc));
    }
    rs->close();
  }
  course->setReClasses(std::move(classes));
  return course;
}

// --- Listen history ---

bool ModelDao::insertListenHistory(const ListenHistory& history) {
  // The delete's outcome is not checked. Any earlier row for the same lecture, user, region, year
  // and class is gone before the insert runs.
  deleteListenHistory(history);
  return runUpdate(
      "insert into listenhistory "
      "(userid,cwid,lastListenTime,listenedMillisecond,areaCode,year,reclassId) "
      "values(?,?,?,?,?,?,?)",
      history.userId(), history.cwid(), history.lastListenTime(), history.listenedMilliseconds(),
      history.areCode(), history.year(), history.reclassId());
}

bool ModelDao::deleteListenHistory(const ListenHistory& history) {
  return runUpdate(
      "delete  from listenhistory where cwid=? and userid=? and areaCode=? and year=? and "
      "reclassId=?",
      history.cwid(), history.userId(), history.areCode(), history.year(), history.reclassId());
}

bool ModelDao::deleteAllListenHistory(const Value& userId, const Value& year) {
  return runUpdate("delete  from listenhistory where userid=? and year=?", userId, year);
}

// Takes ownership of the result set, so each caller's query result is closed here; a failed query
// gives an empty list.
model::List<ListenHistory> ModelDao::historiesFrom(std::unique_ptr<SQLResultSet> rs) {
  model::List<ListenHistory> histories;
  if (!rs) return histories;
  while (rs->next()) histories.push_back(storedHistory(*rs));
  rs->close();
  return histories;
}

model::List<ListenHistory> ModelDao::getAllListenHistory(const Value& userId, const Value& year) {
  return historiesFrom(
      runQuery("select * from listenhistory where userid=? and year=? order by lastListenTime desc",
               userId, year));
}

model::List<ListenHistory> ModelDao::getAllListenHistory(const Value& userId) {
  // There is no year filter and no ordering, so rows come in the database's own order.
  return historiesFrom(runQuery("select * from listenhistory where userid=?", userId));
}

std::shared_ptr<ListenHistory> ModelDao::getLatelyListenHistory(const Value& userId,
                                                                const Value& reclassId) {
  auto rs = runQuery(
      "select * from listenhistory where userid=? and reclassId=? order by lastListenTime DESC",
      userId, reclassId);
  // Never null: a failed query and an empty result both give a default-constructed history.
  if (!rs) return std::make_shared<ListenHistory>();
  std::shared_ptr<ListenHistory> newest;
  // Only the first row in the descending order is read.
  if (rs->next()) {
    newest = storedHistory(*rs);
    newest->setReclassId(std::nullopt);
  }
  rs->close();
  return newest ? newest : std::make_shared<ListenHistory>();
}

std::string ModelDao::getLastListenTimeByUserId(const Value& userId, const Value& year) {
  auto rs = runQuery(
      "select lastListenTime from listenhistory where userid=? and year=? order by lastListenTime "
      "desc",
      userId, year);
  if (!rs) return "";
  std::string newest;
  // A NULL time in the newest row also gives the empty text.
  if (rs->next()) newest = rs->stringForColumn("lastListenTime").value_or("");
  rs->close();
  return newest;
}

bool ModelDao::existsListenHistory(const Value& userId, const Value& cwId) {
  // Matches the lecture in any region, year and class.
  auto rs =
      runQuery("select count(cwId) from listenhistory where cwid=?  and userid=?", cwId, userId);
  if (!rs) return false;
  bool found = rs->next() && rs->intForColumnIndex(0) > 0;
  rs->close();
  return found;
}

// --- Downloaded lectures ---

model::List<Course> ModelDao::getDownloadInfo(const Value& userId, const Value& areaCode,
                                              bool isOnline) {
  model::List<Course> courses;
  // Grouping by year yields one row per year. Offline, a year appears only when it holds a
  // finished download, and the same state filter repeats at each level below.
  auto years = runQuery(
      isOnline ? "select * from download_info where areaCode=? and userId=? group by year order "
                 "by year desc"
               : "select * from download_info where areaCode=? and userId=? and state = 1 group "
                 "by year order by year desc",
      areaCode, userId);
  if (!years) return courses;
  while (years->next()) {
    // The year is read as an integer and bound that way into the class query. The classes receive
    // it as decimal text.
    int year = years->intForColumn("year");
    auto course = std::make_shared<Course>();
    course->setYear(year);
    model::List<ReClass> classes;
    auto classRows = runQuery(
        isOnline ? "select * from download_info where userId= ? and areacode=? and year=? group "
                   "by reclassid"
                 : "select * from download_info where userId= ? and areacode=? and year=? and "
                   "state =1 group by reclassid",
        userId, areaCode, year);
    // A failed class query counts as no classes, and the year's course is still added, empty.
    while (classRows && classRows->next()) {
      int reclassId = classRows->intForColumn("reclassid");
      // Every stored class row of the user with that id, region and year is added, so duplicate
      // reclass rows show up as duplicate classes.
      auto rs = runQuery(
          "select * from reclass where reclassId= ? and areacode=? and year=? and userid=?",
          reclassId, areaCode, year, userId);
      while (rs && rs->next()) classes.push_back(storedClass(*rs, std::to_string(year)));
      if (rs) rs->close();
    }
    if (classRows) classRows->close();
    // Lectures are filled only after the class result is closed, with one query per class.
    for (const auto& rc : classes) rc->setCws(downloadedLectures(*rc, userId, areaCode, isOnline));
    course->setReClasses(std::move(classes));
    courses.push_back(std::move(course));
  }
  years->close();
  return courses;
}

model::List<CourseWare> ModelDao::downloadedLectures(const ReClass& rc, const Value& userId,
                                                     const Value& areaCode, bool isOnline) {
  model::List<CourseWare> lectures;
  auto rows = runQuery(
      isOnline ? "select * from download_info where reclassid = ? and year=? and userId=? and "
                 "areacode=?"
               : "select * from download_info where reclassid = ? and year=? and userId=? and "
                 "areacode=? and state=1",
      rc.reClassId(), rc.year(), userId, areaCode);
  while (rows && rows->next()) {
    // Each download row looks up its stored lecture. A download with no stored lecture row adds
    // nothing, and two download rows of one lecture add it twice.
    auto rs =
        runQuery("select * from courseware where cwid = ? and year=? and userId=? and areacode=?",
                 rows->intForColumn("cwid"), rc.year(), userId, areaCode);
    while (rs && rs->next()) lectures.push_back(storedLecture(*rs));
    if (rs) rs->close();
  }
  if (rows) rows->close();
  return lectures;
}
