#pragma once
// AnalyticsDataStore: the analytics hits waiting to be sent, and the client id, in two SQLite
// files of the Library folder, open side by side for the whole run:
// - "analytics-v3.sql", the current store (table AnalyticsHit), where every new hit goes;
// - "analytics-v2.sql", the old store (tables AnalyticsProperty and AnalyticsHit): it keeps the
//   client id (the property "ClientId") and any hits an older version left. While it holds hits,
//   they are fetched and sent first; hits older than 30 days are dropped from it at start.
//
// Hits go in as {"timestamp": date (now when missing), "parameters": dictionary, "guest": true
// for a guest tracker's hit} and come back oldest first as {"timestamp", "parameters",
// "objectID"}; the object id (text) deletes them. A hit whose parameters would be stored as more
// than `kMaxHitBytes` is refused, with a warning, before it is held or stored. A stored row whose
// parameters no longer decode is deleted with an error line when it is met, so one bad row cannot
// stop every fetch. Ids are never reused. `save` enforces the cap of `maxHitCount` hits (2000; 0:
// none) by deleting the oldest guest hits first (the tag manager's containers: however many hits
// they queue, they never push out the application's own), then the oldest.
//
// Hits handed over (`handOver`, from any thread, by the dispatcher) are held in memory until the
// analytics thread has stored them (SQLPendingRows: at most 2000, guest hits pushed out first).
// At the terminate and resign notifications, and at any other orderly end of the process, the
// store waits at most `kExitWait` for the analytics thread to store and save what was handed over
// before, and then keeps whatever is still held in the file "analytics-v3.sql-pending" beside the
// store, which the next launch stores first: another process holding the store when the
// application quits costs no hit and no more than that wait. Delivery is at least once.
//
// A store file that cannot be opened (not a database, or not our tables) is deleted, with a
// warning, and made afresh once; when that fails too, set-up fails and every operation gives
// nothing (false, -1, absent) without an error.
//
// The wait at the notifications is on the shared clock; at `main`'s return or `exit` (an
// `atexit` handler registered with the first store) it is real time, the clock being no longer
// of use then.
//
// Threads: all SQLite work runs on the analytics thread ("AnalyticsThread"). Calls from other
// threads are carried over to it and wait for the result; set-up is queued there when the store
// is made, and runs before any other work of the store. An exception inside an operation becomes
// an error of "NSSQLiteErrorDomain", code -1. Errors go to the caller's `error`, or are logged as
// "Datastore error: ..." when the caller gave none.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Guarded.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Value.h"
#include "sqlite/SQLPendingRows.h"

class SQLDatabase;

class AnalyticsDataStore : public std::enable_shared_from_this<AnalyticsDataStore> {
 public:
  using ErrorOut = std::optional<platform::Error>*;

  static constexpr const char* kCurrentStoreName = "analytics-v3.sql";
  static constexpr const char* kOldStoreName = "analytics-v2.sql";
  static constexpr double kStaleHitAge = 2592000.0;  // 30 days
  static constexpr const char* kPendingName = "analytics-v3.sql-pending";
  // How long the end of the run waits for the analytics thread before it keeps what was not
  // stored in the file.
  static constexpr double kExitWait = 0.5;
  // The most hits held on their way into the store, and the most bytes of them.
  static constexpr std::size_t kMaxPendingHits = 2000;
  static constexpr std::size_t kMaxPendingBytes = std::size_t{16} << 20;
  // The most a hit's parameters may weigh as stored (their JSON text). The wire takes at most
  // 8 KiB of a hit's query text (AnalyticsBatchingDispatcher::maxHitSize), and JSON writes no
  // character in more than twice the bytes the query does, so a hit that could leave is not
  // refused; the 2,000 hits the store keeps weigh 32 MiB at most, the held ones 16 MiB.
  static constexpr std::size_t kMaxHitBytes = 16 * 1024;

  // A hit handed over for storing: its parameters are final (`built`), or a tracker model's to be
  // built on the analytics thread, where the client id is sure to be known.
  struct HandedOver {
    std::uint64_t id = 0;
    platform::Date timestamp;
    platform::Dictionary parameters;
    bool built = true;
    bool guest = false;
  };

  // A new store; its set-up is queued on the analytics thread.
  static std::shared_ptr<AnalyticsDataStore> dataStore();
  // The Library folder with `name` appended.
  static std::optional<std::string> databaseFullPath(const std::string& name);
  static std::optional<std::string> databaseFullURL(const std::string& name);
  static std::shared_ptr<platform::Thread> thread();
  // The parameters of a stored row: a JSON object whose texts and nulls are kept (other members
  // are left out); the old store's keys get their "&" back. Absent when the text is no JSON
  // object, or nests deeper than JSON from outside may.
  static std::optional<platform::Dictionary> decodeStoredParameters(std::string_view text,
                                                                    bool oldStore);

