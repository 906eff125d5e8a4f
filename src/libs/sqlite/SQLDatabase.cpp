/*
 * Implements the connection. Open and close register it, under a mutex, in a process-wide set that
 * busy checks scan for same-thread lock holders. Every statement run goes through executeQueryCore
 * or executeUpdateCore. Each refuses a closed or in-use connection, holds the Guard, takes a
 * statement from the cache or prepares one under the busy rule, and binds the arguments. A query
 * then hands the statement to a result set; an update steps it once and then resets or closes it.
 * Statements are tracked weakly so close can finalize each one before sqlite3_close. Printf-like
 * formats are rewritten into "?" SQL plus an argument array before running.
 */
#include "sqlite/SQLDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Mutex.h"
#include "sqlite/SQLSavePoint.h"

namespace {

// Every open connection of the process, so a busy wait can tell whether the lock it waits for
// is held by a connection of its own thread. A connection enters when it opens and leaves before
// its handle is closed, both under the mutex, so a handle read under the mutex is alive.
struct Registry {
  platform::Mutex mutex;
  std::unordered_set<SQLDatabase*> connections GUARDED_BY(mutex);
};

Registry& registry() {
  // Never destroyed: connections may still close during the process's static destruction.
  static auto* instance = new Registry;
  return *instance;
}

constexpr auto kBusyPause = std::chrono::microseconds(20);

// Doubles each single quote so the name can sit inside '...' in SQL, for example a'b becomes a''b.
// It adds no outer quotes; the savepoint patterns already carry them.
std::string quotedName(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// SQLite calls this for every user function; the user data is the FunctionBlock stored in
// _openFunctions. Exceptions are caught here so they never unwind through SQLite's C frames. Each
// one becomes the function's SQL error; the length -1 makes SQLite read the message up to its
// terminating NUL.
void forwardFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* block = static_cast<SQLDatabase::FunctionBlock*>(sqlite3_user_data(context));
  try {
    (*block)(context, argc, argv);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "SQL function failed", -1);
  }
}

}  // namespace

