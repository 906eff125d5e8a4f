#pragma once
// SQLResultSet: the row cursor a query returns. `next()` steps to the next row; getters read the
// current row's columns by index or by name (names match without regard to case; an unknown name
// reads as a NULL column: absent or 0).
//
// While open it holds its statement and its connection. It closes itself when `next()` finds no
// more rows (or meets an error) and when it is destroyed, so a result set that goes out of scope
// never leaves its statement running; `close()` can also be called at any time, more than once.
// A closed result set reads every column as NULL. Used on the thread of its connection.

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Value.h"
#include "sqlite/SQLColumnNames.h"
#include "sqlite/SQLStatement.h"

class SQLDatabase;

class SQLResultSet {
  friend class SQLStatement;

 public:
  using CaseInsensitiveHash = SQLColumnNames::CaseInsensitiveHash;
  using CaseInsensitiveEqual = SQLColumnNames::CaseInsensitiveEqual;
  using ColumnMap = SQLColumnNames::Map;

  static std::unique_ptr<SQLResultSet> resultSetWithStatement(
      std::shared_ptr<SQLStatement> statement, std::shared_ptr<SQLDatabase> parentDB);
  SQLResultSet(std::shared_ptr<SQLStatement> statement, std::shared_ptr<SQLDatabase> parentDB);
  ~SQLResultSet();
  SQLResultSet(const SQLResultSet&) = delete;
  SQLResultSet& operator=(const SQLResultSet&) = delete;

  // Steps to the next row: true when there is one. Retries busy answers under the connection's
  // busy rule; finding no row (or an error) closes the result set.
  bool next();
  // Resets and lets go of the statement, tells the connection, lets go of it. Harmless twice.
  void close();
  // Whether the connection's last SQLite code is SQLITE_ROW.
  bool hasAnotherRow() const;

  int columnCount() const;
  // The index of the column of that name (any case), or -1. The names are resolved once per
  // statement; a read then only confirms that it names the column expected next (the column after
  // the one read last, as in the common loop that reads the same columns in the same order on
  // every row). In line, a literal name makes that one comparison of a few bytes.
  int columnIndexForName(std::string_view columnName) {
    const ColumnName* expected = expectedColumn_;
    if (expected->size == columnName.size() && sameBytes(expected->data, columnName)) {
      expectedColumn_ = expected->following;
      return expected->index;
    }
    return searchColumnIndex(columnName);
  }
  std::string columnNameForIndex(int columnIdx) const;

