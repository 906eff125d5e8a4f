/*
 * Steps a statement's rows and reads their columns, keeping its own copy of the statement's handle
 * and column count so that every index read is guarded by one unsigned comparison. The set joins
 * its statement's reader list in setStatement and leaves it in close. When the handle is finalized
 * or replaced, the statement calls statementHandleChanged, which clears that copy and makes the
 * names resolve again on the next read by name. next handles a row after the first inline and
 * leaves the first row, busy answers, the end and errors to afterStep, which closes the set on
 * anything but a row. By-name reads use the names the statement shares, walked as a ring from the
 * column expected next.
 */
#include "sqlite/SQLResultSet.h"

#include "sqlite/SQLDatabase.h"
#include "sqlite/SQLStatement.h"

namespace {

// Only ASCII A to Z are lowered ('A' + 32 is 'a'); every other byte, UTF-8 bytes included, is kept
// as it is.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

// No name has SIZE_MAX bytes, so the inline check in columnIndexForName never matches it and falls
// through to searchColumnIndex, which answers -1 for it before walking; it links to itself.
const SQLResultSet::ColumnName SQLResultSet::kNoColumn{nullptr, SIZE_MAX, -1, &kNoColumn};

std::unique_ptr<SQLResultSet> SQLResultSet::resultSetWithStatement(
    std::shared_ptr<SQLStatement> statement, std::shared_ptr<SQLDatabase> parentDB) {
  return std::make_unique<SQLResultSet>(std::move(statement), std::move(parentDB));
}

SQLResultSet::SQLResultSet(std::shared_ptr<SQLStatement> statement,
                           std::shared_ptr<SQLDatabase> parentDB)
    : _parentDB(std::move(parentDB)) {
  // _parentDB is already set here; setStatement joins the reader list and reads the handle and
  // column count.
  setStatement(std::move(statement));
}

void SQLResultSet::setStatement(std::shared_ptr<SQLStatement> statement) {
  // The list is linked through this set's nextReader_, so it must be left before the old statement
  // is dropped, or that statement would still call this set.
  if (_statement) _statement->removeReader(this);
  _statement = std::move(statement);
  if (_statement) _statement->addReader(this);
  statementHandleChanged();
}

// Another handle (or none) may have other columns, and has no row yet.
void SQLResultSet::statementHandleChanged() {
  handle_ = _statement ? _statement->statement() : nullptr;
  // A count of 0 whenever the handle is null keeps readable() false, which is how every index read
  // avoids a null handle.
  columnCount_ = handle_ ? sqlite3_column_count(handle_) : 0;
  // With stepped_ false, the next row goes through afterStep, which reads the column count again.
  stepped_ = false;
  forgetColumnNames();
}

void SQLResultSet::forgetColumnNames() {
  _columnNamesSetup = false;
  expectedColumn_ = &kNoColumn;
}

SQLResultSet::~SQLResultSet() { close(); }

bool SQLResultSet::next() {
  sqlite3_stmt* h = handle();
  if (!h || !_parentDB) [[unlikely]]
    return afterStep(nullptr, SQLITE_MISUSE);
  _parentDB->markUsedOnThisThread();
  int rc = sqlite3_step(h);
  // Only rows after the first take this path; the first row goes to afterStep so the count and the
  // names are checked against a statement SQLite may just have prepared again.
  if (rc == SQLITE_ROW && stepped_) [[likely]]
    return true;
  return afterStep(h, rc);
}

// The rare answers of a step: the first row, a busy answer, the end of the rows or an error (also
// for a result set with nothing left to step). Out of line, so the common step stays short.
bool SQLResultSet::afterStep(sqlite3_stmt* h, int rc) {
  if (SQLDatabase::isBusyAnswer(rc)) {
    // A retry may reset the statement, and SQLite may prepare it again as it restarts.
    stepped_ = false;
    rc = _parentDB->retryBusyStep(h, rc);
  }
  if (rc != SQLITE_ROW) {
    // close also resets and drops the statement, so a later next() finds no handle and answers
    // false.
    close();
    return false;
  }
  if (!stepped_) {
    stepped_ = true;
    columnCount_ = sqlite3_column_count(h);
    // Names resolved before this first row are stale if SQLite has just prepared it anew.
    if (_columnNamesSetup && _statement->columnNames() != columnNames_) forgetColumnNames();
  }
  return true;
}

void SQLResultSet::close() {
  if (_statement) {
    // The order is reset, clear in-use, leave the readers, drop: the connection may reuse the
    // statement only once it is reset and no longer marked in use.
    _statement->reset();
    _statement->setInUse(false);
    _statement->removeReader(this);
    _statement.reset();
  }
  handle_ = nullptr;
  columnCount_ = 0;
  if (_parentDB) {
    // The connection may go with this last reference; it must not see this set as open then.
    std::shared_ptr<SQLDatabase> parent = std::move(_parentDB);
    _parentDB.reset();
    // _parentDB is already null during this call, so a second close() finds both members empty and
    // does nothing.
    parent->resultSetDidClose(this);
  }
}

bool SQLResultSet::hasAnotherRow() const {
  // This is the connection's last code, not this set's: any later call on the same connection
  // changes the answer.
  return _parentDB && _parentDB->sqliteHandle() &&
         sqlite3_errcode(_parentDB->sqliteHandle()) == SQLITE_ROW;
}

int SQLResultSet::columnCount() const {
  sqlite3_stmt* h = handle();
  // Asks SQLite each time rather than using the cached columnCount_.
  return h ? sqlite3_column_count(h) : 0;
}

void SQLResultSet::setupColumnNames() {
  columnNames_ = _statement ? _statement->columnNames() : SQLColumnNames::of(nullptr);
  // When there is no first column, expectedColumn_ stays kNoColumn and every by-name read answers
  // -1.
  if (const ColumnName* first = columnNames_->first()) expectedColumn_ = first;
  _columnNamesSetup = true;
}

const SQLResultSet::ColumnMap& SQLResultSet::columnNameToIndexMap() {
  if (!_columnNamesSetup) setupColumnNames();
  // The reference lives in columnNames_, which is replaced when the names are set up again.
  return columnNames_->map();
}

// The search for a name other than the one expected: set up on first use, then
// case-insensitive, starting at the expected column.
int SQLResultSet::searchColumnIndex(std::string_view columnName) {
  if (!_columnNamesSetup) setupColumnNames();
  if (expectedColumn_ == &kNoColumn) return -1;
  CaseInsensitiveEqual equal;
  const ColumnName* column = expectedColumn_;
  // The columns form a ring, and the walk starts at the expected one. For example, with columns a,
  // b, c and b expected, a search for "A" tries b, then c, then a; it answers 0 and expects b
  // next.
  do {
    if (equal(std::string_view(column->data, column->size), columnName)) {
      // Moving past the match lets the next in-order read pass the inline check without a search.
      expectedColumn_ = column->following;
      return column->index;
    }
    column = column->following;
  } while (column != expectedColumn_);
  return -1;
}

std::string SQLResultSet::columnNameForIndex(int columnIdx) const {
  sqlite3_stmt* h = readable(columnIdx) ? handle_ : nullptr;
  const char* name = h ? sqlite3_column_name(h, columnIdx) : nullptr;
  return name ? name : "";
}

bool SQLResultSet::columnIndexIsNull(int columnIdx) const {
  sqlite3_stmt* h = readable(columnIdx) ? handle_ : nullptr;
  // A closed set or an index out of range reads as NULL.
  return !h || sqlite3_column_type(h, columnIdx) == SQLITE_NULL;
}

const char* SQLResultSet::UTF8StringForColumnIndex(int columnIdx) const {
  // SQLite answers a null pointer for a NULL column, so no separate type check is needed.
  sqlite3_stmt* h = readable(columnIdx) ? handle_ : nullptr;
  return h ? reinterpret_cast<const char*>(sqlite3_column_text(h, columnIdx)) : nullptr;
}

std::optional<platform::Date> SQLResultSet::dateForColumnIndex(int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) return std::nullopt;
  return platform::dateFromSeconds(doubleForColumnIndex(columnIdx));
}

