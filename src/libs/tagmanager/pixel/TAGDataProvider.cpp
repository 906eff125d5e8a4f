#include "tagmanager/pixel/TAGDataProvider.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Clock.h"
#include "sqlite/SQLResultSet.h"
#include "sqlite/SQLTransaction.h"
#include "tagmanager/base/TAGDispatchUtil.h"
#include "tagmanager/base/TAGLog.h"

namespace {

constexpr const char* kStoreName = "TM.sql";
// The hits handed over and not yet stored when the application last quit.
constexpr const char* kPendingName = "TM.sql-pending";
// A held hit: its time of hand-over and its URL, "<seconds since 1970> <url>".
constexpr std::size_t kMaxPendingRowBytes = TAGDataProvider::kMaxURLBytes + 32;
// How long one statement waits in SQLite's busy handler before the connection's busy rule sees
// the busy answer (and, unless waiting could never end, tries again).
constexpr int kBusyWaitMilliseconds = 1000;

// The TAGHit entity as a table; AUTOINCREMENT keeps row ids from ever being reused.
constexpr const char* kSchema[] = {
    ("CREATE TABLE IF NOT EXISTS TAGHit (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "dispatchURL TEXT NOT NULL, timestamp REAL NOT NULL, dispatchTime REAL, retryCount INTEGER)"),
    "CREATE INDEX IF NOT EXISTS TAGHit_dispatchURL ON TAGHit (dispatchURL)",
    "CREATE INDEX IF NOT EXISTS TAGHit_timestamp ON TAGHit (timestamp)",
    "CREATE INDEX IF NOT EXISTS TAGHit_dispatchTime ON TAGHit (dispatchTime)",
};
constexpr const char* kColumns[] = {"id", "dispatchURL", "timestamp", "dispatchTime", "retryCount"};

double nowSeconds() { return platform::toSeconds(platform::Clock::shared()->now()); }

bool applySchema(SQLDatabase& db) {
  SQLTransaction transaction(db);
  if (!transaction.begun()) return false;
  for (const char* statement : kSchema) {
    if (!db.executeUpdate(statement)) return false;
  }
  for (const char* column : kColumns) {
    if (!db.columnExists("TAGHit", column)) return false;
  }
  return transaction.commit();
}

void removeStoreFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::remove((path + suffix).c_str());
  }
}

std::string pendingRow(const std::string& url, double timestamp) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.17g ", timestamp);
  return stamp + url;
}

// The URL and time of a held hit; none for a row that does not read.
std::optional<std::pair<std::string, double>> readPendingRow(const std::string& row) {
  const std::size_t blank = row.find(' ');
  if (blank == std::string::npos || blank == 0) return std::nullopt;
  char* end = nullptr;
  const double timestamp = std::strtod(row.c_str(), &end);
  if (end != row.c_str() + blank) return std::nullopt;
  return std::make_pair(row.substr(blank + 1), timestamp);
}

