#pragma once
// SQLStatement: one prepared SQLite statement, owned. The connection keeps these in its statement
// cache (keyed by SQL text) and result sets hold the one they step. The handle is finalized by
// `close()` and at destruction, exactly once: `close()` nulls it, and a connection that closes
// first closes every statement object it made, so no handle outlives its connection.

#include <sqlite3.h>

#include <memory>
#include <string>

#include "sqlite/SQLColumnNames.h"

class SQLResultSet;

class SQLStatement {
 public:
  SQLStatement() = default;
  explicit SQLStatement(sqlite3_stmt* statement, std::string query = {})
      : _statement(statement), _query(std::move(query)) {}
  ~SQLStatement();
  SQLStatement(const SQLStatement&) = delete;
  SQLStatement& operator=(const SQLStatement&) = delete;

  // Finalizes the handle (if any) and forgets it.
  void close();
  // Resets the handle (if any) so it can be bound and stepped again.
  void reset() {
    if (_statement) sqlite3_reset(_statement);
  }

  sqlite3_stmt* statement() const { return _statement; }
  // Replaces the handle (the old one is not finalized) and tells the readers.
  void setStatement(sqlite3_stmt* statement);
  const std::string& query() const { return _query; }
  void setQuery(std::string query) { _query = std::move(query); }
  // How many queries and updates have used this statement.
  long useCount() const { return _useCount; }
  void setUseCount(long count) { _useCount = count; }
  // Set while an open result set steps this statement: the connection then prepares a fresh
  // statement for the same SQL text instead of rebinding this one under the reader.
  bool inUse() const { return inUse_; }
  void setInUse(bool inUse) { inUse_ = inUse; }

  // The names of the handle's columns, resolved once for every result set that reads this
  // statement, and again only after SQLite has prepared the statement anew (a schema change may
  // change the columns of a "select *"). None without a handle.
  std::shared_ptr<const SQLColumnNames> columnNames();

  // Result sets that keep a copy of the handle join here, to be told when it is finalized or
  // replaced; each leaves before it lets go of this statement.
  void addReader(SQLResultSet* reader);
  void removeReader(SQLResultSet* reader);

  // "<SQLStatement: 0x...> N hit(s) for query SQL".
  std::string description() const;

 private:
  sqlite3_stmt* _statement = nullptr;
  std::string _query;
  long _useCount = 0;
  bool inUse_ = false;
  // The readers, linked through the result sets themselves: joining allocates nothing.
  SQLResultSet* firstReader_ = nullptr;
  std::shared_ptr<const SQLColumnNames> columnNames_;
  // SQLite's count of the handle's fresh preparations when `columnNames_` was made.
  int columnNamesPreparation_ = 0;

  void tellReaders();
};
