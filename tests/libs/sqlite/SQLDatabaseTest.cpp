/*
 * Exercises the SQLDatabase wrapper end to end: opening and closing, binding values by kind and by
 * C++ type, argument and parameter counts, errors, the statement cache, result sets that outlive
 * their statements, transactions and savepoints, user functions, and printf-like query forms. Each
 * test gets a fixture connection already opened on a fresh file in a temporary home. Most checks
 * read state back through the wrapper itself (lastErrorCode, hadError, stringForQuery). Some call
 * SQLite directly on sqliteHandle() to see what the connection holds underneath, such as
 * transaction state or autocommit.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/Assert.h"
#include "sqlite/SQLDatabase.h"
#include "support/TempHome.h"

using platform::Value;

namespace {

// Fixture shared by every test. The database file lives in its own TempHome, so tests that open a
// second connection on path_ see what db_ wrote.
class SQLDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = home_.path() + "/test.db";
    db_ = SQLDatabase::databaseWithPath(path_);
    // A fatal failure here stops SetUp, and gtest then skips the test body, so no test runs
    // against an unopened db_.
    ASSERT_TRUE(db_->open());
  }

  // stringForQuery yields an optional. value_or turns an empty one into "?", so a comparison
  // against a type name fails plainly.
  std::string typeOf(const std::string& sql) { return db_->stringForQuery(sql).value_or("?"); }

  testsupport::TempHome home_;
  std::string path_;
  std::shared_ptr<SQLDatabase> db_;
};

// open and close are idempotent. Closing a never-opened connection and opening an open one both
// answer true, and a closed connection can be opened again.
TEST_F(SQLDatabaseTest, OpenCloseAndReopen) {
  auto fresh = SQLDatabase::databaseWithPath(home_.path() + "/other.db");
  EXPECT_TRUE(fresh->close());  // never opened
  EXPECT_FALSE(fresh->goodConnection());
  EXPECT_TRUE(fresh->open());
  EXPECT_TRUE(fresh->open());  // already open
  EXPECT_TRUE(fresh->goodConnection());
  EXPECT_TRUE(fresh->close());
  // close drops the handle, so the next open starts a new connection rather than reusing a stale
  // one.
  EXPECT_EQ(fresh->sqliteHandle(), nullptr);
  EXPECT_TRUE(fresh->open());
  EXPECT_TRUE(fresh->executeUpdate("create table t(a)"));
}

// The parent folders do not exist, so SQLite cannot create the file and open fails.
TEST_F(SQLDatabaseTest, FailedOpenLeavesNoHandle) {
  auto bad = SQLDatabase::databaseWithPath(home_.path() + "/missing/folder/x.db");
  EXPECT_FALSE(bad->open());
  EXPECT_EQ(bad->sqliteHandle(), nullptr);
  // A second attempt tries again instead of answering yes for a leftover handle.
  EXPECT_FALSE(bad->open());
  EXPECT_FALSE(bad->databaseExists());
  EXPECT_EQ(bad->executeQuery("select 1"), nullptr);
  // Querying a connection that never opened reports SQLITE_MISUSE rather than touching a null
  // handle.
  EXPECT_EQ(bad->lastErrorCode(), SQLITE_MISUSE);
}

TEST_F(SQLDatabaseTest, InMemoryDatabaseForAbsentPath) {
  // An absent path gives a private in-memory database: the table exists only in this connection
  // and starts empty.
  auto memory = SQLDatabase::databaseWithPath(std::nullopt);
  ASSERT_TRUE(memory->open());
  EXPECT_TRUE(memory->executeUpdate("create table t(a)"));
  EXPECT_EQ(memory->intForQuery("select count(*) from t"), 0);
}

// With crashOnErrors set, misuse of an unopened connection raises AssertionFailure instead of
// returning nullptr or false.
TEST_F(SQLDatabaseTest, CrashOnErrorsRaisesOnMisuse) {
  auto closed = SQLDatabase::databaseWithPath(path_);
  closed->setCrashOnErrors(true);
  EXPECT_THROW(closed->executeQuery("select 1"), platform::AssertionFailure);
  EXPECT_THROW(closed->databaseExists(), platform::AssertionFailure);
}

// type is what typeof() reports for the stored value. stored is its quote() form, and a null
// stored skips that check.
struct BindCase {
  const char* name;
  Value value;
  const char* type;
  const char* stored;  // quote() of the stored value
};

// Each Value kind binds as one SQL type. Booleans become integers 0 and 1, a date becomes its
// seconds as a real, bytes become a blob even when empty, and an array becomes text.
TEST_F(SQLDatabaseTest, BindsEachValueKindAsItsSQLType) {
  const BindCase cases[] = {
      {"null", Value(), "null", "NULL"},
      {"true", Value(true), "integer", "1"},
      {"false", Value(false), "integer", "0"},
      {"integer", Value(42), "integer", "42"},
      {"big integer", Value(9007199254740993LL), "integer", "9007199254740993"},
      {"negative", Value(-7L), "integer", "-7"},
      {"double", Value(2.5), "real", "2.5"},
      {"text", Value("héllo"), "text", "'héllo'"},
      {"empty text", Value(""), "text", "''"},
      {"bytes", Value(platform::Bytes{1, 2, 255}), "blob", "X'0102FF'"},
      {"empty bytes", Value(platform::Bytes{}), "blob", "X''"},
      {"date", Value(platform::dateFromSeconds(86400.5)), "real", "86400.5"},
      {"array", Value(platform::Array{Value(1)}), "text", nullptr},
  };
  ASSERT_TRUE(db_->executeUpdate("create table t(name, v)"));
  // Every case inserts its own row keyed by name, so each lookup sees only that case's value
  // although all share one table.
  for (const auto& c : cases) {
    ASSERT_TRUE(db_->executeUpdateWithArgumentsInArray("insert into t values (?, ?)",
                                                       {Value(c.name), c.value}))
        << c.name;
    EXPECT_EQ(db_->stringForQuery("select typeof(v) from t where name = ?", c.name), c.type)
        << c.name;
    if (c.stored) {
      EXPECT_EQ(db_->stringForQuery("select quote(v) from t where name = ?", c.name), c.stored)
          << c.name;
    }
  }
}

// The variadic executeUpdate chooses the binding from the argument's C++ type. Signed integers
// bind as integer, unsigned types and short as text, floating types as real, and strings as text.
// Null pointers and empty optionals bind as NULL.
TEST_F(SQLDatabaseTest, VariadicArgumentsConvertByCppType) {
  ASSERT_TRUE(db_->executeUpdate("create table t(name, v)"));
  struct Case {
    const char* name;
    std::function<bool()> insert;
    const char* type;
    const char* stored;
  };
  // Generic lambda: v keeps its own C++ type, so each insert goes through the same overload as a
  // direct call. The closure copies v, so a temporary such as std::string("yz") is still held when
  // insert runs.
  auto ins = [this](const char* name, auto v) {
    return [this, name, v] { return db_->executeUpdate("insert into t values (?, ?)", name, v); };
  };
  // A named empty optional, so the argument's type is std::optional<int> and not nullopt_t.
  std::optional<int> none;
  // A null const char*, not nullptr_t, so the text overload must itself treat a null pointer as
  // NULL.
  const char* nullText = nullptr;
  const Case cases[] = {
      {"bool", ins("bool", true), "integer", "1"},
      {"char", ins("char", 'a'), "integer", "1"},
      {"int", ins("int", -3), "integer", "-3"},
      {"long long", ins("long long", 1LL << 40), "integer", "1099511627776"},
      {"unsigned", ins("unsigned", 7u), "text", "'7'"},
      {"unsigned long max", ins("unsigned long max", ~0UL), "text", "'18446744073709551615'"},
      {"short", ins("short", short{5}), "text", "'5'"},
      {"float", ins("float", 0.5f), "real", "0.5"},
      {"double", ins("double", 1.25), "real", "1.25"},
      {"literal", ins("literal", "x"), "text", "'x'"},
      {"string", ins("string", std::string("yz")), "text", "'yz'"},
      // Texts are bound straight from the caller's characters: an empty one, even one with no
      // characters at all behind it, is an empty text and not NULL; a view binds its own part.
      {"empty string", ins("empty string", std::string()), "text", "''"},
      {"empty view", ins("empty view", std::string_view()), "text", "''"},
      {"view of a part", ins("view of a part", std::string_view("abc", 2)), "text", "'ab'"},
      {"null text", ins("null text", nullText), "null", "NULL"},
      {"nullptr", ins("nullptr", nullptr), "null", "NULL"},
      {"empty optional", ins("empty optional", none), "null", "NULL"},
      {"optional", ins("optional", std::optional<int>(9)), "integer", "9"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.insert()) << c.name;
    EXPECT_EQ(db_->stringForQuery("select typeof(v) from t where name = ?", c.name), c.type)
        << c.name;
    EXPECT_EQ(db_->stringForQuery("select quote(v) from t where name = ?", c.name), c.stored)
        << c.name;
  }
}

// Arguments beyond the statement's parameters are dropped. Too few makes the call fail with
// SQLITE_RANGE and sets hadError.
TEST_F(SQLDatabaseTest, ExtraArgumentsAreIgnoredAndMissingOnesFail) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a, b)"));
  EXPECT_TRUE(db_->executeUpdate("insert into t values (?, ?)", 1, 2, 3, 4));
  EXPECT_EQ(db_->intForQuery("select count(*) from t where a = 1 and b = 2"), 1);
  EXPECT_TRUE(db_->executeUpdate("insert into t values (5, 6)", "ignored"));

  EXPECT_FALSE(db_->executeUpdate("insert into t values (?, ?)", 1));
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_RANGE);
  EXPECT_TRUE(db_->hadError());
  // An empty array for a one-parameter query likewise yields no result set.
  EXPECT_EQ(db_->executeQueryWithArgumentsInArray("select * from t where a = ?", {}), nullptr);
  // Two rows: one from the four-argument insert and one from the literal insert. The failed
  // inserts added none.
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 2);
}

// A dictionary must have exactly as many keys as the statement has parameters, but the names are
// not matched. "wrong names" succeeds with both :a and :b left NULL.
TEST_F(SQLDatabaseTest, DictionaryArgumentsMustMatchParameterCount) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a, b)"));
  struct Case {
    const char* name;
    platform::Dictionary arguments;
    bool ok;
  };
  const Case cases[] = {
      {"exact", {{"a", Value(1)}, {"b", Value("x")}}, true},
      {"one key too many", {{"a", Value(1)}, {"b", Value("x")}, {"c", Value(3)}}, false},
      {"one key missing", {{"a", Value(1)}}, false},
      {"wrong names", {{"x", Value(1)}, {"y", Value(2)}}, true},
  };
  // Caching reuses one prepared statement for every case, so a case could see a binding left by
  // the one before it if bindings were not cleared.
  db_->setShouldCacheStatements(true);
  for (const auto& c : cases) {
    EXPECT_EQ(
        db_->executeUpdateWithParameterDictionary("insert into t values (:a, :b)", c.arguments),
        c.ok)
        << c.name;
  }
  // The extra-key failure happened even though every parameter had been bound; unnamed
  // parameters read NULL, not what the cached statement was bound to before.
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 2);
  EXPECT_EQ(db_->intForQuery("select count(*) from t where a is null and b is null"), 1);
  auto rs =
      db_->executeQueryWithParameterDictionary("select b from t where a = :a", {{"a", Value(1)}});
  ASSERT_TRUE(rs);
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->stringForColumnIndex(0), "x");
  // A surplus key fails a query just as it fails an update.
  EXPECT_EQ(db_->executeQueryWithParameterDictionary("select b from t where a = :a",
                                                     {{"a", Value(1)}, {"z", Value(2)}}),
            nullptr);
}

// After a failed update, lastError carries domain "SQLDatabase", the SQLite result code and
// SQLite's message. A unique violation here is SQLITE_CONSTRAINT mentioning UNIQUE.
TEST_F(SQLDatabaseTest, UpdateResultsAndErrors) {
  EXPECT_TRUE(db_->executeUpdate("create table t(a unique)"));
  EXPECT_FALSE(db_->hadError());
  EXPECT_TRUE(db_->executeUpdate("insert into t values (1)"));
  EXPECT_EQ(db_->lastInsertRowId(), 1);
  EXPECT_EQ(db_->changes(), 1);
  EXPECT_FALSE(db_->executeUpdate("insert into t values (1)"));
  EXPECT_TRUE(db_->hadError());
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_CONSTRAINT);
  platform::Error error = db_->lastError();
  EXPECT_EQ(error.domain(), "SQLDatabase");
  EXPECT_EQ(error.code(), SQLITE_CONSTRAINT);
  EXPECT_NE(error.localizedDescription().find("UNIQUE"), std::string::npos);

  platform::Error prepareError;
  // The error out-parameter form fails at prepare because the table does not exist, giving
  // SQLITE_ERROR.
  EXPECT_FALSE(db_->update("insert into nowhere values (?)", &prepareError, 1));
  EXPECT_EQ(prepareError.code(), SQLITE_ERROR);
  EXPECT_NE(prepareError.domain().find("no such table"), std::string::npos);
  EXPECT_TRUE(prepareError.userInfo().empty());
  // The same Error object is reused; a valid call simply returns true.
  EXPECT_TRUE(db_->update("insert into t values (?)", &prepareError, 2));
}

// executeUpdate on a statement that returns rows raises with the query in the message. This is run
// both uncached and cached, and afterwards the connection must accept more work.
TEST_F(SQLDatabaseTest, UpdateGivenAQueryRaisesAndLeavesConnectionUsable) {
  for (bool caching : {false, true}) {
    db_->setShouldCacheStatements(caching);
    try {
      db_->executeUpdate("select 1");
      ADD_FAILURE() << "no assertion raised";
    } catch (const platform::AssertionFailure& e) {
      EXPECT_STREQ(e.what(), "A executeUpdate is being called with a query string 'select 1'");
    }
    // The in-use guard was cleared and the statement reset: the connection works on.
    EXPECT_TRUE(db_->executeUpdate("create table if not exists t(a)"));
    EXPECT_EQ(db_->intForQuery("select 1"), 1);
    // The handle still answers, so the raise did not leave the connection closed.
    EXPECT_NE(db_->lastInsertRowId(), -1);
  }
  // The cached statement was reset, so it does not hold a read lock open.
  EXPECT_EQ(sqlite3_txn_state(db_->sqliteHandle(), nullptr), SQLITE_TXN_NONE);
}

// The cache is keyed by the exact SQL text, and useCount counts every execution of that statement.
// Turning caching off drops the cache entirely, and turning it back on starts empty.
TEST_F(SQLDatabaseTest, StatementCacheReusesOneStatementPerSQLText) {
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", i));
  auto insert = db_->cachedStatementForQuery("insert into t values (?)");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->useCount(), 3);
  EXPECT_EQ(insert->query(), "insert into t values (?)");
  EXPECT_NE(insert->description().find("3 hit(s) for query insert into t values (?)"),
            std::string::npos);

  for (int i = 0; i < 2; ++i) {
    // Rows 0, 1 and 2 were inserted; a >= 1 matches 1 and 2, so two rows.
    auto rs = db_->executeQuery("select a from t where a >= ?", 1);
    ASSERT_TRUE(rs);
    int rows = 0;
    while (rs->next()) ++rows;
    EXPECT_EQ(rows, 2);
  }
  auto select = db_->cachedStatementForQuery("select a from t where a >= ?");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->useCount(), 2);
  // Keyed by the exact text: one more space is another statement.
  EXPECT_EQ(db_->cachedStatementForQuery("select a from t where a >=  ?"), nullptr);

  db_->setShouldCacheStatements(false);
  EXPECT_EQ(db_->cachedStatements(), nullptr);
  EXPECT_TRUE(db_->executeUpdate("insert into t values (?)", 9));
  db_->setShouldCacheStatements(true);
  EXPECT_TRUE(db_->cachedStatements()->empty());
}

// While a result set is still stepping the cached statement, a second execution of the same text
// gets a separate statement, so neither reader's bindings are disturbed.
TEST_F(SQLDatabaseTest, RunningCachedStatementIsNotReboundUnderItsReader) {
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", i));
  const std::string sql = "select a from t where a > ? order by a";
  // Rows 1 to 4; a > 1 gives 2, 3, 4 in order, and the first read is 2.
  auto outer = db_->executeQuery(sql, 1);
  ASSERT_TRUE(outer && outer->next());
  EXPECT_EQ(outer->intForColumnIndex(0), 2);
  {
    // a > 3 gives only 4.
    auto inner = db_->executeQuery(sql, 3);
    ASSERT_TRUE(inner && inner->next());
    EXPECT_EQ(inner->intForColumnIndex(0), 4);
    EXPECT_NE(inner->statement(), outer->statement());
  }
  // The outer reader goes on where it was, with its own binding.
  ASSERT_TRUE(outer->next());
  EXPECT_EQ(outer->intForColumnIndex(0), 3);
  outer->close();
  // After outer closes, the cached statement is free again and is handed out instead of a new one.
  auto again = db_->executeQuery(sql, 0);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->statement(), db_->cachedStatementForQuery(sql));
}

// Statement objects can outlive the connection's hold on them: held by a caller, by an open
// result set, or dropped from the cache while still referenced. Closing the connection must
// finalize each handle exactly once, through its object, so none is finalized again when the
// object goes.
TEST_F(SQLDatabaseTest, CloseFinalizesEveryStatementOnceWhoeverHoldsIt) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  ASSERT_TRUE(db_->executeUpdate("insert into t values (1)"));
  // Uncached: a result set read to its end and closed lets its statement go, but the caller
  // still holds it, so SQLite still counts it as unfinalized.
  std::shared_ptr<SQLStatement> uncached;
  {
    auto rs = db_->executeQuery("select a from t");
    ASSERT_TRUE(rs && rs->next());
    uncached = rs->statement();
  }
  // Uncached and still stepped by an open result set.
  auto openSet = db_->executeQuery("select a + 1 from t");
  ASSERT_TRUE(openSet && openSet->next());
  std::shared_ptr<SQLStatement> running = openSet->statement();
  // Cached, and held as well.
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("insert into t values (2)"));
  std::shared_ptr<SQLStatement> cached = db_->cachedStatementForQuery("insert into t values (2)");
  ASSERT_TRUE(uncached && running && cached);
  ASSERT_NE(uncached->statement(), nullptr);

  // close finalizes each statement through its object and nulls its handle. It also detaches every
  // open result set, whoever still holds them.
  EXPECT_TRUE(db_->close());
  EXPECT_EQ(uncached->statement(), nullptr);
  EXPECT_EQ(running->statement(), nullptr);
  EXPECT_EQ(cached->statement(), nullptr);
  EXPECT_EQ(openSet->parentDB(), nullptr);
  // A detached result set reports no further rows instead of stepping a finalized statement.
  EXPECT_FALSE(openSet->next());
  EXPECT_FALSE(db_->hasOpenResultSets());
  // Dropping them now finalizes nothing twice (the sanitizer builds would report it).
  uncached.reset();
  running.reset();
  cached.reset();
  openSet.reset();
  // Reopening works on the same file, and both inserted rows are there.
  EXPECT_TRUE(db_->open());
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 2);
}

// clearCachedStatements finalizes every cached statement even while a caller still holds one.
TEST_F(SQLDatabaseTest, ClearingTheCacheFinalizesItsStatements) {
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  auto statement = db_->cachedStatementForQuery("create table t(a)");
  ASSERT_TRUE(statement && statement->statement());
  // A statement stored by hand is found under (a copy of) its text, which it learns.
  db_->setCachedStatement(statement, "create table t2(a)");
  EXPECT_EQ(db_->cachedStatementForQuery("create table t2(a)"), statement);
  EXPECT_EQ(statement->query(), "create table t2(a)");

  db_->clearCachedStatements();
  EXPECT_EQ(statement->statement(), nullptr);
  EXPECT_TRUE(db_->cachedStatements()->empty());
  // The connection prepares afresh after the cache is emptied.
  EXPECT_TRUE(db_->executeUpdate("insert into t values (1)"));
}

// closeOpenResultSets detaches and resets every live reader at once. The two readers here use two
// different cached statements.
TEST_F(SQLDatabaseTest, ClosingTheOpenResultSetsEndsEveryReaderMidway) {
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("create table t(n integer)"));
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", n));
  auto first = db_->executeQuery("select n from t order by n");
  auto second = db_->executeQuery("select n from t order by n desc");
  ASSERT_TRUE(first && first->next() && second && second->next());
  EXPECT_EQ(first->intForColumnIndex(0), 1);

  db_->closeOpenResultSets();
  EXPECT_FALSE(db_->hasOpenResultSets());
  for (auto* rs : {first.get(), second.get()}) {
    EXPECT_EQ(rs->parentDB(), nullptr);
    EXPECT_FALSE(rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), std::nullopt);
  }
  // The statements were reset: the same query reads from its first row again, and the table
  // is no longer held by a reader.
  auto again = db_->executeQuery("select n from t order by n");
  ASSERT_TRUE(again && again->next());
  EXPECT_EQ(again->intForColumnIndex(0), 1);
  again->close();
  // SQLite refuses to drop a table while a statement reading it is still pending, so success shows
  // no reader is left.
  EXPECT_TRUE(db_->executeUpdate("drop table t"));
  // Releasing an already closed set and closing the open sets again must not touch a statement
  // twice.
  first.reset();  // closing a closed set afterwards is harmless
  db_->closeOpenResultSets();
}

// Without SQLITE_OPEN_CREATE among the flags, SQLite neither writes through this connection nor
// creates a file that is absent.
TEST_F(SQLDatabaseTest, ReadOnlyOpenRefusesWrites) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  auto reader = SQLDatabase::databaseWithPath(path_);
  ASSERT_TRUE(reader->openWithFlags(SQLITE_OPEN_READONLY));
  EXPECT_EQ(reader->intForQuery("select count(*) from t"), 0);
  EXPECT_FALSE(reader->executeUpdate("insert into t values (1)"));
  EXPECT_EQ(reader->lastErrorCode(), SQLITE_READONLY);
  // A file that is not there is not created by a read-only open.
  auto missing = SQLDatabase::databaseWithPath(home_.path() + "/missing.db");
  EXPECT_FALSE(missing->openWithFlags(SQLITE_OPEN_READONLY));
  EXPECT_FALSE(std::filesystem::exists(home_.path() + "/missing.db"));
}

// beginTransaction and beginDeferredTransaction both set inTransaction, and commit and rollback
// clear it.
TEST_F(SQLDatabaseTest, TransactionsCommitAndRollBack) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  EXPECT_FALSE(db_->inTransaction());
  ASSERT_TRUE(db_->beginTransaction());
  EXPECT_TRUE(db_->inTransaction());
  ASSERT_TRUE(db_->executeUpdate("insert into t values (1)"));
  ASSERT_TRUE(db_->rollback());
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 0);

  ASSERT_TRUE(db_->beginDeferredTransaction());
  ASSERT_TRUE(db_->executeUpdate("insert into t values (2)"));
  ASSERT_TRUE(db_->commit());
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 1);
  // With no transaction active, SQLite rejects COMMIT, so commit answers false.
  EXPECT_FALSE(db_->commit());  // nothing to commit
}

// Savepoints nest inside a transaction. Rolling back to "in'ner" undoes only the second insert, so
// one row survives the commit.
TEST_F(SQLDatabaseTest, SavePointsNestAndRollBack) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  ASSERT_TRUE(db_->beginTransaction());
  ASSERT_TRUE(db_->startSavePointWithName("outer"));
  ASSERT_TRUE(db_->executeUpdate("insert into t values (1)"));
  ASSERT_TRUE(db_->startSavePointWithName("in'ner"));  // quoted safely
  ASSERT_TRUE(db_->executeUpdate("insert into t values (2)"));
  ASSERT_TRUE(db_->rollbackToSavePointWithName("in'ner"));
  ASSERT_TRUE(db_->releaseSavePointWithName("in'ner"));
  ASSERT_TRUE(db_->releaseSavePointWithName("outer"));
  ASSERT_TRUE(db_->commit());
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 1);

  platform::Error error;
  // Releasing an unknown savepoint fails with SQLITE_ERROR, and the error comes back through the
  // out parameter.
  EXPECT_FALSE(db_->releaseSavePointWithName("never", &error));
  EXPECT_EQ(error.domain(), "SQLDatabase");
  EXPECT_EQ(error.code(), SQLITE_ERROR);
  // An empty savepoint name raises rather than reaching SQLite.
  EXPECT_THROW(db_->startSavePointWithName(""), platform::AssertionFailure);
}

TEST_F(SQLDatabaseTest, SavePointNamesAreQuoted) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  // Put in unquoted, each of these names breaks the statement's syntax.
  for (const char* name : {"it's", "'", "a''b", "x' || 'y", "x'; drop table t; --"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(db_->startSavePointWithName(name));
    EXPECT_TRUE(db_->executeUpdate("insert into t values (1)"));
    EXPECT_TRUE(db_->rollbackToSavePointWithName(name));
    EXPECT_TRUE(db_->releaseSavePointWithName(name));
    // A savepoint opened outside BEGIN starts a transaction that its release ends, so autocommit
    // is back on after each round.
    EXPECT_TRUE(sqlite3_get_autocommit(db_->sqliteHandle()));
  }
  // The savepoint is the very name given: another name does not release it.
  ASSERT_TRUE(db_->startSavePointWithName("it's"));
  // Matching is by the exact name, so "its" finds no savepoint and "it's" stays open until the
  // next line.
  EXPECT_FALSE(db_->releaseSavePointWithName("its"));
  EXPECT_TRUE(db_->releaseSavePointWithName("it's"));
  EXPECT_TRUE(db_->tableExists("t"));
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 0);
}

// inSavePoint returns nullopt when it completes; setting *rollback undoes the block's work. Either
// way the savepoint is released.
TEST_F(SQLDatabaseTest, InSavePointCommitsOrRollsBackAndLeavesNoTransaction) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  EXPECT_EQ(db_->inSavePoint([&](bool*) { db_->executeUpdate("insert into t values (1)"); }),
            std::nullopt);
  EXPECT_EQ(db_->inSavePoint([&](bool* rollback) {
    db_->executeUpdate("insert into t values (2)");
    *rollback = true;
  }),
            std::nullopt);
  // One row: the first block kept its insert and the second rolled back.
  EXPECT_EQ(db_->intForQuery("select count(*) from t"), 1);
  // A rolled-back savepoint is released too: no transaction stays open to lock the file.
  EXPECT_TRUE(sqlite3_get_autocommit(db_->sqliteHandle()));
  // A second connection can write only if db_ holds no open transaction on the file.
  auto other = SQLDatabase::databaseWithPath(path_);
  ASSERT_TRUE(other->open());
  EXPECT_TRUE(other->executeUpdate("insert into t values (3)"));
}

// User functions receive SQLite's own context and arguments. An exception thrown inside one
// surfaces as a step failure whose message is the exception's text.
TEST_F(SQLDatabaseTest, UserFunctionsAreCalledWithTheirArguments) {
  db_->makeFunctionNamed("twice", 1, [](sqlite3_context* context, int argc, sqlite3_value** argv) {
    ASSERT_EQ(argc, 1);
    sqlite3_result_int64(context, 2 * sqlite3_value_int64(argv[0]));
  });
  db_->makeFunctionNamed("fail", 0, [](sqlite3_context*, int, sqlite3_value**) {
    throw std::runtime_error("refused");
  });
  EXPECT_EQ(db_->intForQuery("select twice(?)", 21), 42);
  // "twice" was registered for one argument, so calling it with two fails at prepare and gives no
  // result set.
  EXPECT_EQ(db_->executeQuery("select twice(1, 2)"), nullptr);
  auto rs = db_->executeQuery("select fail()");
  ASSERT_TRUE(rs);
  // The query prepares, but stepping runs fail(), which throws, so next() is false.
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(db_->lastErrorMessage(), "refused");
}

// While executeUpdate is running, a call back into the same connection from a user function is
// refused instead of nesting.
TEST_F(SQLDatabaseTest, NestedUseFromAUserFunctionIsTurnedAway) {
  ASSERT_TRUE(db_->executeUpdate("create table t(a)"));
  bool nestedRefused = false;
  db_->makeFunctionNamed("nested", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
    nestedRefused = !db_->executeUpdate("insert into t values (1)");
    // No row has been inserted yet and the refused call added none, so the last rowid is still 0.
    EXPECT_EQ(db_->lastInsertRowId(), 0);
    sqlite3_result_int(context, 1);
  });
  EXPECT_TRUE(db_->executeUpdate("insert into t values (nested())"));
  EXPECT_TRUE(nestedRefused);
}

struct FormatCase {
  const char* name;
  std::function<std::unique_ptr<SQLResultSet>(SQLDatabase&)> run;
  const char* type;
  const char* stored;
};

// Each specifier becomes a ? placeholder and its argument is bound by the specifier's kind. %i
// narrows 1LL << 32, 4294967296, to its low 32 bits, 0. %u, %llu and %hi bind as text, %c as
// one-character text, and %g gives a real that is not exactly 0.1, unlike %f.
TEST_F(SQLDatabaseTest, PrintfLikeFormsBindBySpecifier) {
  using D = SQLDatabase;
  const FormatCase cases[] = {
      {"%@ text", [](D& d) { return d.executeQueryWithFormat("select %@", "a"); }, "text", "'a'"},
      {"%@ value", [](D& d) { return d.executeQueryWithFormat("select %@", Value(3)); }, "integer",
       "3"},
      {"%@ null", [](D& d) { return d.executeQueryWithFormat("select %@", nullptr); }, "null",
       "NULL"},
      {"%d", [](D& d) { return d.executeQueryWithFormat("select %d", 5); }, "integer", "5"},
      {"%i narrows", [](D& d) { return d.executeQueryWithFormat("select %i", 1LL << 32); },
       "integer", "0"},
      {"%u", [](D& d) { return d.executeQueryWithFormat("select %u", 5u); }, "text", "'5'"},
      {"%c", [](D& d) { return d.executeQueryWithFormat("select %c", 'z'); }, "text", "'z'"},
      {"%s", [](D& d) { return d.executeQueryWithFormat("select %s", "str"); }, "text", "'str'"},
      {"%f", [](D& d) { return d.executeQueryWithFormat("select %f", 0.1); }, "real", "0.1"},
      {"%g", [](D& d) { return d.executeQueryWithFormat("select %g", 0.1); }, "real",
       "1.00000001490116119384e-01"},
      {"%hi", [](D& d) { return d.executeQueryWithFormat("select %hi", 7); }, "text", "'7'"},
      {"%ld", [](D& d) { return d.executeQueryWithFormat("select %ld", 7L); }, "integer", "7"},
      {"%lld", [](D& d) { return d.executeQueryWithFormat("select %lld", 1LL << 40); }, "integer",
       "1099511627776"},
      {"%qi", [](D& d) { return d.executeQueryWithFormat("select %qi", -2LL); }, "integer", "-2"},
      {"%llu", [](D& d) { return d.executeQueryWithFormat("select %llu", 3ULL); }, "text", "'3'"},
  };
  for (const auto& c : cases) {
    auto rs = c.run(*db_);
    ASSERT_TRUE(rs) << c.name;
    ASSERT_TRUE(rs->next()) << c.name;
    // The recorded query is the placeholder form, not the argument's text put into the SQL.
    EXPECT_EQ(rs->query(), "select ?") << c.name;
    // The value is read out and rebound, so typeof and quote describe the type the bound argument
    // comes back as.
    Value v = rs->objectForColumnIndex(0);
    rs->close();
    EXPECT_EQ(db_->stringForQuery("select typeof(?)", v), c.type) << c.name;
    EXPECT_EQ(db_->stringForQuery("select quote(?)", v), c.stored) << c.name;
  }
}

// sqlForFormat builds the SQL and fills values directly, without touching a connection.
TEST_F(SQLDatabaseTest, PrintfLikeFormsCopyOtherCharactersAndCheckArguments) {
  platform::Array values;
  // %% becomes a single %. A specifier it does not handle, such as %x or %lx, loses its % and
  // keeps its letters. Only %d becomes ?, with its argument appended to values.
  EXPECT_EQ(SQLDatabase::sqlForFormat("a %% b %x %lx %d", {SQLArgument::from(1)}, values),
            "a % b x lx ?");
  ASSERT_EQ(values.size(), 1u);
  // Fewer arguments than specifiers raises, as do surplus arguments, text for %d and a double for
  // %s.
  EXPECT_THROW(SQLDatabase::sqlForFormat("%d %d", {SQLArgument::from(1)}, values),
               platform::AssertionFailure);
  EXPECT_THROW(
      SQLDatabase::sqlForFormat("%d", {SQLArgument::from(1), SQLArgument::from(2)}, values),
      platform::AssertionFailure);
  EXPECT_THROW(SQLDatabase::sqlForFormat("%d", {SQLArgument::from("text")}, values),
               platform::AssertionFailure);
  EXPECT_THROW(SQLDatabase::sqlForFormat("%s", {SQLArgument::from(1.5)}, values),
               platform::AssertionFailure);

  ASSERT_TRUE(db_->executeUpdate("create table t(a, b)"));
  EXPECT_TRUE(db_->executeUpdateWithFormat("insert into t values (%d, %@)", 1, "one"));
  EXPECT_EQ(db_->stringForQuery("select b from t where a = 1"), "one");
}

// Encryption is not available here: setKey and rekey answer false. The wrapper also reports the
// linked library's version and thread safety.
TEST_F(SQLDatabaseTest, LibraryFactsAndNoEncryption) {
  EXPECT_TRUE(SQLDatabase::isSQLiteThreadSafe());
  EXPECT_EQ(SQLDatabase::sqliteLibVersion(), sqlite3_libversion());
  EXPECT_FALSE(db_->setKey("k"));
  EXPECT_FALSE(db_->rekey("k"));
  EXPECT_EQ(db_->databasePath(), path_);
}

// With only logging on, a failed prepare returns nullptr. With crashOnErrors on, it raises, and
// the connection is still usable afterwards.
TEST_F(SQLDatabaseTest, LogsAndCrashOnErrorsRaiseOnFailedPrepare) {
  db_->setLogsErrors(true);
  EXPECT_EQ(db_->executeQuery("select nonsense from"), nullptr);
  db_->setCrashOnErrors(true);
  EXPECT_THROW(db_->executeQuery("select nonsense from"), platform::AssertionFailure);
  EXPECT_EQ(db_->intForQuery("select 3"), 3);
}

}  // namespace
