/*
 * Keeps a log of listened seconds per lecture in the studylog table and carries it through upload.
 * Rows with a NULL sync are unmarked and still collect seconds; rows with sync set are marked as
 * sent, holding the server's minutes and a sent time. insert and update fill unmarked rows,
 * mergeUnmarked collapses them to one per lecture, unmarkedToSend lists them and mark marks them;
 * release then subtracts what the server credited and hands any remainder back to an unmarked row.
 * The readers sum the log per year, lecture or user, counting a lecture whose seconds sum below
 * zero as 0. getAllStudyLogByUserId combines those sums with the minutes of the global model's
 * course tree.
 */
#include "dao/StudyLogDao.h"

#include "model/GlobalModel.h"

using platform::Dictionary;
using platform::Value;

namespace {

// A missing key yields a shared default-constructed Value instead of failing.
const Value& member(const Dictionary& row, const std::string& key) {
  static const Value null;
  const Value* v = platform::find(row, key);
  return v ? *v : null;
}

// Leaves absent texts out of a map, as every map built here does.
void putText(Dictionary& map, const std::string& key, const std::optional<std::string>& text) {
  if (text) map[key] = *text;
}

// {"cwid", "createdTime", "lastUpdateTime", "listenedPos", "id"} of the current row, as the
// upload takes them.
Dictionary uploadRow(SQLResultSet& rs) {
  Dictionary entry;
  putText(entry, "cwid", rs.stringForColumn("cwid"));
  putText(entry, "createdTime", rs.stringForColumn("datetime(createdTime)"));
  putText(entry, "lastUpdateTime", rs.stringForColumn("datetime(lastUpdateTime)"));
  putText(entry, "listenedPos", rs.stringForColumn("listenedPos"));
  putText(entry, "id", rs.stringForColumn("id"));
  return entry;
}

// A lecture's seconds, a debt counting 0: what every sum a screen shows adds up.
const char* kSumByYearSql =
    "select year,sum(s) from (select year,max(sum(listenedpos),0) as s from %@ where userid=? "
    "group by year,reclassid,cwid) group by year";

}  // namespace

std::optional<std::string> StudyLogDao::setTable(const std::string& sql) const {
  // Supplies the name studylog for statements written with %@; the upload-state statements further
  // down name studylog directly.
  return withTable(sql, "studylog");
}

bool StudyLogDao::exists(const Value& userId, const Value& year, const Value& reClassId,
                         const Value& cwId) {
  // Only unmarked rows count, so a lecture whose rows are all marked can take a new row.
  auto rs = runQuery(
      tableSql("select count(*)  from %@ where  userid=? and year=? and reclassid=? and cwid=? "
               "and sync is null"),
      userId, year, reClassId, cwId);
  if (!rs) return false;
  bool found = rs->next() && rs->intForColumnIndex(0) > 0;
  rs->close();
  return found;
}

bool StudyLogDao::insert(const Dictionary& row) {
  // Returns false while the lecture already has an unmarked row; update is what adds seconds to
  // that row.
  if (exists(member(row, "userid"), member(row, "year"), member(row, "reclassid"),
             member(row, "cwid"))) {
    return false;
  }
  return runUpdate(tableSql("insert into %@ (userid,year,reclassid,cwid,createdTime,"
                            "lastUpdateTime,listenedPos) values(?,?,?,?,?,?,?)"),
                   member(row, "userid"), member(row, "year"), member(row, "reclassid"),
                   member(row, "cwid"), member(row, "createdTime"), member(row, "lastUpdateTime"),
                   member(row, "listenedPos"));
}

bool StudyLogDao::update(const Dictionary& row) {
  // Adds logTime to the seconds of the unmarked row only. Marked rows keep their figure, and when
  // there is no unmarked row nothing changes.
  return runUpdate(
      tableSql("update  %@ set listenedPos=listenedPos+? ,lastUpdateTime=? where "
               "userid=? and year=? and          reclassid=? and cwid=? and sync is null"),
      member(row, "logTime"), member(row, "lastUpdateTime"), member(row, "userid"),
      member(row, "year"), member(row, "reclassid"), member(row, "cwid"));
}

bool StudyLogDao::deleteById(const Value& rowId) {
  // Deletes the row whether it is marked or not.
  return runUpdate(tableSql("delete  from %@   where id=?"), rowId);
}