// Store steps drop any exception: a broken store must not take TAGThread down.
template <class Work>
void guarded(Work&& work) {
  try {
    work();
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<TAGDataProvider> TAGDataProvider::init() {
  auto provider = create();
  std::weak_ptr<TAGDataProvider> weak = provider;
  auto onExit = [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->onExit();
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  provider->resignToken_ =
      center.addObserver(platform::kApplicationWillResignActiveNotification, onExit);
  provider->terminateToken_ =
      center.addObserver(platform::kApplicationWillTerminateNotification, onExit);
  TAGDispatchUtil::background([provider] { provider->openStore(); }, false);
  return provider;
}

TAGDataProvider::TAGDataProvider()
    : pending_(TAGDispatchUtil::databaseFullPath(kPendingName).value_or(""), kMaxPendingHits,
               kMaxPendingHits * kMaxPendingRowBytes) {}

TAGDataProvider::~TAGDataProvider() = default;

std::shared_ptr<SQLDatabase> TAGDataProvider::contextWithPath(
    const std::optional<std::string>& path) {
  if (!path) return nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = SQLDatabase::databaseWithPath(*path);
    db->setLogsErrors(false);
    if (db->open()) {
      // Every hit is a commit of its own: a write-ahead log without a sync per commit keeps that
      // cheap, and a crash loses at most the last hits, never the file.
      if (auto mode = db->executeQuery("PRAGMA journal_mode = WAL")) {
        mode->next();
        mode->close();
      }
      db->executeUpdate("PRAGMA synchronous = NORMAL");
      // A file another connection holds (another process, often for seconds) is waited for in
      // SQLite's busy handler, which sleeps longer and longer between tries (up to 100 ms),
      // instead of in the connection's own retries a few microseconds apart: those would keep
      // TAGThread's core busy for as long as the file is held.
      sqlite3_busy_timeout(db->sqliteHandle(), kBusyWaitMilliseconds);
      if (applySchema(*db)) return db;
    }
    db->close();
    if (attempt == 0) removeStoreFiles(*path);
  }
  return nullptr;
}

const std::shared_ptr<SQLDatabase>& TAGDataProvider::context() const {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::context");
  return _context;
}

void TAGDataProvider::openStore() {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::openStore");
  // Before the store opens, which may wait for another process: a quit meanwhile keeps these
  // hits together with this run's.
  guarded([&] { pending_.takeBack(); });
  guarded([&] { _context = contextWithPath(TAGDispatchUtil::databaseFullPath(kStoreName)); });
  setHasHits(true);
  guarded([&] { storePendingHits(); });
}

void TAGDataProvider::setHasHits(bool value) {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::setHasHits");
  bool old = _hasHits.exchange(value);
  if (old != value && hasHitsObserver_) hasHitsObserver_();
}

void TAGDataProvider::setHasHitsObserver(std::function<void()> observer) {
  auto self = shared_from_this();
  TAGDispatchUtil::background([self, observer] { self->hasHitsObserver_ = observer; }, true);
}

void TAGDataProvider::addHitWithURLString(const std::string& url) {
  if (url.size() > kMaxURLBytes) {
    TAGLog::warning("Refused hit whose URL is longer than " + std::to_string(kMaxURLBytes) +
                    " bytes: " + TAGLog::excerpt(url));
    return;
  }
  if (pending_.add(pendingRow(url, nowSeconds())) > 0) {
    TAGLog::warning("Dropped the oldest pixel hit waiting for the store: " +
                    std::to_string(kMaxPendingHits) + " wait already");
  }
  auto self = shared_from_this();
  TAGDispatchUtil::background([self] { guarded([&] { self->storePendingHits(); }); }, false);
}

void TAGDataProvider::storePendingHits() {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::storePendingHits");
  // Without a store the hits stay held, for the file at the end of the run.
  if (!_context) return;
  while (auto row = pending_.next()) {
    // A row that does not read (a damaged file) is let go like one stored.
    if (auto hit = readPendingRow(row->text)) {
      // A write the store refuses (a full disk, a file gone bad) leaves the hit held, for the
      // next round or the file kept at the end of the run: letting it go would lose it unsaid.
      if (!_context->executeUpdate("INSERT INTO TAGHit (dispatchURL, timestamp) VALUES (?, ?)",
                                   hit->first, hit->second)) {
        break;
      }
      hasChanges_ = true;
    }
    pending_.written(row->id);
  }
  pending_.settle();
  save();
}

void TAGDataProvider::fetchHitsWithLimit(std::uint32_t limit,
                                         std::function<void(const HitList&)> completion) {
  auto self = shared_from_this();
  TAGDispatchUtil::background(
      [self, limit, completion] {
        guarded([&] {
          HitList hits;
          if (self->_context) {
            // Hits that never failed go first: a batch's worth of failing ones would otherwise
            // take every batch until they expire, and hold back every hit behind them.
            auto rows = self->_context->executeQuery(
                "SELECT id, dispatchURL, timestamp, dispatchTime, retryCount FROM TAGHit "
                "ORDER BY dispatchTime IS NOT NULL, timestamp ASC, id ASC LIMIT ?",
                limit == 0 ? -1LL : static_cast<long long>(limit));
            while (rows && rows->next()) {
              TAGHit hit;
              hit.objectId = rows->longLongIntForColumnIndex(0);
              hit.dispatchURL = rows->stringForColumnIndex(1).value_or("");
              hit.timestamp = platform::dateFromSeconds(rows->doubleForColumnIndex(2));
              if (!rows->columnIsNull("dispatchTime")) {
                hit.dispatchTime = platform::dateFromSeconds(rows->doubleForColumnIndex(3));
              }
              if (!rows->columnIsNull("retryCount")) {
                hit.retryCount = static_cast<std::int16_t>(rows->intForColumnIndex(4));
              }
              hits.push_back(std::move(hit));
            }
          }
          self->setHasHits(!hits.empty());
          if (completion) completion(hits);
        });
      },
      false);
}

void TAGDataProvider::deleteHits(const HitList& hits) {
  auto self = shared_from_this();
  TAGDispatchUtil::background(
      [self, hits] {
        guarded([&] {
          if (!self->_context) return;
          for (const auto& hit : hits) {
            if (self->_context->executeUpdate("DELETE FROM TAGHit WHERE id = ?",
                                              static_cast<long long>(hit.objectId))) {
              self->hasChanges_ = true;
            }
          }
          self->save();
        });
      },
      false);
}

void TAGDataProvider::updateFailedHits(const HitList& hits) {
  auto self = shared_from_this();
  TAGDispatchUtil::background(
      [self, hits] {
        guarded([&] {
          if (!self->_context) return;
          double now = nowSeconds();
          for (const auto& hit : hits) {
            if (self->_context->executeUpdate(
                    "UPDATE TAGHit SET dispatchTime = ? WHERE id = ? AND dispatchTime IS NULL", now,
                    static_cast<long long>(hit.objectId))) {
              self->hasChanges_ = true;
            }
          }
          self->save();
        });
      },
      false);
}

void TAGDataProvider::onExit() {
  auto self = shared_from_this();
  if (TAGDispatchUtil::isOnThread()) {
    guarded([&] { save(); });
  } else {
    // Shared with the posted save, which may outlive this wait.
    auto saved = std::make_shared<platform::dispatch::Semaphore>();
    TAGDispatchUtil::background(
        [self, saved] {
          guarded([&] { self->save(); });
          saved->signal();
        },
        false);
    saved->wait(platform::seconds(kExitWait));
  }
  // What TAGThread has not stored by now (it waits for another process, or the store never
  // opened) goes to the file the next launch stores first.
  if (!pending_.keep()) TAGLog::error("Could not keep the pixel hits not yet stored");
}

void TAGDataProvider::save() {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::save");
  if (!_context || !hasChanges_) return;
  deleteExcessHits(nullptr);
  hasChanges_ = false;
  setHasHits(hitCount(nullptr) > 0);
}

bool TAGDataProvider::deleteWhere(const std::string& condition, double argument) {
  return _context->executeUpdate("DELETE FROM TAGHit WHERE " + condition, argument);
}

bool TAGDataProvider::deleteExcessHits(platform::Error* error) {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::deleteExcessHits");
  if (!_context) return false;
  bool ok = true;
  double maxAge = _maxHitAge.load();
  if (maxAge != 0) ok = deleteWhere("timestamp <= ?", nowSeconds() - maxAge) && ok;
  std::uint32_t maxCount = _maxHitCount.load();
  if (maxCount != 0) {
    std::int64_t count = hitCount(error);
    if (count > static_cast<std::int64_t>(maxCount)) {
      ok = _context->executeUpdate(
               "DELETE FROM TAGHit WHERE id IN (SELECT id FROM TAGHit ORDER BY timestamp ASC, "
               "id ASC LIMIT ?)",
               static_cast<long long>(count - maxCount)) &&
           ok;
    }
  }
  if (!ok && error) *error = _context->lastError();
  return ok;
}

std::int64_t TAGDataProvider::hitCount(platform::Error* error) {
  TAGDispatchUtil::assertOnThread("TAGDataProvider::hitCount");
  if (!_context) return 0;
  auto rows = _context->executeQuery("SELECT COUNT(*) FROM TAGHit");
  if (!rows || !rows->next()) {
    if (error) *error = _context->lastError();
    return 0;
  }
  return rows->longLongIntForColumnIndex(0);
}