std::optional<platform::Bytes> SQLResultSet::dataForColumnIndex(int columnIdx) const {
  auto bytes = dataNoCopyForColumnIndex(columnIdx);
  if (!bytes) return std::nullopt;
  return platform::Bytes(bytes->begin(), bytes->end());
}

std::optional<std::span<const std::uint8_t>> SQLResultSet::dataNoCopyForColumnIndex(
    int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) return std::nullopt;
  // The handle is set here: columnIndexIsNull answered false, so the index is readable.
  sqlite3_stmt* h = handle();
  auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(h, columnIdx));
  auto size = static_cast<size_t>(sqlite3_column_bytes(h, columnIdx));
  // SQLite answers a null pointer for a blob of zero length, so a column that is not NULL but is
  // empty reads as an empty span, not as absent.
  if (!data) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(data, size);
}

platform::Value SQLResultSet::objectForColumnIndex(int columnIdx) const {
  sqlite3_stmt* h = readable(columnIdx) ? handle_ : nullptr;
  if (!h) return platform::Value();
  switch (sqlite3_column_type(h, columnIdx)) {
    case SQLITE_INTEGER:
      return platform::Value(static_cast<long long>(sqlite3_column_int64(h, columnIdx)));
    case SQLITE_FLOAT:
      return platform::Value(sqlite3_column_double(h, columnIdx));
    case SQLITE_BLOB:
      // The type has just been found to be a blob, so the copy is present.
      return platform::Value(*dataForColumnIndex(columnIdx));
    case SQLITE_TEXT: {
      auto text = stringForColumnIndex(columnIdx);
      return text ? platform::Value(std::move(*text)) : platform::Value();
    }
    default:
      return platform::Value();
  }
}