std::map<std::string, std::vector<Dictionary>> StudyLogDao::getByUserId(const Value& userId) {
  std::map<std::string, std::vector<Dictionary>> byYear;
  // Reads every row of the user, marked or not, grouped by year text; rows with a NULL year are
  // left out.
  auto rs = runQuery(tableSql("select year,cwid,datetime(createdTime),datetime(lastUpdateTime),"
                              "listenedPos,id from %@ where userid=?"),
                     userId);
  if (!rs) return byYear;
  while (rs->next()) {
    auto year = rs->stringForColumn("year");
    if (!year) continue;
    byYear[*year].push_back(uploadRow(*rs));
  }
  rs->close();
  return byYear;
}

// Each row replaces the one before it, so the result is the last row's lecture and position, or
// empty when there is no row. The queries that feed it group to one row per lecture and name a
// single lecture.
Dictionary StudyLogDao::positionOfLastRow(std::unique_ptr<SQLResultSet> rs) {
  Dictionary position;
  if (!rs) return position;
  while (rs->next()) {
    position.clear();
    putText(position, "cwId", rs->stringForColumn("cwid"));
    putText(position, "listenedpos", rs->stringForColumn("listenedPos"));
  }
  rs->close();
  return position;
}

Dictionary StudyLogDao::getByReClassId(const Value& reclassId, const Value& userId,
                                       const Value& cwId, const Value& year) {
  // A sum below zero for the lecture in that class reads as 0.
  return positionOfLastRow(
      runQuery(tableSql("select cwid,max(sum(listenedPos),0) as listenedPos from  %@  where "
                        "userid=? and reclassid=? and cwid=? and year=? group by cwid"),
               userId, reclassId, cwId, year));
}

Dictionary StudyLogDao::getByUserId(const Value& userId, const Value& cwId, const Value& year) {
  // Clamps each class at 0 before adding across classes: class sums of -20 and 50 give 50, not 30.
  return positionOfLastRow(
      runQuery(tableSql("select cwid,sum(s) as listenedPos from (select cwid,max(sum(listenedPos),"
                        "0) as s from %@ where userid=? and cwid=? and year=? group by "
                        "reclassid,cwid) group by cwid"),
               userId, cwId, year));
}

Dictionary StudyLogDao::getUnSyncMins(const Value& userId) {
  Dictionary result;
  // Counts marked and unmarked rows alike, with each lecture of each class and year clamped at 0.
  auto rs = runQuery(tableSql("select sum(s) from (select max(sum(listenedpos),0) as s from %@ "
                              "where userid=? group by year,reclassid,cwid)"),
                     userId);
  if (!rs) return result;
  // Stored as an integer under the key listenedpos; a failed step leaves the map empty.
  if (rs->next()) result["listenedpos"] = rs->intForColumnIndex(0);
  rs->close();
  return result;
}

std::map<std::string, std::string> StudyLogDao::getStudyMinsByYear(const Value& userId) {
  std::map<std::string, std::string> seconds;
  // Uses the same clamped per-lecture sums as the other readers, giving one entry per year with
  // the sum kept as text. A year or sum that is NULL is left out.
  auto rs = runQuery(tableSql(kSumByYearSql), userId);
  if (!rs) return seconds;
  while (rs->next()) {
    auto year = rs->stringForColumn("year");
    auto sum = rs->stringForColumnIndex(1);
    if (year && sum) seconds[*year] = *sum;
  }
  rs->close();
  return seconds;
}

std::vector<Dictionary> StudyLogDao::getByYear(const Value& userId) {
  std::vector<Dictionary> rows;
  // Gives the same figures as getStudyMinsByYear, as a list of maps in result order.
  auto rs = runQuery(tableSql(kSumByYearSql), userId);
  if (!rs) return rows;
  while (rs->next()) {
    Dictionary row;
    putText(row, "year", rs->stringForColumn("year"));
    putText(row, "listenedpos", rs->stringForColumnIndex(1));
    rows.push_back(std::move(row));
  }
  rs->close();
  return rows;
}

