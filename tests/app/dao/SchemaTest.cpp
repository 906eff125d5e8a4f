/*
 * Checks how the database file is set up when a DAO first connects. A fresh file gets every table,
 * the added columns, the indexes and one version row. Files shaped like earlier releases gain what
 * they lack and keep their rows. The version row decides whether the columns are added again, and
 * a set-up that fails part-way stays unmarked so the next connection retries it. The file is kept
 * at mode 0600, and a path that cannot be opened gives DAOs that find nothing. Old files are
 * written through RawDb in a block of their own, so that connection is closed before any DAO opens
 * the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "dao/BaseDao.h"
#include "dao/DBService.h"
#include "dao/ModelDao.h"
#include "dao/RawDb.h"
#include "dao/StudyLogDao.h"
#include "dao/UserDao.h"
#include "support/TempHome.h"

namespace {

using daotest::RawDb;
using Names = std::vector<std::string>;

bool has(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The data tables as the first release created them: no version table, `listenhistory`
// without `reclassId`, `user` without `accountantNo`, `courseware` without `areacode` and
// `year`.
void makeFirstReleaseFile(RawDb& raw) {
  // A few rows in user, courseware, listenhistory and studylog let the migration tests check that
  // old data survives the added columns.
  raw.exec(
      "create table user(userid int,idcard char(18),realName char(20),username char(100),"
      "password char(200));"
      "create table year(id integer primary key autoincrement,userid int,years char(4));"
      "create table listenhistory(id integer primary key autoincrement,userid int,cwid int,"
      "lastListenTime char(20),listenedMillisecond int,areaCode char(20),year char(4));"
      "create table area(areaname char(100),areacode char(100),parentcode char(100),isLeaf int,"
      "description char(200),logintype int);"
      "create table reclass(reclassId int,cwNum int,cwTotalMinutes int,reclassName varchar(200),"
      "type int,typeName varchar(10),teacherName varchar(50),year char(4),areacode int,userid "
      "int,listenedMinutes int);"
      "create table courseware(cwID int,cwName varchar(200),cwUrl varchar(200),cwVideoUrl "
      "varchar(200),totalMinutes int,reclassId int ,userid int,listenedMinutes int);"
      "create table studylog(id integer primary key autoincrement,reclassid int,year int,cwid "
      "int,userid int,createdTime Date,lastUpdateTime Date,listenedPos int,sync int);"
      "create table download_info(_id integer PRIMARY KEY AUTOINCREMENT,userid int,year int,"
      "reclassid int,cwid int,state int,areacode varchar(100));"
      "insert into user values(7,'110101','张三','zhang','e14fcd72fc01736928c70c08a0328de5');"
      "insert into courseware values(71,'第一讲','u','v',40,7,7,10);"
      "insert into listenhistory(userid,cwid,lastListenTime,listenedMillisecond,areaCode,year) "
      "values(7,71,'2013-05-01 10:00:00',1200,'110000','2013');"
      "insert into studylog(reclassid,year,cwid,userid,createdTime,lastUpdateTime,listenedPos) "
      "values(7,2013,71,7,'2013-05-01 10:00:00','2013-05-01 10:00:00',30);");
}

// Every table a set-up file must have, in name order.
const Names kAllTables = {"area",    "courseware", "dbVersion", "download_info", "listenhistory",
                          "reclass", "studylog",   "user",      "year"};

TEST(SchemaTest, FreshFileGetsEveryTableAndOneVersionRow) {
  testsupport::TempHome home;
  // Opening a plain BaseDao alone is enough to create the schema.
  BaseDao dao;
  ASSERT_TRUE(dao.db());
  RawDb raw;
  EXPECT_EQ(raw.tableNames(), kAllTables);
  EXPECT_EQ(raw.rows("select db_version from dbVersion"), (std::vector<Names>{{"1"}}));
  // The columns the create statements lack are added at once.
  EXPECT_TRUE(has(raw.columnNames("listenhistory"), "reclassId"));
  EXPECT_TRUE(has(raw.columnNames("studylog"), "sentTime"));
  EXPECT_EQ(raw.columnNames("courseware"),
            (Names{"cwID", "cwName", "cwUrl", "cwVideoUrl", "totalMinutes", "reclassId", "userid",
                   "listenedMinutes", "areacode", "year"}));
  EXPECT_EQ(raw.columnNames("user"),
            (Names{"userid", "idcard", "realName", "username", "password", "accountantNo"}));
  // Region codes keep their declared integer affinity in `reclass`, text in the others.
  EXPECT_EQ(raw.value("select type from pragma_table_info('reclass') where name='areacode'"),
            "INT");
  // The set-up creates these five indexes by name.
  EXPECT_EQ(raw.rows("select name from sqlite_master where type='index' order by name"),
            (std::vector<Names>{{"courseware_user_class"},
                                {"courseware_user_lecture"},
                                {"download_user_year"},
                                {"reclass_user_year"},
                                {"year_user"}}));
  EXPECT_TRUE(has(raw.columnNames("download_info"), "failureDomain"));
  EXPECT_TRUE(has(raw.columnNames("download_info"), "failureCode"));
}

// The file already says version 1 and has every column, yet the indexes and the download failure
// columns still appear. Those steps therefore run whatever the version row says.
TEST(SchemaTest, LastReleaseFileGainsTheIndexesAndTheFailureColumns) {
  testsupport::TempHome home;
  {
    RawDb raw;
    makeFirstReleaseFile(raw);
    // As the last release left it: version 1, every column it knew, no index.
    raw.exec(
        "create table dbVersion(db_version int); insert into dbVersion values(1);"
        "ALTER TABLE listenhistory ADD COLUMN reclassId integer;"
        "ALTER TABLE user ADD COLUMN accountantNo char(200);"
        "ALTER TABLE courseware ADD COLUMN areacode varchar(200);"
        "ALTER TABLE courseware ADD COLUMN year char(4);"
        "ALTER TABLE studylog ADD COLUMN sentTime int;"
        "insert into download_info(userid,year,reclassid,cwid,state,areacode) "
        "values(7,2013,7,71,1,'110000');");
  }
  ModelDao dao;
  RawDb raw;
  EXPECT_TRUE(has(raw.columnNames("download_info"), "failureDomain"));
  EXPECT_TRUE(has(raw.columnNames("download_info"), "failureCode"));
  // The download row written before the columns existed gets NULL in both of them.
  EXPECT_EQ(raw.rows("select cwid,state,failureDomain,failureCode from download_info"),
            (std::vector<Names>{{"71", "1", "NULL", "NULL"}}));
  // The lecture queries of the course tree find their rows through an index.
  auto plan =
      raw.rows("explain query plan select * from courseware where reclassId=7 and userid=7");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan[0].back().find("USING INDEX courseware_user_class"), std::string::npos)
      << plan[0].back();
  // The steps that ran do not add a second version row.
  EXPECT_EQ(raw.rows("select db_version from dbVersion"), (std::vector<Names>{{"1"}}));
}

TEST(SchemaTest, FirstReleaseFileGainsTheColumnsAndKeepsItsData) {
  testsupport::TempHome home;
  {
    RawDb raw;
    makeFirstReleaseFile(raw);
  }
  // The first release had no version table, so connecting adds the columns and a version row of 1.
  UserDao dao;
  RawDb raw;
  EXPECT_EQ(raw.tableNames(), kAllTables);
  EXPECT_EQ(raw.rows("select db_version from dbVersion"), (std::vector<Names>{{"1"}}));
  EXPECT_TRUE(has(raw.columnNames("listenhistory"), "reclassId"));
  EXPECT_TRUE(has(raw.columnNames("user"), "accountantNo"));
  EXPECT_TRUE(has(raw.columnNames("courseware"), "areacode"));
  EXPECT_TRUE(has(raw.columnNames("courseware"), "year"));
  EXPECT_TRUE(has(raw.columnNames("studylog"), "sentTime"));

  EXPECT_EQ(raw.rows("select userid,idcard,realName,username,password,accountantNo from user"),
            (std::vector<Names>{
                {"7", "110101", "张三", "zhang", "e14fcd72fc01736928c70c08a0328de5", "NULL"}}));
  EXPECT_EQ(raw.rows("select cwID,cwName,areacode,year from courseware"),
            (std::vector<Names>{{"71", "第一讲", "NULL", "NULL"}}));
  EXPECT_EQ(raw.rows("select cwid,listenedMillisecond,reclassId from listenhistory"),
            (std::vector<Names>{{"71", "1200", "NULL"}}));
  EXPECT_EQ(raw.value("select listenedPos from studylog"), "30");

  // The stores read the old rows through the new schema.
  User typed;
  typed.setName("zhang");
  typed.setPassword("e14fcd72fc01736928c70c08a0328de5");
  // validUser returns the user id as text when the name and stored digest match.
  EXPECT_EQ(dao.validUser(typed, 1), "7");
}

TEST(SchemaTest, LaterConnectionsChangeNothing) {
  testsupport::TempHome home;
  {
    RawDb raw;
    makeFirstReleaseFile(raw);
  }
  UserDao first;
  RawDb raw;
  // Both the schema version RawDb reports and the text of every schema object are compared, so any
  // change by a later connection would show.
  int version = raw.schemaVersion();
  auto schema = raw.rows("select type,name,sql from sqlite_master order by name");
  {
    DBService service;  // four more connections
    StudyLogDao studyLog;
    BaseDao plain;
  }
  EXPECT_EQ(raw.schemaVersion(), version);
  EXPECT_EQ(raw.rows("select type,name,sql from sqlite_master order by name"), schema);
  EXPECT_EQ(raw.rows("select db_version from dbVersion"), (std::vector<Names>{{"1"}}));
}

// With a version table present but empty, the columns are not added and no version row is written.
TEST(SchemaTest, EmptyVersionTableMeansNoMigration) {
  testsupport::TempHome home;
  {
    RawDb raw;
    makeFirstReleaseFile(raw);
    raw.exec("create table dbVersion(db_version int); drop table studylog;");
  }
  BaseDao dao;
  RawDb raw;
  EXPECT_FALSE(has(raw.columnNames("user"), "accountantNo"));
  EXPECT_FALSE(has(raw.columnNames("courseware"), "year"));
  EXPECT_EQ(raw.value("select count(*) from dbVersion"), "0");
  // The study-time rule's column is added whatever the version says.
  EXPECT_TRUE(has(raw.columnNames("studylog"), "sentTime"));
  // A missing table is still created.
  EXPECT_TRUE(has(raw.tableNames(), "studylog"));
}

// A version row of 0 is older than 1, so the columns are added again.
TEST(SchemaTest, OldVersionRowIsMigratedAgain) {
  testsupport::TempHome home;
  {
    RawDb raw;
    makeFirstReleaseFile(raw);
    raw.exec("create table dbVersion(db_version int); insert into dbVersion values(0);");
  }
  BaseDao dao;
  RawDb raw;
  EXPECT_TRUE(has(raw.columnNames("user"), "accountantNo"));
  EXPECT_TRUE(has(raw.columnNames("courseware"), "areacode"));
}

// A set-up that fails part-way must not leave a version row behind: otherwise the file would
// count as migrated and never get its missing columns.
TEST(SchemaTest, FailedSetUpLeavesNoVersionRowAndIsRetried) {
  testsupport::TempHome home;
  {
    RawDb raw;
    makeFirstReleaseFile(raw);
    // A view where the user table should be: its create and its column addition both fail.
    raw.exec("alter table user rename to user_old; create view user as select * from user_old;");
  }
  {
    BaseDao dao;
    // The connection still opens after the failed set-up.
    ASSERT_TRUE(dao.db());
    RawDb raw;
    // No version table at all, so the next connection must run the set-up again.
    EXPECT_FALSE(has(raw.tableNames(), "dbVersion"));
    EXPECT_FALSE(has(raw.columnNames("listenhistory"), "reclassId"));
    EXPECT_FALSE(has(raw.columnNames("courseware"), "areacode"));
  }
  {
    RawDb raw;
    // With the real table back, the next connection's set-up can succeed.
    raw.exec("drop view user; alter table user_old rename to user;");
  }
  UserDao dao;
  RawDb raw;
  EXPECT_EQ(raw.rows("select db_version from dbVersion"), (std::vector<Names>{{"1"}}));
  EXPECT_TRUE(has(raw.columnNames("listenhistory"), "reclassId"));
  EXPECT_TRUE(has(raw.columnNames("user"), "accountantNo"));
  EXPECT_TRUE(has(raw.columnNames("courseware"), "areacode"));
  EXPECT_TRUE(has(raw.columnNames("courseware"), "year"));
  // The user row written before the failure survives the retried set-up.
  EXPECT_EQ(raw.value("select username from user"), "zhang");
}

// The file holds password digests, identity card numbers and real names.
TEST(SchemaTest, DatabaseFileIsOpenToItsOwnerOnly) {
  testsupport::TempHome home;
  // The usual mask, which leaves files SQLite creates readable by everyone.
  mode_t mask = ::umask(022);
  // Only the permission bits are compared; a failed stat is reported with its path.
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  {
    UserDao dao;
    ASSERT_TRUE(dao.db());
    EXPECT_EQ(modeOf(RawDb::path()), 0600u);
    // The journal of a transaction takes the file's mode.
    ASSERT_TRUE(dao.db()->beginTransaction());
    dao.insert(User(7, "110101", "zhang", "张三", "digest", std::nullopt));
    EXPECT_EQ(modeOf(RawDb::path() + "-journal"), 0600u);
    ASSERT_TRUE(dao.db()->commit());
  }
  // A file an earlier build left open to others is narrowed, its rows kept.
  ASSERT_EQ(::chmod(RawDb::path().c_str(), 0644), 0);
  UserDao dao;
  EXPECT_EQ(modeOf(RawDb::path()), 0600u);
  EXPECT_EQ(dao.queryAll().size(), 1u);
  ::umask(mask);
}

TEST(SchemaTest, UnopenableFileGivesObjectsThatFindNothing) {
  testsupport::TempHome home;
  // A folder at the file's path makes every open fail.
  std::filesystem::create_directories(RawDb::path());  // a folder where the file should be
  UserDao users;
  ModelDao model;
  StudyLogDao studyLog;
  // Every DAO gets no database, and then each query returns empty, false or "", and each insert or
  // delete fails.
  EXPECT_FALSE(users.db());
  EXPECT_TRUE(users.queryAll().empty());
  EXPECT_FALSE(users.validUser(User(), 2));
  EXPECT_FALSE(users.deleteById(1));
  EXPECT_TRUE(model.getAllCousre(1, "110000").empty());
  EXPECT_EQ(model.getLastListenTimeByUserId(1, 2014), "");
  EXPECT_FALSE(model.insertListenHistory(ListenHistory()));
  EXPECT_TRUE(studyLog.getUnSyncMins(1).empty());
  EXPECT_FALSE(studyLog.insert({{"userid", 1}}));
}

}  // namespace
