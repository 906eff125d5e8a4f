/*
 * Tests how SQLResultSet reads the one row of a seven-column table, built by a fixture that opens
 * a fresh database in a temporary home with statement caching on. Each test gets its set from
 * executeQuery and then checks one area: getters by index and by name, how absent or NULL values
 * read, closing when the rows run out, reads after the statement handle is taken away, and by-name
 * lookups staying right when the columns change. Other tests cover resultDict, kvcMagic and the
 * set's tie to its connection. Because caching is on, result sets of the same query share one
 * prepared statement, which several tests depend on.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sqlite/SQLDatabase.h"
#include "sqlite/SQLResultSet.h"
#include "support/TempHome.h"

using platform::Value;

namespace {

// Fixture with one database file in a temporary home, holding a table t of exactly one row.
class SQLResultSetTest : public ::testing::Test {
 protected:
  // The row covers each storage class: integer, text, real, a blob, the small integer 2, a value
  // wider than 32 bits, and NULL in the column "empty", which has no declared type.
  void SetUp() override {
    db_ = SQLDatabase::databaseWithPath(home_.path() + "/rows.db");
    ASSERT_TRUE(db_->open());
    // Caching is what lets clearCachedStatements finalize a statement that an open set still uses,
    // and what lets cachedStatementForQuery find it later.
    db_->setShouldCacheStatements(true);
    ASSERT_TRUE(db_->executeUpdate(
        "create table t(id integer, Name text, ratio real, data blob, flag int, big int, "
        "empty)"));
    // 1LL << 40 is 1099511627776, whose low 32 bits are all zero; the int getters below rely on
    // this.
    ASSERT_TRUE(db_->executeUpdate("insert into t values (?, ?, ?, ?, ?, ?, ?)", 7, "seven", 2.5,
                                   platform::Bytes{0, 1, 2}, 2, 1LL << 40, nullptr));
  }

  // Returns a set already on the row; it uses EXPECT because gtest's ASSERT macros only work in
  // functions that return void.
  std::unique_ptr<SQLResultSet> row() {
    auto rs = db_->executeQuery("select * from t");
    EXPECT_TRUE(rs && rs->next());
    return rs;
  }

  // Declared before db_, so it is destroyed after it, and the database closes before its folder is
  // removed.
  testsupport::TempHome home_;
  std::shared_ptr<SQLDatabase> db_;
};

TEST_F(SQLResultSetTest, GettersReadEachColumnByIndexAndByName) {
  auto rs = row();
  EXPECT_EQ(rs->columnCount(), 7);
  EXPECT_EQ(rs->columnNameForIndex(1), "Name");
  // Name lookups ignore case, so "NAME", "name" and the declared "Name" all give index 1.
  EXPECT_EQ(rs->columnIndexForName("NAME"), 1);
  EXPECT_EQ(rs->columnIndexForName("name"), 1);
  EXPECT_EQ(rs->columnIndexForName("nope"), -1);

  EXPECT_EQ(rs->intForColumn("ID"), 7);
  EXPECT_EQ(rs->intForColumnIndex(0), 7);
  EXPECT_EQ(rs->longForColumn("big"), 1L << 40);
  EXPECT_EQ(rs->longLongIntForColumn("big"), 1LL << 40);
  EXPECT_EQ(rs->intForColumn("big"), 0);   // the low 32 bits
  EXPECT_TRUE(rs->boolForColumn("flag"));  // 2 is true
  EXPECT_DOUBLE_EQ(rs->doubleForColumn("ratio"), 2.5);
  EXPECT_EQ(rs->stringForColumn("name"), "seven");
  // An integer column read as a string gives its text form.
  EXPECT_EQ(rs->stringForColumn("id"), "7");
  EXPECT_STREQ(rs->UTF8StringForColumnName("name"), "seven");
  EXPECT_EQ(rs->dataForColumn("data"), (platform::Bytes{0, 1, 2}));
  auto noCopy = rs->dataNoCopyForColumn("data");
  ASSERT_TRUE(noCopy);
  EXPECT_EQ(platform::Bytes(noCopy->begin(), noCopy->end()), (platform::Bytes{0, 1, 2}));
  // A real column read as a date counts its value as seconds, so 2.5 becomes dateFromSeconds(2.5).
  EXPECT_EQ(rs->dateForColumn("ratio"), platform::dateFromSeconds(2.5));
  EXPECT_FALSE(rs->columnIsNull("id"));
  EXPECT_TRUE(rs->columnIsNull("empty"));
  EXPECT_EQ(rs->longLongIntForColumnIndex(5), 1LL << 40);
  EXPECT_EQ(rs->dataNoCopyForColumnIndex(3)->size(), 3u);
  // A NULL blob reads as nullopt, not as empty bytes.
  EXPECT_EQ(rs->dataNoCopyForColumnIndex(6), std::nullopt);
  EXPECT_FALSE(rs->columnIndexIsNull(0));
  EXPECT_TRUE(rs->columnIndexIsNull(6));

  // objectForColumnName picks the Value type from the column's storage class.
  EXPECT_EQ(rs->objectForColumnName("id"), Value(7));
  EXPECT_EQ(rs->objectForColumnName("ratio"), Value(2.5));
  EXPECT_EQ(rs->objectForColumnName("name"), Value("seven"));
  EXPECT_EQ(rs->objectForColumnName("data"), Value(platform::Bytes{0, 1, 2}));
  EXPECT_TRUE(rs->objectForColumnName("empty").isNull());
}

TEST_F(SQLResultSetTest, UnknownColumnsAndNullReadAsAbsentOrZero) {
  auto rs = row();
  // An unknown name and a NULL column must read alike: zero, false or absent.
  for (const char* column : {"nosuchcolumn", "empty"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(rs->intForColumn(column), 0);
    EXPECT_EQ(rs->longForColumn(column), 0);
    EXPECT_EQ(rs->longLongIntForColumn(column), 0);
    EXPECT_FALSE(rs->boolForColumn(column));
    EXPECT_EQ(rs->doubleForColumn(column), 0.0);
    EXPECT_EQ(rs->stringForColumn(column), std::nullopt);
    EXPECT_EQ(rs->UTF8StringForColumnName(column), nullptr);
    EXPECT_EQ(rs->dateForColumn(column), std::nullopt);
    EXPECT_EQ(rs->dataForColumn(column), std::nullopt);
    EXPECT_EQ(rs->dataNoCopyForColumn(column), std::nullopt);
    EXPECT_TRUE(rs->columnIsNull(column));
    EXPECT_TRUE(rs->objectForColumnName(column).isNull());
  }
  // Indexes past either end read as NULL too.
  EXPECT_EQ(rs->stringForColumnIndex(99), std::nullopt);
  // A negative index counts as out of range, the same as one past the end.
  EXPECT_EQ(rs->intForColumnIndex(-1), 0);
}

// A stored 0.0 is the epoch, not an absent date.
TEST_F(SQLResultSetTest, DateColumnHoldingZeroIsTheEpoch) {
  EXPECT_EQ(db_->dateForQuery("select 0.0"), platform::dateFromSeconds(0));
}

// A set is counted as open until a next() finds no row; then it closes and drops its parent. After
// that, further next() and close() calls do nothing.
TEST_F(SQLResultSetTest, QueryWithoutRowsClosesAtOnce) {
  auto rs = db_->executeQuery("select * from t where id = ?", 99);
  ASSERT_TRUE(rs);
  EXPECT_TRUE(db_->hasOpenResultSets());
  EXPECT_FALSE(rs->next());
  EXPECT_FALSE(db_->hasOpenResultSets());
  EXPECT_EQ(rs->parentDB(), nullptr);
  EXPECT_FALSE(rs->next());
  rs->close();
  rs->close();
}

// Once next() has gone past the last row, the set behaves as closed: reads give NULL or zero and
// columnCount is 0.
TEST_F(SQLResultSetTest, NextAfterLastRowStaysFalseAndClosedSetReadsNull) {
  auto rs = row();
  EXPECT_FALSE(rs->next());
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->stringForColumnIndex(1), std::nullopt);
  EXPECT_EQ(rs->intForColumnIndex(0), 0);
  EXPECT_EQ(rs->columnCount(), 0);
  EXPECT_EQ(rs->resultDict(), std::nullopt);
}

// Because caching is on, this set steps the cached statement, so clearing the cache pulls the
// handle out from under it.
TEST_F(SQLResultSetTest, ColumnsReadAsNullOnceTheStatementIsGoneUnderAnOpenSet) {
  auto rs = row();
  EXPECT_EQ(rs->columnNameForIndex(1), "Name");
  // Dropping the cached statements finalizes the one this set still steps.
  db_->clearCachedStatements();
  EXPECT_EQ(rs->stringForColumn("name"), std::nullopt);
  EXPECT_EQ(rs->longLongIntForColumnIndex(5), 0);
  // Once the statement is gone, column names read as empty strings.
  EXPECT_EQ(rs->columnNameForIndex(1), "");
  EXPECT_FALSE(rs->next());
}

// However the handle goes under an open set (the cached statements dropped, the statement
// finalized or given another handle by hand), its reads see that at once.
TEST_F(SQLResultSetTest, ColumnsReadAsNullWhicheverWayTheHandleGoes) {
  // The second way finalizes the raw handle itself and then leaves the statement holding none.
  const std::vector<std::pair<const char*, std::function<void(SQLStatement&)>>> ways = {
      {"statement closed", [](SQLStatement& statement) { statement.close(); }},
      {"handle replaced by none", [](SQLStatement& statement) {
         sqlite3_finalize(statement.statement());
         statement.setStatement(nullptr);
       }}};
  for (const auto& [way, takeHandle] : ways) {
    SCOPED_TRACE(way);
    auto rs = row();
    EXPECT_EQ(rs->intForColumn("id"), 7);
    takeHandle(*rs->statement());
    EXPECT_EQ(rs->intForColumn("id"), 0);
    EXPECT_EQ(rs->stringForColumn("name"), std::nullopt);
    EXPECT_TRUE(rs->columnIndexIsNull(0));
    EXPECT_EQ(rs->columnCount(), 0);
    EXPECT_FALSE(rs->next());
    // Clears the statement that was just closed or emptied, so the next way's row() gets a newly
    // prepared one.
    db_->clearCachedStatements();
  }
}

// The text column's value on row `i` ("t1", "t2", ...).
std::string textOfRow(int i) {
  // For example, textOfRow(2) is "t2".
  std::string text = "t";
  text += std::to_string(i);
  return text;
}

// Reads by name on every row, in the columns' order, in another order, in other cases and with
// unknown names between them: each finds its own column.
TEST_F(SQLResultSetTest, ByNameReadsFindTheirColumnInAnyOrderOnEveryRow) {
  // Row i holds a = i, b = textOfRow(i) and c = i * 0.5, so row 3 is (3, "t3", 1.5).
  ASSERT_TRUE(db_->executeUpdate("create table r(a integer, b text, c real)"));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(db_->executeUpdate("insert into r values (?, ?, ?)", i, textOfRow(i), i * 0.5));
  }
  // The lists hold the natural order, a shuffled one, repeats, mixed case, an unknown name placed
  // between known ones, and a subset.
  const std::vector<std::vector<const char*>> orders = {
      {"a", "b", "c"}, {"c", "a", "b"}, {"b", "b", "A"}, {"C", "nope", "c", "B"}, {"a", "c"}};
  for (const auto& order : orders) {
    auto rs = db_->executeQuery("select * from r order by a");
    ASSERT_TRUE(rs);
    int rows = 0;
    while (rs->next()) {
      ++rows;
      for (const char* name : order) {
        SCOPED_TRACE(std::string(name) + " on row " + std::to_string(rows));
        // The first letter, lowercased, chooses which column's value to expect; "nope" falls to
        // default.
        switch (std::tolower(name[0])) {
          case 'a':
            EXPECT_EQ(rs->intForColumn(name), rows);
            break;
          case 'b':
            EXPECT_EQ(rs->stringForColumn(name), textOfRow(rows));
            break;
          case 'c':
            EXPECT_DOUBLE_EQ(rs->doubleForColumn(name), rows * 0.5);
            break;
          default:
            EXPECT_EQ(rs->columnIndexForName(name), -1);
            EXPECT_EQ(rs->stringForColumn(name), std::nullopt);
        }
      }
    }
    // Every order must walk all three rows.
    EXPECT_EQ(rows, 3);
  }
}

// The statement's names are resolved once for all its result sets; a column the table gains
// later is found once SQLite has prepared the cached statement again.
TEST_F(SQLResultSetTest, ByNameReadsSeeAColumnAddedAfterTheNamesWereResolved) {
  {
    // This set resolves names on the shared statement before the column exists; leaving the scope
    // closes it.
    auto rs = row();
    EXPECT_EQ(rs->intForColumn("id"), 7);
    EXPECT_EQ(rs->columnIndexForName("later"), -1);
  }
  ASSERT_TRUE(db_->executeUpdate("alter table t add column later text"));
  ASSERT_TRUE(db_->executeUpdate("update t set later = 'added'"));
  auto rs = row();
  EXPECT_EQ(rs->stringForColumn("later"), "added");
  // The added column comes after the seven original ones (0 to 6), so it is at index 7.
  EXPECT_EQ(rs->columnIndexForName("LATER"), 7);
  EXPECT_EQ(rs->intForColumn("id"), 7);
}

// Names a set resolved before its first row follow the columns it then reads, however they
// changed in between: the handle replaced by hand, or the table altered by another connection
// (which SQLite meets by preparing the statement anew as it steps).
TEST_F(SQLResultSetTest, ByNameReadsFollowColumnsChangedBeforeTheFirstRow) {
  const std::string path = home_.path() + "/rows.db";
  const std::vector<std::pair<const char*, std::function<void(SQLStatement&)>>> ways = {
      {"handle replaced",
       [this](SQLStatement& statement) {
         sqlite3_stmt* other = nullptr;
         // The replacement puts "later" at index 0 and "id" at index 1, unlike the table's own
         // order, so stale name-to-index entries would read the wrong columns.
         ASSERT_EQ(sqlite3_prepare_v2(db_->sqliteHandle(), "select 'added' as later, id from t", -1,
                                      &other, nullptr),
                   SQLITE_OK);
         sqlite3_finalize(statement.statement());
         statement.setStatement(other);
       }},
      {"table altered elsewhere", [path](SQLStatement&) {
         auto other = SQLDatabase::databaseWithPath(path);
         ASSERT_TRUE(other->open());
         // The default gives the existing row 'added' in the new column without an update.
         ASSERT_TRUE(other->executeUpdate("alter table t add column later text default 'added'"));
         other->close();
       }}};
  for (const auto& [way, changeColumns] : ways) {
    SCOPED_TRACE(way);
    auto rs = db_->executeQuery("select * from t");
    ASSERT_TRUE(rs);
    // Resolves names before the change; "later" is not yet known.
    EXPECT_EQ(rs->columnIndexForName("later"), -1);
    changeColumns(*rs->statement());
    // The first step is where the changed columns must show up.
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumn("later"), "added");
    EXPECT_EQ(rs->intForColumn("id"), 7);
    rs->close();
    // Clears the statement used in this pass so the next way prepares its own.
    db_->clearCachedStatements();
  }
}

// resultDict keys are lowercased, and a NULL column maps to an empty Value; before any row, it is
// nullopt.
TEST_F(SQLResultSetTest, ResultDictHasLowerCasedNamesOnlyOnARow) {
  auto rs = db_->executeQuery("select id, Name, empty from t");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->resultDict(), std::nullopt);  // before the first next
  ASSERT_TRUE(rs->next());
  platform::Dictionary expected{{"id", Value(7)}, {"name", Value("seven")}, {"empty", Value()}};
  EXPECT_EQ(rs->resultDict(), expected);
}

TEST_F(SQLResultSetTest, SameNamedColumnsMapToTheLaterOne) {
  // "a" and "A" give the same lowercased key, so the map keeps one entry, and the later column
  // (value 2) wins.
  auto rs = db_->executeQuery("select 1 as a, 2 as A");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->intForColumn("a"), 2);
  EXPECT_EQ(rs->columnNameToIndexMap().size(), 1u);
}

// kvcMagic keeps each name's declared case, passes values as text, and skips NULL columns.
TEST_F(SQLResultSetTest, KvcMagicHandsOverNonNullColumnsWithTheirNames) {
  auto rs = row();
  std::map<std::string, std::string> seen;
  rs->kvcMagic([&](const std::string& key, const std::string& value) { seen[key] = value; });
  EXPECT_EQ(seen.at("Name"), "seven");
  EXPECT_EQ(seen.at("id"), "7");
  EXPECT_EQ(seen.count("empty"), 0u);
}

// While the set is open it holds the read transaction; destroying the set must end that
// transaction and free the cached statement.
TEST_F(SQLResultSetTest, GoingOutOfScopeClosesAndResetsTheStatement) {
  {
    auto rs = row();
    EXPECT_TRUE(db_->hasOpenResultSets());
    EXPECT_NE(sqlite3_txn_state(db_->sqliteHandle(), nullptr), SQLITE_TXN_NONE);
  }
  EXPECT_FALSE(db_->hasOpenResultSets());
  EXPECT_EQ(sqlite3_txn_state(db_->sqliteHandle(), nullptr), SQLITE_TXN_NONE);
  auto cached = db_->cachedStatementForQuery("select * from t");
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->inUse());
}

// The set keeps its own share of the database, so dropping the fixture's pointer does not close
// it. The connection goes only once next() finds no more rows and the set closes.
TEST_F(SQLResultSetTest, ResultSetKeepsItsConnectionAlive) {
  auto rs = db_->executeQuery("select id from t");
  std::weak_ptr<SQLDatabase> weak = db_;
  db_.reset();
  ASSERT_FALSE(weak.expired());
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->intForColumnIndex(0), 7);
  EXPECT_FALSE(rs->next());
  EXPECT_TRUE(weak.expired());
}

// A second row (id 8) makes the first step report that another row follows. The step that finds no
// row makes hasAnotherRow false.
TEST_F(SQLResultSetTest, HasAnotherRowFollowsTheLastStep) {
  ASSERT_TRUE(db_->executeUpdate("insert into t (id) values (8)"));
  auto rs = db_->executeQuery("select id from t order by id");
  ASSERT_TRUE(rs->next());
  EXPECT_TRUE(rs->hasAnotherRow());
  ASSERT_TRUE(rs->next());
  EXPECT_FALSE(rs->next());
  EXPECT_FALSE(rs->hasAnotherRow());
}

}  // namespace
