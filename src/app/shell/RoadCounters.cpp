/*
 * Keeps the run's figures up to date. The constructor registers an observer that adds the size of
 * each finished lecture folder as the download queue reports it. Each `sample` call reads four
 * sources: study time from the backlog and the course-server counter, kept and owed seconds from
 * the study log through a read-only connection opened on first need, and the request count of the
 * current media server. Start values are taken on the first sample, so later samples report
 * differences. A figure keeps its last value whenever its source is missing.
 */
#include "shell/RoadCounters.h"

#include <sqlite3.h>

#include <filesystem>

#include "dao/BaseDao.h"
#include "download/DownloadManager.h"
#include "download/DownloadNotifications.h"
#include "localserver/LocalHttpServer.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Thread.h"
#include "screens/common/ApplicationServices.h"
#include "sqlite/SQLDatabase.h"
#include "sqlite/SQLResultSet.h"

namespace {

// Sums the sizes of regular files under the folder. An error from the iterator or the file check
// ends the walk and returns what was counted so far, so a missing folder gives 0.
std::uint64_t folderSize(const std::filesystem::path& folder) {
  std::error_code ec;
  std::uint64_t total = 0;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

}  // namespace

RoadCounters::RoadCounters() {
  // Each finish notice reaches lectureFinished through a callback that captures this; the token is
  // held in finishToken_.
  finishToken_ = platform::NotificationCenter::defaultCenter().addObserver(
      kCellFinish, [this](const platform::Notification& n) { lectureFinished(n); });
}

RoadCounters::~RoadCounters() = default;

// Ignores notices without services, a download manager, or a text value under kCwIdKey. Otherwise
// it adds the size of downloadToPath()/that text as it is at this moment. Nothing removes
// duplicates, so a lecture reported twice is counted twice.
void RoadCounters::lectureFinished(const platform::Notification& notification) {
  auto services = ApplicationServices::shared();
  if (!services || !services->downloadManager()) return;
  auto key = notification.userInfo.find(kCwIdKey);
  if (key == notification.userInfo.end() || !key->second.asText()) return;
  // The queue moves the finished lecture into place before it tells the screens.
  bytesDownloaded_ += folderSize(
      std::filesystem::path(services->downloadManager()->downloadToPath()) / *key->second.asText());
}

void RoadCounters::sample() {
  platform::assertMainThread("RoadCounters::sample");
  sampleStudyTime();
  sampleStudyLog();
  sampleMediaServer();
}

// The first call stores the written seconds and the accepted minutes as baselines, and later calls
// report growth since then. Example: 120 written at the start and 300 now gives credited_ 180.
// Without netWork, the minutes baseline waits for the first sample that has one.
void RoadCounters::sampleStudyTime() {
  auto services = ApplicationServices::shared();
  if (!services) return;
  const std::int64_t written = services->studyTimeBacklog()->secondsWritten();
  if (!writtenAtStart_) writtenAtStart_ = written;
  credited_ = written - *writtenAtStart_;
  if (!services->netWork()) return;
  const std::int64_t accepted = services->netWork()->minutesAccepted();
  if (!acceptedAtStart_) acceptedAtStart_ = accepted;
  sent_ = accepted - *acceptedAtStart_;
}

// Opens the database read-only once and keeps it in db_. While the file is absent or will not
// open, kept_ and owed_ keep their values and the next sample tries again.
void RoadCounters::sampleStudyLog() {
  if (!db_) {
    const std::string path =
        platform::Paths::join(platform::Paths::documents(), BaseDao::kDatabaseName);
    if (!std::filesystem::exists(path)) return;  // nothing stored yet
    auto db = SQLDatabase::databaseWithPath(path);
    if (!db->openWithFlags(SQLITE_OPEN_READONLY)) return;
    db_ = db;
  }
  // A lecture's debt (what the minutes rule rounded up) counts as nothing kept, never less, and
  // is owed.
  auto rs = db_->executeQuery(
      "select sum(max(s,0)),sum(max(-s,0)) from (select sum(listenedPos) as s from studylog "
      "group by userid,year,reclassid,cwid)");
  if (!rs) return;  // the table is made with the first data-access object
  // The listenedPos values are summed per lecture group. A positive sum adds to kept and a
  // negative one adds its size to owed. Example: groups summing to 90, -30 and 40 give kept 130
  // and owed 30.
  if (rs->next()) {
    kept_ = rs->longLongIntForColumnIndex(0);
    owed_ = rs->longLongIntForColumnIndex(1);
  }
  rs->close();
}

// Servers are matched by identity through weak pointers. A server not seen before is appended with
// its current count, so a replaced server gets its own entry next to the old one.
void RoadCounters::sampleMediaServer() {
  auto services = ApplicationServices::shared();
  auto server = services ? services->httpServer() : nullptr;
  if (!server) return;
  for (auto& [seen, count] : mediaServers_) {
    if (seen.lock() == server) {
      count = server->requestsServed();
      return;
    }
  }
  mediaServers_.emplace_back(server, server->requestsServed());
}

// Includes the last count read from every server seen, even ones no longer alive.
std::uint64_t RoadCounters::mediaRequestsServed() const {
  std::uint64_t total = 0;
  for (const auto& [server, count] : mediaServers_) total += count;
  return total;
}