  // The index reads convert as SQLite's own column calls do; an index out of range, a closed
  // result set and (for the optional forms) a NULL column read as absent or 0.
  int intForColumnIndex(int columnIdx) const {
    return readable(columnIdx) ? sqlite3_column_int(handle_, columnIdx) : 0;
  }
  int intForColumn(std::string_view columnName) {
    return intForColumnIndex(columnIndexForName(columnName));
  }
  long longForColumnIndex(int columnIdx) const {
    return static_cast<long>(longLongIntForColumnIndex(columnIdx));
  }
  long longForColumn(std::string_view columnName) {
    return longForColumnIndex(columnIndexForName(columnName));
  }
  long long longLongIntForColumnIndex(int columnIdx) const {
    return readable(columnIdx) ? sqlite3_column_int64(handle_, columnIdx) : 0;
  }
  long long longLongIntForColumn(std::string_view columnName) {
    return longLongIntForColumnIndex(columnIndexForName(columnName));
  }
  bool boolForColumnIndex(int columnIdx) const { return intForColumnIndex(columnIdx) != 0; }
  bool boolForColumn(std::string_view columnName) {
    return boolForColumnIndex(columnIndexForName(columnName));
  }
  double doubleForColumnIndex(int columnIdx) const {
    return readable(columnIdx) ? sqlite3_column_double(handle_, columnIdx) : 0.0;
  }
  double doubleForColumn(std::string_view columnName) {
    return doubleForColumnIndex(columnIndexForName(columnName));
  }
  // Absent for NULL, an unknown column or a closed result set.
  std::optional<std::string> stringForColumnIndex(int columnIdx) const {
    // SQLite answers a null pointer for a NULL column, so no separate type check is needed.
    if (!readable(columnIdx)) return std::nullopt;
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, columnIdx));
    if (!text) return std::nullopt;
    // Made in its place: a text made first and then moved in costs a second pass over it.
    return std::optional<std::string>(
        std::in_place, text, static_cast<size_t>(sqlite3_column_bytes(handle_, columnIdx)));
  }
  std::optional<std::string> stringForColumn(std::string_view columnName) {
    return stringForColumnIndex(columnIndexForName(columnName));
  }
  // SQLite's own text, valid until the next step or reset; null for NULL.
  const char* UTF8StringForColumnIndex(int columnIdx) const;
  const char* UTF8StringForColumnName(std::string_view columnName);
  // Seconds since 1970 as a date; absent for NULL.
  std::optional<platform::Date> dateForColumnIndex(int columnIdx) const;
  std::optional<platform::Date> dateForColumn(std::string_view columnName);
  // A copy of the blob; absent for NULL.
  std::optional<platform::Bytes> dataForColumnIndex(int columnIdx) const;
  std::optional<platform::Bytes> dataForColumn(std::string_view columnName);
  // SQLite's own blob bytes, valid until the next step or reset; absent for NULL.
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int columnIdx) const;
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(std::string_view columnName);
  bool columnIndexIsNull(int columnIdx) const;
  bool columnIsNull(std::string_view columnName);
  // By SQLite type: integer, double, bytes or text; NULL gives a null Value.
  platform::Value objectForColumnIndex(int columnIdx) const;
  platform::Value objectForColumnName(std::string_view columnName);
  // Lower-cased column name to value for the current row; absent when there is no current row.
  std::optional<platform::Dictionary> resultDict();
  // Hands each column whose text is not NULL to `setValueForKey` (column name as SQLite gives
  // it, the column's text).
  void kvcMagic(
      const std::function<void(const std::string& key, const std::string& value)>& setValueForKey);

  const std::string& query() const { return _query; }
  void setQuery(std::string query) { _query = std::move(query); }
  const std::shared_ptr<SQLStatement>& statement() const { return _statement; }
  void setStatement(std::shared_ptr<SQLStatement> statement);
  const std::shared_ptr<SQLDatabase>& parentDB() const { return _parentDB; }
  void setParentDB(std::shared_ptr<SQLDatabase> parentDB) { _parentDB = std::move(parentDB); }
  // Valid until the statement's columns change (its handle replaced or prepared anew).
  const ColumnMap& columnNameToIndexMap();

 private:
  using ColumnName = SQLColumnNames::Column;
  // Expected until the names are set up: its size is one no name has, so every read searches.
  static const ColumnName kNoColumn;

  sqlite3_stmt* handle() const { return handle_; }
  // Whether the index names a column of the current statement (whose handle is then set).
  bool readable(int columnIdx) const {
    return static_cast<unsigned>(columnIdx) < static_cast<unsigned>(columnCount_);
  }
  // Told by the statement when its handle is finalized or replaced.
  void statementHandleChanged();
  // The names are resolved again on the next by-name read.
  void forgetColumnNames();
  [[gnu::noinline]] bool afterStep(sqlite3_stmt* h, int rc);
  void setupColumnNames();
  int searchColumnIndex(std::string_view columnName);
  // In line, a name of known length compares as a few loads, not a call. `a` holds b.size() bytes.
  static bool sameBytes(const char* a, std::string_view b) {
    return b.empty() || std::memcmp(a, b.data(), b.size()) == 0;
  }

  std::shared_ptr<SQLDatabase> _parentDB;
  std::shared_ptr<SQLStatement> _statement;
  std::string _query;
  bool _columnNamesSetup = false;
  // The statement's names, and the column the next by-name read is expected to name.
  std::shared_ptr<const SQLColumnNames> columnNames_;
  const ColumnName* expectedColumn_ = &kNoColumn;
  // The statement's column count, read when the statement is set and on its first row rather
  // than on every column read: SQLite re-prepares a statement (which may change its columns) only
  // as it starts, and a busy retry that resets the statement reads it again.
  int columnCount_ = 0;
  bool stepped_ = false;
  // The statement's handle, kept here so a read costs no walk through the statement; the
  // statement tells its readers (this set among them, linked through `nextReader_`) when the
  // handle goes. A column count above 0 means this is set.
  sqlite3_stmt* handle_ = nullptr;
  SQLResultSet* nextReader_ = nullptr;
};
