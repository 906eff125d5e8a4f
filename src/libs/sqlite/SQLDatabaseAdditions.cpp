// Single-value queries and schema probes of SQLDatabase: conveniences over its query core, so
// they share its statement cache, in-use guard and busy rule.

#include <cctype>

#include "sqlite/SQLDatabase.h"

namespace {

// The cast through unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool SQLDatabase::tableExists(const std::string& tableName) {
  // Both sides are lower-cased, so "Users" finds the table users; only permanent tables are
  // searched, not temporary ones.
  auto resultSet =
      executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
                   lowered(tableName));
  if (!resultSet) return false;
  bool found = resultSet->next();
  resultSet->close();
  return found;
}

std::unique_ptr<SQLResultSet> SQLDatabase::getSchema() {
  // Temporary objects join permanent ones and SQLite's own sqlite_ entries are dropped; type DESC
  // lists a table's views, triggers and table row before its indexes.
  return executeQuery(
      "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
      "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' ORDER "
      "BY tbl_name, type DESC, name");
}

std::unique_ptr<SQLResultSet> SQLDatabase::getTableSchema(const std::string& tableName) {
  return executeQuery("PRAGMA table_info(" + tableName + ")");
}

bool SQLDatabase::columnExists(const std::string& tableName, const std::string& columnName) {
  std::string column = lowered(columnName);
  auto resultSet = getTableSchema(lowered(tableName));
  if (!resultSet) return false;
  bool found = false;
  // Stops at the first match; a row with no name never matches.
  while (!found && resultSet->next()) {
    auto name = resultSet->stringForColumn("name");
    found = name && lowered(*name) == column;
  }
  resultSet->close();
  return found;
}

bool SQLDatabase::validateSQL(const std::string& sql, platform::Error* error) {
  layerError_.reset();
  sqlite3_stmt* statement = nullptr;
  // With no connection the loop never runs, rc stays SQLITE_MISUSE and false is returned.
  int rc = SQLITE_MISUSE;
  int retries = 0;
  while (_db) {
    // Only compiles the text, never runs it; with no tail pointer, text after the first statement
    // is not checked.
    rc = sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (!isBusyAnswer(rc)) break;
    // A busy attempt may still leave a statement, so it is finalized before the retry.
    sqlite3_finalize(statement);
    statement = nullptr;
    // The busy rule of every other statement: the connection's retry limit, and no wait that
    // could never end.
    if (!shouldRetryLock(rc, retries)) break;
  }
  sqlite3_finalize(statement);
  if (rc == SQLITE_OK) return true;
  if (error) {
    *error = platform::Error::withDescription(platform::kCocoaErrorDomain, lastErrorCode(),
                                              lastErrorMessage());
  }
  return false;
}