std::map<std::int64_t, Dictionary> StudyLogDao::getYearStudyMins() {
  std::map<std::int64_t, Dictionary> byYear;
  // Reads the course tree held by the global model, not the store. Courses without a year are
  // skipped, and a later course with the same year overwrites an earlier one.
  const auto& courses = GlobalModel::sharedModel()->courses();
  if (!courses) return byYear;
  for (const auto& course : *courses) {
    if (!course || !course->year()) continue;
    std::int64_t total = 0, listened = 0;
    if (const auto& classes = course->reClasses()) {
      for (const auto& rc : *classes) {
        if (!rc) continue;
        // Absent minutes count as 0.
        total += rc->totalMins().value_or(0);
        listened += rc->listenedMins().value_or(0);
      }
    }
    byYear[*course->year()] = Dictionary{{"totalMins", total}, {"listenMins", listened}};
  }
  return byYear;
}

std::vector<Dictionary> StudyLogDao::getAllStudyLogByUserId(const Value& userId) {
  std::vector<Dictionary> summaries;
  // The local figures are seconds keyed by year text; the model's figures are minutes keyed by
  // year number.
  auto localSeconds = getStudyMinsByYear(userId);
  auto serverMinutes = getYearStudyMins();
  const auto& courses = GlobalModel::sharedModel()->courses();
  if (!courses) return summaries;
  for (const auto& course : *courses) {
    if (!course) continue;
    // A course without a year looks up local seconds under "0" but takes no model minutes.
    std::int64_t year = course->year().value_or(0);
    std::int64_t localMins = 0;
    if (auto it = localSeconds.find(std::to_string(year)); it != localSeconds.end()) {
      localMins = platform::leadingInteger(it->second) / 60;  // truncates toward zero
    }
    std::int64_t total = 0, listened = 0;
    if (auto it = serverMinutes.find(year); course->year() && it != serverMinutes.end()) {
      total = it->second["totalMins"].integerValue();
      listened = it->second["listenMins"].integerValue();
    }
    // Example: model total 300 and listened 120, with 150 local seconds, give localMins 2,
    // totalMins 122 and unStudyMins 178.
    Dictionary summary{{"totalMins", listened + localMins},
                       {"unStudyMins", total - listened - localMins},
                       {"localMins", localMins},
                       {"lastTime", kSummaryLastTime}};
    // Only a course with a year gets the year key.
    if (course->year()) summary["year"] = *course->year();
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

namespace {

// The unmarked row of the same lecture as the row `r`, other than `r` itself.
const char* kSameLectureUnmarked =
    "u.sync is null and u.id<>r.id and u.userid is r.userid and u.year is r.year and "
    "u.reclassid is r.reclassid and u.cwid is r.cwid";

}  // namespace

// The update first sets each lecture's lowest-id unmarked row to the sum of all its unmarked rows,
// and only then are the higher-id rows deleted; in the other order their seconds would be lost.
// Example: unmarked rows 3 (10 s) and 7 (25 s) of one lecture leave row 3 at 35 and delete row 7.
// The "is" comparisons let NULL fields match each other, and the delete does not run when the
// update fails.
bool StudyLogDao::mergeUnmarked(const Value& userId) {
  // The first unmarked row of the lecture of the row `studylog`.
  const std::string firstOfLecture =
      "(select min(u.id) from studylog u, studylog r where r.id=studylog.id and u.sync is null "
      "and u.userid is r.userid and u.year is r.year and u.reclassid is r.reclassid and u.cwid "
      "is r.cwid)";
  return runUpdate(
             "update studylog set listenedPos=(select sum(u.listenedPos) from studylog u, "
             "studylog r where r.id=studylog.id and u.sync is null and u.userid is "
             "r.userid and u.year is r.year and u.reclassid is r.reclassid and u.cwid is "
             "r.cwid) where userid=? and sync is null and id=" +
                 firstOfLecture,
             userId) &&
         runUpdate("delete from studylog where userid=? and sync is null and id>" + firstOfLecture,
                   userId);
}

std::vector<Dictionary> StudyLogDao::unmarkedToSend(const Value& userId) {
  std::vector<Dictionary> rows;
  // Lists only rows with seconds to send, for lectures (matched by user, year and lecture id, any
  // class) that have no marked row yet. A lecture in a sent batch therefore waits until release.
  // Rows come in id order.
  auto rs = runQuery(
      "select u.id,u.year,u.cwid from studylog u where u.userid=? and u.sync is null and "
      "u.listenedPos>0 and "
      "not exists(select 1 from studylog m where m.sync is not null and m.userid is u.userid and "
      "m.year is u.year and m.cwid is u.cwid) order by u.id",
      userId);
  if (!rs) return rows;
  while (rs->next()) {
    Dictionary row;
    putText(row, "id", rs->stringForColumn("id"));
    putText(row, "year", rs->stringForColumn("year"));
    putText(row, "cwid", rs->stringForColumn("cwid"));
    rows.push_back(std::move(row));
  }
  rs->close();
  return rows;
}

bool StudyLogDao::mark(const Value& rowId, const Value& serverMinutes, const Value& sentTime) {
  // Only an unmarked row takes the mark, so marking the same row again keeps the first server
  // minutes and time.
  return runUpdate("update studylog set sync=?,sentTime=? where id=? and sync is null",
                   serverMinutes, sentTime, rowId);
}

bool StudyLogDao::restamp(const Value& rowId, const Value& time) {
  // Touches only marked rows; an unmarked row keeps no sent time.
  return runUpdate("update studylog set sentTime=? where id=? and sync is not null", time, rowId);
}

bool StudyLogDao::hasRowsToSettleOrSend(const Value& userId) {
  // True when there is a marked row to settle, or an unmarked row with seconds above zero.
  auto rs = runQuery(
      "select count(*) from studylog where userid=? and (sync is not null or listenedPos>0)",
      userId);
  if (!rs) return false;
  bool found = rs->next() && rs->intForColumnIndex(0) > 0;
  rs->close();
  return found;
}

std::vector<Dictionary> StudyLogDao::getMarkedByUserId(const Value& userId) {
  std::vector<Dictionary> rows;
  // Returns marked rows in id order, with the upload fields plus year, server minutes and sent
  // time.
  auto rs = runQuery(
      "select id,year,cwid,datetime(createdTime),datetime(lastUpdateTime),listenedPos,sync,"
      "sentTime from studylog where userid=? and sync is not null order by id",
      userId);
  if (!rs) return rows;
  while (rs->next()) {
    Dictionary row = uploadRow(*rs);
    putText(row, "year", rs->stringForColumn("year"));
    putText(row, "sync", rs->stringForColumn("sync"));
    putText(row, "sentTime", rs->stringForColumn("sentTime"));
    rows.push_back(std::move(row));
  }
  rs->close();
  return rows;
}

std::vector<Value> StudyLogDao::usersWithMarkedRows() {
  std::vector<Value> users;
  // Every user with a marked row anywhere in the table, read as 64-bit integers.
  auto rs = runQuery("select distinct userid from studylog where sync is not null");
  if (!rs) return users;
  while (rs->next()) users.emplace_back(rs->longLongIntForColumnIndex(0));
  rs->close();
  return users;
}

// Runs four steps, each only when the one before succeeded. It subtracts the credited seconds from
// the marked row, then adds what remains to the lowest-id other unmarked row of the lecture if
// there is one. It then deletes the marked row when nothing remains or that row took the
// remainder, and otherwise unmarks it so the remainder is sent again. Example: a marked row at 40
// s credited 30 keeps 10, which a sibling at 5 takes to 15 before the row is deleted; with no
// sibling the row stays at 10, unmarked.
bool StudyLogDao::release(const Value& rowId, const Value& secondsCredited) {
  // The "is" comparisons match NULL year, class or lecture with NULL. The second step must read
  // the remainder before the third deletes the row, and the last update changes nothing once the
  // row is gone.
  const std::string sameLecture = kSameLectureUnmarked;
  // Only a marked row: a batch kept in memory may name a row that was released since.
  return runUpdate("update studylog set listenedPos=listenedPos-? where id=? and sync is not null",
                   secondsCredited, rowId) &&
         runUpdate(
             "update studylog set listenedPos=listenedPos+(select r.listenedPos "
             "from studylog r where r.id=?) where id=(select min(u.id) from studylog u, "
             "studylog r where r.id=? and r.sync is not null and " +
                 sameLecture + ")",
             rowId, rowId) &&
         runUpdate(
             "delete from studylog where id=? and sync is not null and (listenedPos=0 or "
             "exists(select 1 "
             "from studylog u, studylog r where r.id=studylog.id and " +
                 sameLecture + "))",
             rowId) &&
         runUpdate("update studylog set sync=null,sentTime=null where id=?", rowId);
}