// Sets the in-use guard for the duration of a core operation, whatever way it ends.
class SQLDatabase::Guard {
 public:
  // Only sets and clears the flag. Callers check the flag before making a Guard, so a nested call
  // is refused rather than guarded.
  explicit Guard(SQLDatabase& db) : db_(db) { db_._isExecutingStatement = true; }
  ~Guard() { db_._isExecutingStatement = false; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  SQLDatabase& db_;
};

std::shared_ptr<SQLDatabase> SQLDatabase::databaseWithPath(std::optional<std::string> path) {
  return std::make_shared<SQLDatabase>(Tag(), std::move(path));
}

SQLDatabase::SQLDatabase(Tag, std::optional<std::string> path) : _databasePath(std::move(path)) {
  // Checked at construction because busy checks read other connections' handles from other
  // threads.
  platform::assertThat(sqlite3_threadsafe() != 0,
                       "The SQLite library was built without thread safety");
}

SQLDatabase::~SQLDatabase() {
  // A connection never opened, or one that close shut cleanly, has nothing left to do here.
  if (close() || !_db) return;
  // Only a statement SQLite will not give up can keep the handle; let SQLite close it later.
  Registry& connections = registry();
  // Leaves the registry under its mutex before the handle goes to sqlite3_close_v2, so no busy
  // check on another thread reads a handle that is being closed.
  platform::MutexLock lock(connections.mutex);
  connections.connections.erase(this);
  sqlite3_close_v2(_db);
  _db = nullptr;
}

// --- Connection ---

bool SQLDatabase::open() {
  if (_db) return true;
  return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SQLDatabase::openWithFlags(int flags) {
  if (_db) return true;
  sqlite3* handle = nullptr;
  const char* path = _databasePath ? _databasePath->c_str() : ":memory:";
  int rc = sqlite3_open_v2(path, &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite hands back a handle even when opening fails; keep only its verdict.
    setBindingError(rc, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
    sqlite3_close(handle);
    return false;
  }
  // A successful open clears any refusal left by an earlier failed open, so lastErrorCode reads
  // SQLite again.
  layerError_.reset();
  Registry& connections = registry();
  platform::MutexLock lock(connections.mutex);
  // The handle is set and the connection registered under the same lock, so busy checks never see
  // a registered connection with a stale handle.
  _db = handle;
  connections.connections.insert(this);
  return true;
}

bool SQLDatabase::close() {
  // Closing result sets drops their references to this connection. When a shared_ptr owns it, this
  // local keeps it alive until close returns; when close is called from the destructor, no owner
  // remains and the lock yields null.
  auto keepAlive = weak_from_this().lock();
  clearCachedStatements();
  closeOpenResultSets();
  if (!_db) return true;
  // Statement objects still held elsewhere finalize their handles here, once; SQLite's own
  // list then holds none of theirs, so the sweep below cannot finalize a handle twice.
  closeTrackedStatements();
  int retries = 0;
  bool swept = false;
  for (;;) {
    {
      Registry& connections = registry();
      platform::MutexLock lock(connections.mutex);
      // The close runs under the registry mutex so no busy check reads _db while SQLite frees it.
      // Any answer other than busy or locked ends the loop: the connection leaves the registry and
      // its transaction flag is cleared.
      int rc = sqlite3_close(_db);
      if (!isBusyAnswer(rc)) {
        connections.connections.erase(this);
        _db = nullptr;
        _inTransaction = false;
        return true;
      }
    }
    // A busy close means SQLite still lists unfinalized statements. On the first busy answer each
    // listed statement is finalized, once; later rounds only wait under the busy rule.
    if (!swept) {
      swept = true;
      while (sqlite3_stmt* statement = sqlite3_next_stmt(_db, nullptr)) {
        sqlite3_finalize(statement);
      }
    }
    // When the rule gives up, the connection stays registered, and the destructor later falls back
    // on sqlite3_close_v2.
    if (!shouldRetryBusy(retries)) return false;
  }
}

bool SQLDatabase::goodConnection() {
  if (!_db) return false;
  // Preparing a query on sqlite_master shows the handle can read the schema. The result set is
  // closed at once so its statement is not left marked in use.
  auto resultSet = executeQuery("select name from sqlite_master where type='table'");
  if (!resultSet) return false;
  resultSet->close();
  return true;
}

bool SQLDatabase::databaseExists() {
  if (_db) return true;
  // With crashOnErrors set, a closed connection throws here instead of answering false.
  return misuse("The SQLDatabase is not open");
}

std::string SQLDatabase::sqliteLibVersion() { return sqlite3_libversion(); }

bool SQLDatabase::isSQLiteThreadSafe() { return sqlite3_threadsafe() != 0; }

bool SQLDatabase::rekey(const std::string&) { return false; }

bool SQLDatabase::setKey(const std::string&) { return false; }

// --- Errors ---

bool SQLDatabase::misuse(const char* what) {
  // Otherwise the misuse is recorded as an SQLITE_MISUSE refusal that lastErrorCode and
  // lastErrorMessage report.
  if (_crashOnErrors) throw platform::AssertionFailure(what);
  setBindingError(SQLITE_MISUSE, what);
  return false;
}

void SQLDatabase::setBindingError(int code, std::string message) {
  layerError_.emplace(code, std::move(message));
}

std::string SQLDatabase::lastErrorMessage() const {
  // A refusal by the layer answers first, until markUsedOnThisThread clears it as the next
  // statement starts.
  if (layerError_) return layerError_->second;
  if (!_db) return "The SQLDatabase is not open";
  return sqlite3_errmsg(_db);
}

int SQLDatabase::lastErrorCode() const {
  if (layerError_) return layerError_->first;
  return sqlite3_errcode(_db);
}

bool SQLDatabase::hadError() const {
  int code = lastErrorCode();
  // Codes 1 through 99 count as errors: SQLITE_BUSY (5) does, while SQLITE_ROW (100) and
  // SQLITE_DONE (101) do not.
  return code > SQLITE_OK && code < SQLITE_ROW;
}

platform::Error SQLDatabase::lastError() const {
  return platform::Error::withDescription("SQLDatabase", lastErrorCode(), lastErrorMessage());
}

std::int64_t SQLDatabase::lastInsertRowId() {
  // Answers 0 while a core operation holds the Guard; otherwise the Guard is held only for the
  // SQLite call.
  if (_isExecutingStatement || !_db) return 0;
  Guard guard(*this);
  return sqlite3_last_insert_rowid(_db);
}

int SQLDatabase::changes() {
  if (_isExecutingStatement || !_db) return 0;
  Guard guard(*this);
  return sqlite3_changes(_db);
}

// --- Busy rule ---

bool SQLDatabase::shouldRetryBusy(int& retries) const {
  // A holder on this thread is checked first, before any pause. Waiting for it could never end, so
  // the answer is no at once.
  if (sameThreadHolderExists()) return false;
  std::this_thread::sleep_for(kBusyPause);
  // A limit of 0 never gives up. With L = 2, the first three calls find retries 0, 1 and 2 and
  // answer yes, raising it to 3; the fourth finds 3 > 2 and answers no. The pause comes before the
  // limit check, so even that final refusal waits.
  std::int32_t limit = _busyRetryTimeout;
  if (limit == 0) return true;
  if (retries > limit) return false;
  ++retries;
  return true;
}

bool SQLDatabase::shouldRetryLock(int rc, int& retries) const {
  // Only SQLITE_BUSY is checked for the transaction deadlock; SQLITE_LOCKED goes straight to the
  // general rule.
  if (rc == SQLITE_BUSY && waitWouldDeadlock()) return false;
  return shouldRetryBusy(retries);
}

bool SQLDatabase::waitWouldDeadlock() const {
  // Inside an explicit transaction that has read, a busy answer means another connection holds
  // the write lock (or waits to commit) and will wait for our read lock to go before it can
  // commit: SQLite's documented deadlock. Only our caller can end it, by rolling back. A commit
  // holds the write lock itself, and a statement outside a transaction lets go of its read lock
  // when it gets a busy answer, so both keep retrying.
  return !sqlite3_get_autocommit(_db) && sqlite3_txn_state(_db, nullptr) == SQLITE_TXN_READ;
}

int SQLDatabase::retryBusyStep(sqlite3_stmt* statement, int rc) {
  int retries = 0;
  for (;;) {
    // A statement that answered SQLITE_LOCKED is reset before it steps again, and the code that
    // reset answers takes rc's place in the retry decision.
    if (rc == SQLITE_LOCKED) rc = sqlite3_reset(statement);
    if (!shouldRetryLock(rc, retries)) return rc;
    rc = sqlite3_step(statement);
    // Any answer other than busy or locked (a row, done, or another error) leaves the loop as the
    // step's result.
    if (!isBusyAnswer(rc)) return rc;
  }
}

bool SQLDatabase::sameThreadHolderExists() const {
  if (!_db) return false;
  const char* mine = sqlite3_db_filename(_db, "main");
  // A null or empty file name, as for an in-memory database, means no other connection can share
  // the file, so there is no holder to find.
  if (!mine || !*mine) return false;
  auto self = std::this_thread::get_id();
  Registry& connections = registry();
  platform::MutexLock lock(connections.mutex);
  for (SQLDatabase* other : connections.connections) {
    // Only other open connections last used on this thread count; a connection used on another
    // thread can still let go while this one waits.
    if (other == this || !other->_db || other->lastUseThread_.load() != self) continue;
    const char* theirs = sqlite3_db_filename(other->_db, "main");
    if (!theirs || std::strcmp(mine, theirs) != 0) continue;
    // A connection on the same main file with any transaction open, read or write, holds a lock
    // this thread would wait on.
    if (sqlite3_txn_state(other->_db, nullptr) != SQLITE_TXN_NONE) return true;
  }
  return false;
}

// --- Statements ---

void SQLDatabase::trackStatement(const std::shared_ptr<SQLStatement>& statement) {
  // Expired entries are pruned only once the vector reaches 64. When all 64 are still alive, the
  // vector simply grows past 64.
  if (trackedStatements_.size() >= 64) {
    std::erase_if(trackedStatements_, [](const auto& weak) { return weak.expired(); });
  }
  trackedStatements_.push_back(statement);
}

void SQLDatabase::closeTrackedStatements() {
  for (auto& weak : trackedStatements_) {
    if (auto statement = weak.lock()) statement->close();
  }
  trackedStatements_.clear();
}

const std::shared_ptr<SQLStatement>* SQLDatabase::findCachedEntry(const std::string& sql) {
  if (!_cachedStatements) return nullptr;
  auto it = _cachedStatements->find(sql);
  if (it == _cachedStatements->end()) return nullptr;
  // Keeping the node's address works because unordered_map elements keep their addresses through
  // rehashing. Only erasing or clearing invalidates them, and the cache clear and caching-off
  // paths forget the pointer when they do.
  lastCacheHit_ = &*it;
  return &it->second;
}

std::shared_ptr<SQLStatement> SQLDatabase::statementFor(const std::string& sql,
                                                        platform::Error* error, bool* fromCache) {
  *fromCache = false;
  const std::shared_ptr<SQLStatement>* cached = cachedEntry(sql);
  // A cached statement that an open result set is still stepping is left alone.
  if (cached && (*cached)->statement() && !(*cached)->inUse()) {
    *fromCache = true;
    return *cached;
  }
  sqlite3_stmt* handle = nullptr;
  int rc;
  int retries = 0;
  for (;;) {
    rc = sqlite3_prepare_v2(_db, sql.c_str(), static_cast<int>(sql.size()), &handle, nullptr);
    // A busy prepare may still leave a handle, which is finalized before the next try; finalizing
    // null does nothing.
    if (isBusyAnswer(rc)) {
      sqlite3_finalize(handle);
      handle = nullptr;
      if (shouldRetryLock(rc, retries)) continue;
      return nullptr;
    }
    break;
  }
  // For other failures, the throw needs both logsErrors and crashOnErrors; otherwise only `error`
  // is filled. lastErrorMessage still reads SQLite, since the layer error was cleared as the call
  // began.
  if (rc != SQLITE_OK) {
    sqlite3_finalize(handle);
    if (_logsErrors && _crashOnErrors) {
      throw platform::AssertionFailure("DB Error: " + std::to_string(rc) + " \"" +
                                       sqlite3_errmsg(_db) + "\" preparing " + sql);
    }
    if (error) *error = platform::Error(sqlite3_errmsg(_db), rc);
    return nullptr;
  }
  // SQL that is empty or only comments prepares to OK with a null handle. It still gets a
  // statement object, and callers check the handle.
  auto statement = std::make_shared<SQLStatement>(handle, sql);
  // Tracked even when it is never cached, so close can finalize a statement that a result set
  // still holds.
  trackStatement(statement);
  return statement;
}

void SQLDatabase::bindObject(const platform::Value& value, int index, sqlite3_stmt* statement) {
  using Kind = platform::Value::Kind;
  switch (value.kind()) {
    case Kind::Null:
      sqlite3_bind_null(statement, index);
      return;
    case Kind::Bytes: {
      const auto& bytes = *value.asBytes();
      // An empty buffer stays an empty blob, not NULL.
      static const std::uint8_t kEmpty = 0;
      const void* data = bytes.empty() ? &kEmpty : bytes.data();
      sqlite3_bind_blob(statement, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      return;
    }
    case Kind::Date:
      sqlite3_bind_double(statement, index, platform::toSeconds(*value.asDate()));
      return;
    case Kind::Bool:
      sqlite3_bind_int(statement, index, *value.asBool() ? 1 : 0);
      return;
    case Kind::Integer:
      sqlite3_bind_int64(statement, index, *value.asInteger());
      return;
    case Kind::Double:
      sqlite3_bind_double(statement, index, *value.asDouble());
      return;
    case Kind::Text: {
      const std::string& text = *value.asText();
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
      return;
    }
    // Arrays, dictionaries and other kinds bind as the text of their description.
    default: {
      std::string text = value.description();
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
      return;
    }
  }
}

SQLDatabase::Arguments SQLDatabase::Arguments::of(const platform::Array& values) {
  // The captureless lambda converts to the plain function pointer that Arguments stores; values[i]
  // binds to parameter i + 1.
  return {values.size(), values.data(), [](const void* v, int n, sqlite3_stmt* statement) {
            const auto* args = static_cast<const platform::Value*>(v);
            for (int i = 0; i < n; ++i) bindObject(args[i], i + 1, statement);
          }};
}

bool SQLDatabase::bindArguments(sqlite3_stmt* statement, const Arguments& args,
                                const platform::Dictionary* dictionary) {
  int parameters = sqlite3_bind_parameter_count(statement);
  // With a dictionary, named arguments decide everything and the positional ones are not looked
  // at.
  if (dictionary) return bindDictionary(statement, parameters, *dictionary);
  // Fewer arguments than parameters is refused before anything is bound. More is allowed: 3
  // arguments for 2 parameters bind 1 and 2 and leave the third unused.
  if (args.count < static_cast<size_t>(parameters)) [[unlikely]] {
    return refuseArgumentCount(args.count, parameters);
  }
  // Positional binding sets every parameter 1..n, so a reused statement keeps no stale value and
  // needs no clearing.
  if (parameters > 0) args.bindFirst(args.values, parameters, statement);
  return true;
}

bool SQLDatabase::bindDictionary(sqlite3_stmt* statement, int parameters,
                                 const platform::Dictionary& dictionary) {
  // A reused statement keeps its last bindings; a parameter no key names must read NULL.
  sqlite3_clear_bindings(statement);
  for (const auto& [key, value] : dictionary) {
    // Keys come without the colon, so "id" binds ":id". A key that names no parameter gets index 0
    // and is skipped.
    int index = sqlite3_bind_parameter_index(statement, (":" + key).c_str());
    if (index > 0) bindObject(value, index, statement);
  }
  // Success rests on the number of keys alone: 2 keys for 3 parameters fails with SQLITE_RANGE,
  // after the binding above has already run.
  if (dictionary.size() == static_cast<size_t>(parameters)) return true;
  setBindingError(SQLITE_RANGE, std::to_string(dictionary.size()) + " named arguments for " +
                                    std::to_string(parameters) + " parameters");
  return false;
}

bool SQLDatabase::refuseArgumentCount(size_t count, int parameters) {
  setBindingError(SQLITE_RANGE, std::to_string(count) + " arguments for " +
                                    std::to_string(parameters) + " parameters");
  return false;
}

std::unique_ptr<SQLResultSet> SQLDatabase::executeQueryCore(
    const std::string& sql, const Arguments& args, const platform::Dictionary* dictionary) {
  // The comma operator records the misuse, or throws, and then yields null.
  if (!_db) return misuse("The SQLDatabase is not open"), nullptr;
  if (_isExecutingStatement) return misuse("The SQLDatabase is currently in use."), nullptr;
  // The Guard covers only preparing and binding; stepping happens later through the result set,
  // after this Guard is gone.
  Guard guard(*this);
  markUsedOnThisThread();
  bool fromCache = false;
  auto statement = statementFor(sql, nullptr, &fromCache);
  if (!statement) return nullptr;
  sqlite3_stmt* handle = statement->statement();
  if (handle && !bindArguments(handle, args, dictionary)) {
    // A failed bind leaves a cached statement reset for the next caller, while a fresh one is
    // closed because nothing else keeps it.
    if (fromCache) {
      statement->reset();
    } else {
      statement->close();
    }
    return nullptr;
  }
  // A new statement enters the cache only when none is cached for this text. When the cached one
  // was in use, the fresh copy stays outside the cache and lives with its result set.
  if (!fromCache && _cachedStatements && handle && !_cachedStatements->contains(sql)) {
    _cachedStatements->emplace(sql, statement);
  }
  auto resultSet = SQLResultSet::resultSetWithStatement(statement, shared_from_this());
  resultSet->setQuery(sql);
  // The result set is registered so close can shut it. Its statement is marked in use so that a
  // second query of the same text gets a separately prepared statement.
  _openResultSets.insert(resultSet.get());
  statement->setInUse(true);
  statement->setUseCount(statement->useCount() + 1);
  return resultSet;
}

bool SQLDatabase::executeUpdateCore(const std::string& sql, platform::Error* error,
                                    const Arguments& args, const platform::Dictionary* dictionary) {
  if (!_db) return misuse("The SQLDatabase is not open");
  if (_isExecutingStatement) return misuse("The SQLDatabase is currently in use.");
  Guard guard(*this);
  markUsedOnThisThread();
  bool fromCache = false;
  auto statement = statementFor(sql, error, &fromCache);
  if (!statement) return false;
  sqlite3_stmt* handle = statement->statement();
  if (!handle) return true;  // Only white space or comments: nothing to run.
  bool cached = fromCache;
  if (!bindArguments(handle, args, dictionary)) {
    if (cached) {
      statement->reset();
    } else {
      statement->close();
    }
    return false;
  }
  // Stepping once is the whole update; SQL that yields rows answers SQLITE_ROW here.
  int rc = stepUnderBusyRule(handle);
  // A newly prepared statement is cached after the step, whether or not the step succeeded.
  if (!cached && _cachedStatements && !_cachedStatements->contains(sql)) {
    _cachedStatements->emplace(sql, statement);
    cached = true;
  }
  statement->setUseCount(statement->useCount() + 1);
  // A cached statement is reset so it can wait in the cache for reuse; an uncached one is closed.
  if (cached) {
    statement->reset();
  } else {
    statement->close();
  }
  // The throw comes only after the statement has been reset or closed, so the bad call leaves
  // nothing half-run.
  if (rc == SQLITE_ROW) {
    throw platform::AssertionFailure("A executeUpdate is being called with a query string '" + sql +
                                     "'");
  }
  return rc == SQLITE_DONE || rc == SQLITE_OK;
}

std::unique_ptr<SQLResultSet> SQLDatabase::executeQueryWithArgumentsInArray(
    const std::string& sql, const platform::Array& arguments) {
  return executeQueryCore(sql, Arguments::of(arguments), nullptr);
}

std::unique_ptr<SQLResultSet> SQLDatabase::executeQueryWithParameterDictionary(
    const std::string& sql, const platform::Dictionary& arguments) {
  return executeQueryCore(sql, Arguments{}, &arguments);
}

bool SQLDatabase::executeUpdateWithArgumentsInArray(const std::string& sql,
                                                    const platform::Array& arguments) {
  return executeUpdateCore(sql, nullptr, Arguments::of(arguments), nullptr);
}

bool SQLDatabase::executeUpdateWithParameterDictionary(const std::string& sql,
                                                       const platform::Dictionary& arguments) {
  return executeUpdateCore(sql, nullptr, Arguments{}, &arguments);
}

// --- Printf-like forms ---

namespace {

// Hands the call's arguments to the specifiers in order. take checks that the argument's kind fits
// the specifier, takeAny accepts any kind, and finish requires every argument to have been used.
class FormatReader {
 public:
  FormatReader(const std::vector<SQLArgument>& args, std::string_view format)
      : args_(args), format_(format) {}

  const SQLArgument& take(const char* specifier, bool integral, bool floating, bool text) {
    if (next_ >= args_.size()) {
      throw platform::AssertionFailure("Too few arguments for format '" + std::string(format_) +
                                       "'");
    }
    const SQLArgument& arg = args_[next_++];
    using Kind = SQLArgument::Kind;
    bool fits = (integral && (arg.kind() == Kind::Signed || arg.kind() == Kind::Unsigned)) ||
                (floating && arg.kind() == Kind::Floating) || (text && arg.kind() == Kind::Text);
    if (!fits) {
      // next_ has already moved past the argument, so the count starts at 1: the second argument
      // reports as "Argument 2".
      throw platform::AssertionFailure("Argument " + std::to_string(next_) + " does not fit %" +
                                       specifier + " in format '" + std::string(format_) + "'");
    }
    return arg;
  }
  const SQLArgument& takeAny() {
    if (next_ >= args_.size()) {
      throw platform::AssertionFailure("Too few arguments for format '" + std::string(format_) +
                                       "'");
    }
    return args_[next_++];
  }
  void finish() const {
    if (next_ != args_.size()) {
      throw platform::AssertionFailure("Too many arguments for format '" + std::string(format_) +
                                       "'");
    }
  }

 private:
  const std::vector<SQLArgument>& args_;
  std::string_view format_;
  size_t next_ = 0;
};

template <class T>
platform::Value asText(T number) {
  // Decimal text of the number, used by the unsigned and short specifiers, which bind as text.
  return platform::Value(std::to_string(number));
}

}  // namespace

std::string SQLDatabase::sqlForFormat(std::string_view format, const std::vector<SQLArgument>& args,
                                      platform::Array& values) {
  FormatReader reader(args, format);
  std::string sql;
  sql.reserve(format.size());
  // Look-ahead past the end reads '\0', which matches no suffix letter, so checking "%l" at the
  // end of the format never reads outside it.
  auto at = [&](size_t i) { return i < format.size() ? format[i] : '\0'; };
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      sql += c;
      continue;
    }
    // A lone "%" at the very end is dropped.
    if (++i >= format.size()) break;
    char s = format[i];
    std::optional<platform::Value> value;
    switch (s) {
      case '@':
        value = reader.takeAny().value();
        break;
      case 'd':
      case 'D':
      case 'i':
        value =
            platform::Value(static_cast<int>(reader.take("d", true, false, false).signedValue()));
        break;
      case 'u':
      case 'U':
        value = asText(static_cast<unsigned>(reader.take("u", true, false, false).unsignedValue()));
        break;
      case 'c':
        value = platform::Value(
            std::string(1, static_cast<char>(reader.take("c", true, false, false).signedValue())));
        break;
      case 's':
        value = reader.take("s", false, false, true).value();
        break;
      case 'f':
        value = platform::Value(reader.take("f", false, true, false).floatingValue());
        break;
      case 'g':
        value = platform::Value(static_cast<double>(
            static_cast<float>(reader.take("g", false, true, false).floatingValue())));
        break;
      // When the letter after h, l or q starts no known pair or triple, no argument is taken and
      // value stays empty. The following characters are then copied as plain text.
      case 'h':
        if (at(i + 1) == 'i') {
          value = asText(static_cast<short>(reader.take("hi", true, false, false).signedValue()));
          ++i;
        } else if (at(i + 1) == 'u') {
          value = asText(
              static_cast<unsigned short>(reader.take("hu", true, false, false).unsignedValue()));
          ++i;
        }
        break;
      case 'l':
        if (at(i + 1) == 'd') {
          value = platform::Value(
              static_cast<long long>(reader.take("ld", true, false, false).signedValue()));
          ++i;
        } else if (at(i + 1) == 'u') {
          value = asText(reader.take("lu", true, false, false).unsignedValue());
          ++i;
        } else if (at(i + 1) == 'l' && at(i + 2) == 'd') {
          value = platform::Value(
              static_cast<long long>(reader.take("lld", true, false, false).signedValue()));
          i += 2;
        } else if (at(i + 1) == 'l' && at(i + 2) == 'u') {
          value = asText(reader.take("llu", true, false, false).unsignedValue());
          i += 2;
        }
        break;
      case 'q':
        if (at(i + 1) == 'i') {
          value = platform::Value(
              static_cast<long long>(reader.take("qi", true, false, false).signedValue()));
          ++i;
        } else if (at(i + 1) == 'u') {
          value = asText(reader.take("qu", true, false, false).unsignedValue());
          ++i;
        }
        break;
      default:
        break;
    }
    // Each specifier that produced a value becomes one "?", and its value joins `values` in the
    // same order. Otherwise only the character after "%" is copied. For example, "id = %d and n
    // like 'a%%'" with 7 gives "id = ? and n like 'a%'" with values [7].
    if (value) {
      sql += '?';
      values.push_back(std::move(*value));
    } else {
      sql += s;
    }
  }
  // Runs after the whole format is read, so surplus arguments are reported only at the end.
  reader.finish();
  return sql;
}

// --- Result sets ---

void SQLDatabase::closeOpenResultSets() {
  // Iterates over a copy, because each round erases entries from the set it would otherwise be
  // walking.
  auto openSets = _openResultSets;
  for (SQLResultSet* resultSet : openSets) {
    // Cleared first, so the set does not call back into this connection while it closes.
    std::shared_ptr<SQLDatabase> parent = resultSet->parentDB();
    resultSet->setParentDB(nullptr);
    resultSet->close();
    _openResultSets.erase(resultSet);
  }
}

void SQLDatabase::resultSetDidClose(SQLResultSet* resultSet) { _openResultSets.erase(resultSet); }

// --- Transactions and savepoints ---

bool SQLDatabase::beginTransaction() {
  // The flag changes only when the statement succeeds; a failed begin, commit or rollback leaves
  // it as it was.
  bool ok = executeUpdate("begin exclusive transaction");
  if (ok) _inTransaction = true;
  return ok;
}

bool SQLDatabase::beginDeferredTransaction() {
  bool ok = executeUpdate("begin deferred transaction");
  if (ok) _inTransaction = true;
  return ok;
}

bool SQLDatabase::commit() {
  bool ok = executeUpdate("commit transaction");
  if (ok) _inTransaction = false;
  return ok;
}

bool SQLDatabase::rollback() {
  bool ok = executeUpdate("rollback transaction");
  if (ok) _inTransaction = false;
  return ok;
}

bool SQLDatabase::savePointStatement(const char* pattern, const std::string& name,
                                     platform::Error* error) {
  if (name.empty()) throw platform::AssertionFailure("Invalid parameter not satisfying: name");
  std::string sql = pattern;
  // The pattern must contain "%@", which is replaced by the quoted name. For example, a'b in
  // "savepoint '%@';" gives "savepoint 'a''b';".
  sql.replace(sql.find("%@"), 2, quotedName(name));
  if (executeUpdate(sql)) return true;
  // lastError is read right after the failed update, before anything else can overwrite the
  // connection's last code.
  if (error) *error = lastError();
  return false;
}

bool SQLDatabase::startSavePointWithName(const std::string& name, platform::Error* error) {
  return savePointStatement("savepoint '%@';", name, error);
}

bool SQLDatabase::releaseSavePointWithName(const std::string& name, platform::Error* error) {
  return savePointStatement("release savepoint '%@';", name, error);
}

bool SQLDatabase::rollbackToSavePointWithName(const std::string& name, platform::Error* error) {
  return savePointStatement("rollback transaction to savepoint '%@';", name, error);
}

std::optional<platform::Error> SQLDatabase::inSavePoint(const SavePointBlock& block) {
  // One counter serves the whole process, so every savepoint on any connection gets a distinct
  // name: dbSavePoint0, dbSavePoint1, and so on.
  static std::atomic<long> savePointIndex{0};
  return SQLSavePoint::run(*this, "dbSavePoint" + std::to_string(savePointIndex++), block);
}

// --- Statement cache ---

void SQLDatabase::setShouldCacheStatements(bool value) {
  _shouldCacheStatements = value;
  // Turning caching on makes an empty cache once. Turning it off drops the cache, first forgetting
  // the last hit, which points into the cache's nodes.
  if (value && !_cachedStatements) _cachedStatements.emplace();
  if (!value) {
    lastCacheHit_ = nullptr;
    _cachedStatements.reset();
  }
}

std::shared_ptr<SQLStatement> SQLDatabase::cachedStatementForQuery(const std::string& sql) const {
  // A plain lookup that leaves lastCacheHit_ untouched, which lets it stay const.
  if (!_cachedStatements) return nullptr;
  auto it = _cachedStatements->find(sql);
  return it == _cachedStatements->end() ? nullptr : it->second;
}

void SQLDatabase::setCachedStatement(const std::shared_ptr<SQLStatement>& statement,
                                     const std::string& sql) {
  if (!_cachedStatements || !statement) return;
  // Replaces any statement already cached for this text. It is tracked so close can finalize it
  // even after the cache has let it go.
  statement->setQuery(sql);
  trackStatement(statement);
  (*_cachedStatements)[sql] = statement;
}

void SQLDatabase::clearCachedStatements() {
  if (!_cachedStatements) return;
  // Every cached statement is closed before the map is emptied, and the remembered hit is
  // forgotten with it.
  for (auto& [sql, statement] : *_cachedStatements) statement->close();
  lastCacheHit_ = nullptr;
  _cachedStatements->clear();
}

// --- User functions ---

void SQLDatabase::makeFunctionNamed(const std::string& name, int maximumArguments,
                                    FunctionBlock block) {
  // On a closed connection nothing is registered and the block is dropped.
  if (!_db) return;
  // SQLite keeps the address of each block as user data, and list elements never move as more are
  // added.
  _openFunctions.push_back(std::move(block));
  sqlite3_create_function(_db, name.c_str(), maximumArguments, SQLITE_UTF8, &_openFunctions.back(),
                          forwardFunction, nullptr, nullptr);
}