  // Adds `hit` to the current store file through a connection of its own, on the calling
  // thread: for the uncaught-exception report, which may not wait for the analytics thread (it
  // may be stuck in a store operation). While another connection holds the write lock, `pause`
  // runs between attempts (it waits a while without spinning, and answers false once no time is
  // left). True once the hit is stored.
  static bool addHitOnConnectionOfItsOwn(const platform::Dictionary& hit,
                                         const std::function<bool()>& pause);

  ~AnalyticsDataStore();
  AnalyticsDataStore(const AnalyticsDataStore&) = delete;
  AnalyticsDataStore& operator=(const AnalyticsDataStore&) = delete;

  // Any thread: whether the store takes a hit of these parameters, their JSON text at most
  // `kMaxHitBytes`; a refusal is logged (a warning). Parameters whose keys and texts alone weigh
  // more are refused before anything of them is copied.
  static bool mayStore(const platform::Dictionary& parameters);

  // What became of a hit given to `addHit`.
  enum class HitWrite {
    Stored,
    Refused,  // its parameters are refused (`mayStore`): it never will be stored
    Failed,   // the store would not write it now (a full disk, a file gone bad)
  };
  // Stores `hit`, unless its parameters are refused (`mayStore`).
  HitWrite addHit(const platform::Dictionary& hit);

  // Any thread: holds `hit` until it is stored (its parameters' texts and nulls; other values are
  // not stored anyway), unless its parameters are refused (`mayStore`).
  void handOver(const HandedOver& hit);
  // Analytics thread: the oldest hit handed over and not yet stored; none while the store is not
  // set up (the hits then wait, for the file at the end of the run).
  std::optional<HandedOver> nextHandedOver();
  // Analytics thread: the hit is stored, or dropped.
  void handedOverStored(std::uint64_t id);
  // Analytics thread, after a round of storing: the file of held hits follows.
  void settleHandedOver();
  // Waits for the analytics thread to store and save what was handed over (at most `kExitWait` of
  // clock time), then keeps what it has not stored in the file the next launch reads.
  void onExit();
  // Up to `limit` hits (0: all), oldest first; absent on failure.
  std::optional<std::vector<platform::Dictionary>> fetchHitsWithLimit(unsigned limit,
                                                                      ErrorOut error = nullptr);
  // Deletes what it finds; false (with the lookup error) when some id named no hit.
  bool deleteHitsWithIds(const std::vector<std::string>& ids, ErrorOut error = nullptr);
  bool deleteAllHits(ErrorOut error = nullptr);
  // Hits in both stores; -1 on failure.
  std::int64_t hitCount(ErrorOut error = nullptr);
  bool save(ErrorOut error = nullptr);

  // The client id once set-up has run (absent when it failed).
  std::optional<std::string> clientId();
  void setClientId(const std::string& clientId);

  // Whether set-up succeeded (false until it has run).
  bool setUpCoreData() const { return setUp_.load(); }
  unsigned maxHitCount() const { return _maxHitCount.load(); }
  void setMaxHitCount(unsigned count) { _maxHitCount.store(count); }
  // Whether fetches and single deletions go to the old store (it still holds hits).
  bool currentContextIsOld() const { return currentIsOld_.load(); }

  struct Context;

 private:
  AnalyticsDataStore();

  // Runs `block` on the analytics thread (after set-up) and hands its error on; gives `failed`
  // when set-up failed or the block threw.
  template <class R>
  R performBlockAndWait(const std::function<R(std::optional<platform::Error>&)>& block, R failed,
                        ErrorOut error);
  void requireThread() const;
  // Registers the save at exit (once per process) and lists `store` for it.
  static void rememberForExit(const std::shared_ptr<AnalyticsDataStore>& store);
  // The save at exit of every store still alive.
  static void saveAllAtExit();
  // Keeps the hits not yet stored, logging a failure.
  void keepHandedOver();

  // On the analytics thread.
  void setUpCoreDataOnThread();
  std::shared_ptr<Context> contextWithModel(const char* name);
  Context& currentContext();
  std::int64_t countHits(Context& context, std::optional<platform::Error>& error);
  std::optional<std::vector<platform::Dictionary>> fetchHits(Context& context, unsigned limit,
                                                             std::optional<platform::Error>& error);
  bool deleteIds(Context& context, const std::vector<std::int64_t>& rowIds,
                 std::optional<platform::Error>& error);
  bool removeStaleHits(Context& context, std::optional<platform::Error>& error);
  bool deleteExcessHits(std::optional<platform::Error>& error);
  bool saveOnThread(std::optional<platform::Error>& error);
  std::optional<std::string> fetchClientId();
  bool storeClientId(const std::string& clientId, std::optional<platform::Error>& error);

  std::atomic<unsigned> _maxHitCount{2000};
  std::atomic<bool> setUp_{false};
  std::atomic<bool> currentIsOld_{false};

  // Owned by the analytics thread.
  bool setUpAttempted_ = false;
  std::shared_ptr<Context> context_;
  std::shared_ptr<Context> oldContext_;

  platform::Guarded<std::optional<std::string>> _clientId;
  SQLPendingRows pending_;

  // Set before start, read-only after.
  std::vector<platform::ObserverToken> observers_;
};
