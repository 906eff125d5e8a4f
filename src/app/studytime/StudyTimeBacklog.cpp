/*
 * Holds, in memory, study steps and listen histories that the store refused, and retries writing
 * all of them whenever a new one arrives. Steps of the same lecture merge into one waiting row
 * whose seconds add up, and a new history replaces any waiting history of the same lecture.
 * `flush` drops whatever was written and counts the written seconds. It also wakes the waiting
 * settlement when anything was written, and tells the learner only once per run of failures that
 * the device has no room.
 */
#include "studytime/StudyTimeBacklog.h"

#include <algorithm>
#include <string>

#include "alerts/NoticeHUDView.h"
#include "platform/foundation/Thread.h"
#include "studytime/WaitingSettlement.h"

namespace {

// A missing key answers one shared static null value, so a lookup never fails and two dictionaries
// can still be compared key by key.
const platform::Value& member(const platform::Dictionary& row, const char* key) {
  static const platform::Value null;
  const platform::Value* value = platform::find(row, key);
  return value ? *value : null;
}

}  // namespace

bool StudyTimeBacklog::addStep(StudyLogDao& studyLog, ModelDao& histories,
                               const platform::Dictionary& step, std::int64_t seconds) {
  platform::assertMainThread("StudyTimeBacklog::addStep");
  // The step is queued before the flush, so it is retried together with anything left over from
  // earlier failures.
  keep(step, seconds);
  return flush(studyLog, histories);
}

bool StudyTimeBacklog::saveHistory(StudyLogDao& studyLog, ModelDao& histories,
                                   const ListenHistory& history) {
  platform::assertMainThread("StudyTimeBacklog::saveHistory");
  // Only the newest history of each lecture waits.
  std::erase_if(histories_,
                [&](const ListenHistory& waiting) { return sameLecture(waiting, history); });
  histories_.push_back(history);
  return flush(studyLog, histories);
}

std::int64_t StudyTimeBacklog::waitingSeconds(const platform::Dictionary& step) const {
  platform::assertMainThread("StudyTimeBacklog::waitingSeconds");
  for (const auto& row : rows_)
    if (sameLecture(row.step, step)) return row.seconds;
  return 0;
}

bool StudyTimeBacklog::sameLecture(const platform::Dictionary& a, const platform::Dictionary& b) {
  // Four keys identify a lecture here; the history form below also compares `areCode`.
  for (const char* key : {"userid", "year", "reclassid", "cwid"})
    if (!(member(a, key) == member(b, key))) return false;
  return true;
}

bool StudyTimeBacklog::sameLecture(const ListenHistory& a, const ListenHistory& b) {
  return a.userId() == b.userId() && a.cwid() == b.cwid() && a.areCode() == b.areCode() &&
         a.year() == b.year() && a.reclassId() == b.reclassId();
}

void StudyTimeBacklog::keep(const platform::Dictionary& step, std::int64_t seconds) {
  for (auto& row : rows_) {
    if (!sameLecture(row.step, step)) continue;
    // The row keeps when its time was first credited and takes the latest step's time.
    row.step["lastUpdateTime"] = member(step, "lastUpdateTime");
    // Two steps of 30 and 45 seconds for one lecture wait as a single row of 75.
    row.seconds += seconds;
    return;
  }
  rows_.push_back(WaitingRow{step, seconds});
}

bool StudyTimeBacklog::writeRow(StudyLogDao& studyLog, const WaitingRow& row) {
  platform::Dictionary record = row.step;
  // A row that already exists gets the waiting seconds as `logTime` through an update; a new row
  // instead stores them as text in `listenedPos`.
  if (studyLog.exists(member(record, "userid"), member(record, "year"), member(record, "reclassid"),
                      member(record, "cwid"))) {
    record["logTime"] = platform::Value(row.seconds);
    return studyLog.update(record);
  }
  record["listenedPos"] = platform::Value(std::to_string(row.seconds));
  return studyLog.insert(record);
}

bool StudyTimeBacklog::flush(StudyLogDao& studyLog, ModelDao& histories) {
  bool wrote = false;
  // A row is removed only once it is written, so failed rows stay for the next flush; `written_`
  // adds up the seconds of those that went.
  std::erase_if(rows_, [&](const WaitingRow& row) {
    if (!writeRow(studyLog, row)) return false;
    written_ += row.seconds;
    wrote = true;
    return true;
  });
  std::erase_if(histories_, [&](const ListenHistory& history) {
    if (!histories.insertListenHistory(history)) return false;
    wrote = true;
    return true;
  });
  // The device has room again: an accepted upload's settlement need not wait for the next sync.
  if (wrote) WaitingSettlement::shared().write();
  // Emptying the backlog rearms the notice for the next failure.
  if (isEmpty()) {
    told_ = false;
    return true;
  }
  // While anything still waits, the notice shows only once until the backlog empties, and the
  // result is false.
  if (!told_) {
    told_ = true;
    tellNoRoom();
  }
  return false;
}

void StudyTimeBacklog::tellNoRoom() {
  NoticeHUDView::hudWithBody(std::string(kNoRoomNotice), NoticeHUDView::kTypeExclamation, 2.0,
                             true);
}
