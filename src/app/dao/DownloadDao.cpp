/*
 * Keeps one row per downloaded lecture in the download_info table, matched by user, lecture,
 * region and year. Count queries answer whether a row exists or has a given state, and a state
 * query builds DownloadInfo objects from the rows. Changing a state erases any recorded failure.
 * setFailure then stores an error's domain and code beside the row, and failure reads them back as
 * an error.
 */
#include "dao/DownloadDao.h"

using platform::Value;

std::optional<std::string> DownloadDao::setTable(const std::string& sql) const {
  return withTable(sql, "download_info");
}

// Takes the result set of a count query and closes it. A null set (no connection, or a query that
// failed) or a first count of 0 gives false.
bool DownloadDao::countAboveZero(std::unique_ptr<SQLResultSet> rs) {
  if (!rs) return false;
  bool found = rs->next() && rs->intForColumnIndex(0) > 0;
  rs->close();
  return found;
}

bool DownloadDao::exists(const Value& userId, const Value& cwId, const Value& year,
                         const Value& areacode) {
  // True when any row matches all four keys, whatever its state.
  return countAboveZero(
      runQuery(tableSql("select count(*)  from %@ where userid=? and cwid=? and year = ? and "
                        "areacode=?"),
               userId, cwId, year, areacode));
}

bool DownloadDao::insert(const DownloadInfo& info) {
  // The failure columns are left out, so a new row starts with no failure recorded.
  return runUpdate(
      tableSql("insert into %@(userid,year,reclassid,cwid,state,areacode) values (?,?,?,?,?,?)"),
      info.userId(), info.year(), info.reclassId(), info.cwid(), info.state(), info.areacode());
}

bool DownloadDao::queryByState(const Value& userId, const Value& cwId, const Value& state,
                               const Value& areacode, const Value& year) {
  return countAboveZero(
      runQuery(tableSql("select count(*)  from %@ where userid=? and cwid=? and state=? and "
                        "areacode=? and year=?"),
               userId, cwId, state, areacode, year));
}

model::List<DownloadInfo> DownloadDao::queryArrayByState(const Value& userId,
                                                         const Value& reclassId, const Value& state,
                                                         const Value& areacode, const Value& year) {
  model::List<DownloadInfo> rows;
  auto rs = runQuery(tableSql("select *  from %@ where userid=? and reclassid=? and state=? and "
                              "areacode=? and year=?"),
                     userId, reclassId, state, areacode, year);
  if (!rs) return rows;
  // Each row fills the user, year, class, lecture and state; the region is only matched.
  while (rs->next()) {
    auto info = std::make_shared<DownloadInfo>();
    info->setUserId(rs->intForColumn("userid"));
    info->setYear(rs->intForColumn("year"));
    info->setReclassId(rs->intForColumn("reclassid"));
    info->setCwid(rs->intForColumn("cwid"));
    info->setState(rs->intForColumn("state"));
    rows.push_back(std::move(info));
  }
  rs->close();
  return rows;
}

void DownloadDao::update(const Value& userId, const Value& cwid, const Value& state,
                         const Value& areacode, const Value& year) {
  // A new state is a new outcome: an earlier failure no longer holds.
  runUpdate(tableSql("update %@ set state=?,failureDomain=null,failureCode=null where userId=? "
                     "and cwid=? and areacode=? and year=?"),
            state, userId, cwid, areacode, year);
}

// A null error stores an empty domain and code 0, which failure() still reports, because only a
// null domain hides a row. db() is reached only after runUpdate succeeded, so a connection exists.
// An update that matches no row returns false.
bool DownloadDao::setFailure(const Value& userId, const Value& cwid, const Value& areacode,
                             const Value& year, const platform::Error* error) {
  return runUpdate(tableSql("update %@ set failureDomain=?,failureCode=? where userId=? and "
                            "cwid=? and areacode=? and year=?"),
                   error ? error->domain() : std::string(), error ? error->code() : 0, userId, cwid,
                   areacode, year) &&
         db()->changes() > 0;
}

std::optional<platform::Error> DownloadDao::failure(const Value& userId, const Value& cwid,
                                                    const Value& areacode, const Value& year) {
  auto rs = runQuery(tableSql("select failureDomain,failureCode from %@ where userId=? and "
                              "cwid=? and areacode=? and year=? and failureDomain is not null"),
                     userId, cwid, areacode, year);
  if (!rs) return std::nullopt;
  std::optional<platform::Error> found;
  // Only the first matching row is read. A POSIX domain is rebuilt through Error::posix; any other
  // domain comes back with an empty description.
  if (rs->next()) {
    const std::string domain = rs->stringForColumn("failureDomain").value_or("");
    const auto code = rs->longLongIntForColumn("failureCode");
    found = domain == platform::kPOSIXErrorDomain
                ? platform::Error::posix(static_cast<int>(code))
                : platform::Error::withDescription(domain, code, "");
  }
  rs->close();
  return found;
}

bool DownloadDao::del(const Value& userId, const Value& reclassId, const Value& cwid,
                      const Value& areacode, const Value& year) {
  // Unlike update and setFailure, this match also requires the class id.
  return runUpdate(tableSql("delete from %@ where userid=? and reclassid=? and cwid=? and "
                            "areacode=? and year = ?"),
                   userId, reclassId, cwid, areacode, year);
}
