/*
 * Owns one prepared handle and tells the result sets that copy it when it is finalized or
 * replaced, through a list linked through their nextReader_ fields. Column names are cached per
 * preparation.
 */
#include "sqlite/SQLStatement.h"

#include <cstdio>

#include "sqlite/SQLResultSet.h"

SQLStatement::~SQLStatement() { close(); }

void SQLStatement::close() {
  if (_statement) sqlite3_finalize(_statement);
  _statement = nullptr;
  inUse_ = false;
  columnNames_.reset();
  // The readers are told after the handle is nulled, so they read a null handle and zero columns.
  tellReaders();
}

void SQLStatement::setStatement(sqlite3_stmt* statement) {
  _statement = statement;
  columnNames_.reset();
  tellReaders();
}

std::shared_ptr<const SQLColumnNames> SQLStatement::columnNames() {
  int preparation =
      _statement ? sqlite3_stmt_status(_statement, SQLITE_STMTSTATUS_REPREPARE, 0) : 0;
  if (!columnNames_ || preparation != columnNamesPreparation_) {
    columnNames_ = SQLColumnNames::of(_statement);
    columnNamesPreparation_ = preparation;
  }
  return columnNames_;
}

void SQLStatement::addReader(SQLResultSet* reader) {
  reader->nextReader_ = firstReader_;
  firstReader_ = reader;
}

void SQLStatement::removeReader(SQLResultSet* reader) {
  // Walking pointers to links unlinks the head and a middle entry alike; a reader not on the list
  // is left alone.
  for (SQLResultSet** link = &firstReader_; *link; link = &(*link)->nextReader_) {
    if (*link == reader) {
      *link = reader->nextReader_;
      reader->nextReader_ = nullptr;
      return;
    }
  }
}

void SQLStatement::tellReaders() {
  for (SQLResultSet* reader = firstReader_; reader; reader = reader->nextReader_) {
    reader->statementHandleChanged();
  }
}

std::string SQLStatement::description() const {
  char self[64];
  std::snprintf(self, sizeof self, "<SQLStatement: %p>", static_cast<const void*>(this));
  return std::string(self) + " " + std::to_string(_useCount) + " hit(s) for query " + _query;
}