const char* SQLResultSet::UTF8StringForColumnName(std::string_view columnName) {
  return UTF8StringForColumnIndex(columnIndexForName(columnName));
}
std::optional<platform::Date> SQLResultSet::dateForColumn(std::string_view columnName) {
  return dateForColumnIndex(columnIndexForName(columnName));
}
std::optional<platform::Bytes> SQLResultSet::dataForColumn(std::string_view columnName) {
  return dataForColumnIndex(columnIndexForName(columnName));
}
std::optional<std::span<const std::uint8_t>> SQLResultSet::dataNoCopyForColumn(
    std::string_view columnName) {
  return dataNoCopyForColumnIndex(columnIndexForName(columnName));
}
bool SQLResultSet::columnIsNull(std::string_view columnName) {
  return columnIndexIsNull(columnIndexForName(columnName));
}
platform::Value SQLResultSet::objectForColumnName(std::string_view columnName) {
  return objectForColumnIndex(columnIndexForName(columnName));
}

std::optional<platform::Dictionary> SQLResultSet::resultDict() {
  sqlite3_stmt* h = handle();
  // sqlite3_data_count is 0 when no row is current, for example before the first step or after the
  // last.
  if (!h || sqlite3_data_count(h) < 1) return std::nullopt;
  if (!_columnNamesSetup) setupColumnNames();
  platform::Dictionary dict;
  for (const auto& [name, index] : columnNames_->map()) {
    // Keys are lowered, so columns whose names differ only in case share one key and keep one
    // value.
    dict[lowered(name)] = objectForColumnIndex(index);
  }
  return dict;
}

void SQLResultSet::kvcMagic(
    const std::function<void(const std::string& key, const std::string& value)>& setValueForKey) {
  int count = columnCount();
  for (int i = 0; i < count; ++i) {
    const char* text = UTF8StringForColumnIndex(i);
    // The name is as SQLite gives it, not lowered, and NULL columns are skipped.
    if (text) setValueForKey(columnNameForIndex(i), text);
  }
}
