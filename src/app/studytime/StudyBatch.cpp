/*
 * Keeps one learner's upload batch in step with the study-log store. `mark` stamps unmarked rows
 * inside one transaction and then rereads just those rows as entries, while `marked` rereads every
 * marked row. Each entry holds its row plus the parsed year, lecture id, seconds, rounded minutes,
 * the server minutes recorded at marking and the send stamp. `settle`, `release` and `resolve`
 * each become a list of verdicts, one per entry in entry order. `apply` writes that list through
 * `applyStored` in one transaction, and only after the commit raises the shared in-memory course
 * tree.
 */
#include "studytime/StudyBatch.h"

#include <algorithm>
#include <numeric>

#include "dao/ModelDao.h"
#include "dao/StudyLogDao.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Thread.h"
#include "sqlite/SQLTransaction.h"
#include "studytime/LectureInTree.h"
#include "studytime/StudyMinutes.h"

namespace {

// Returns an empty string both when `key` is absent and when its value is not text, so callers
// cannot tell those two cases apart.
std::string textOf(const platform::Dictionary& row, const char* key) {
  const platform::Value* value = platform::find(row, key);
  return value && value->asText() ? *value->asText() : std::string();
}

// The lecture's minutes in `tree` (0 when the tree does not hold it).
std::int64_t minutesIn(const model::List<Course>& tree, std::int64_t year, std::int64_t cwId) {
  // A lecture can sit in several places of the tree, and the largest listened figure among them is
  // taken: places showing 12 and 15 give 15, and a place with no figure counts as 0.
  std::int64_t minutes = 0;
  for (const auto& place : LectureInTree::findAll(tree, year, cwId))
    minutes = std::max(minutes, place.lecture->listenedMins().value_or(0));
  return minutes;
}

// Marks what the next batch carries, of the lectures `takes` accepts; the ids of the rows marked
// go to `ids`.
bool markRows(StudyLogDao& studyLog, const platform::Value& userId, const model::List<Course>& tree,
              std::int64_t sentTime, const std::function<bool(const StudyBatch::Lecture&)>& takes,
              std::set<std::string>& ids) {
  // Unmarked rows are merged before they are listed. A failed merge or mark returns false, and the
  // caller then returns without committing.
  if (!studyLog.mergeUnmarked(userId)) return false;
  for (const auto& row : studyLog.unmarkedToSend(userId)) {
    const std::string id = textOf(row, "id");
    const std::int64_t cwId = platform::leadingInteger(textOf(row, "cwid"));
    const std::int64_t year = platform::leadingInteger(textOf(row, "year"));
    // An empty `takes` accepts every lecture.
    if (takes && !takes({year, cwId})) continue;
    // The row records the minutes the tree shows now, which `read` later takes back as
    // `serverMinutesBefore`, together with the send stamp. The stamp is computed once by the
    // caller, so every row of the batch carries the same one.
    if (!studyLog.mark(platform::Value(id), platform::Value(minutesIn(tree, year, cwId)),
                       platform::Value(sentTime))) {
      return false;
    }
    ids.insert(id);
  }
  return true;
}

}  // namespace

std::optional<StudyBatch> StudyBatch::mark(const platform::Value& userId,
                                           const model::List<Course>& tree,
                                           const UploadGrace::Instant& sentAt,
                                           const std::function<bool(const Lecture&)>& takes) {
  platform::assertMainThread("StudyBatch::mark");
  StudyLogDao studyLog;
  // Without a database nothing is marked and the caller gets no batch.
  if (!studyLog.db()) return std::nullopt;
  std::set<std::string> ids;
  {
    // The transaction lives in this block, so it has ended before `read` queries the store again.
    SQLTransaction transaction(*studyLog.db());
    if (!transaction.begun() ||
        !markRows(studyLog, userId, tree, UploadGrace::shared().stamp(sentAt), takes, ids) ||
        !transaction.commit())
      return std::nullopt;
  }
  // Rereading only `ids` keeps rows already marked by a batch in doubt out of this one. An empty
  // set yields an empty batch, meaning nothing to send.
  return read(userId, &ids);
}

StudyBatch StudyBatch::marked(const platform::Value& userId) {
  platform::assertMainThread("StudyBatch::marked");
  return read(userId, nullptr);
}

StudyBatch StudyBatch::read(const platform::Value& userId, const std::set<std::string>* ids) {
  StudyBatch batch(userId);
  for (auto& row : StudyLogDao().getMarkedByUserId(userId)) {
    // With `ids` null every marked row is taken; otherwise rows whose id is not in the set are
    // skipped.
    if (ids && !ids->count(textOf(row, "id"))) continue;
    Entry entry;
    entry.year = platform::leadingInteger(textOf(row, "year"));
    entry.cwId = platform::leadingInteger(textOf(row, "cwid"));
    entry.seconds = platform::leadingInteger(textOf(row, "listenedPos"));
    // A row of negative seconds (the player never writes one) credits nothing.
    entry.minutes = std::max(0, StudyMinutes::forSeconds(textOf(row, "listenedPos")));
    entry.serverMinutesBefore = platform::leadingInteger(textOf(row, "sync"));
    // The stamp stays absent when the row lacks the key, rather than being parsed from missing
    // text.
    if (platform::find(row, "sentTime"))
      entry.sentTime = platform::leadingInteger(textOf(row, "sentTime"));
    // The row is moved only after every field has been read from it.
    entry.row = std::move(row);
    batch.entries_.push_back(std::move(entry));
  }
  return batch;
}

std::vector<platform::Value> StudyBatch::learnersWithMarkedRows() {
  platform::assertMainThread("StudyBatch::learnersWithMarkedRows");
  return StudyLogDao().usersWithMarkedRows();
}

// Rows that carry a debt were clamped to zero minutes in `read`, so they add nothing to the total.
std::int64_t StudyBatch::totalMinutes() const {
  return std::accumulate(entries_.begin(), entries_.end(), std::int64_t{0},
                         [](std::int64_t sum, const Entry& e) { return sum + e.minutes; });
}

std::int64_t StudyBatch::secondsWaiting(const model::List<Course>* tree) const {
  std::vector<Lecture> held = lectures();
  if (tree) {
    // Lectures missing from the tree are dropped before counting. For example, a batch of lectures
    // A and B with only A in the tree counts A's device seconds alone.
    std::erase_if(held, [tree](const Lecture& lecture) {
      return LectureInTree::findAll(*tree, lecture.first, lecture.second).empty();
    });
  }
  return secondsOnDevice(userId_, held);
}

std::int64_t StudyBatch::secondsOnDevice(const platform::Value& userId,
                                         const std::vector<Lecture>& lectures) {
  StudyLogDao studyLog;
  std::int64_t seconds = 0;
  // Each lecture's row is looked up by user, lecture id and year text. A negative position, which
  // is a debt, is clamped to zero before it is added.
  for (const auto& [year, cwId] : lectures) {
    const auto all =
        studyLog.getByUserId(userId, platform::Value(cwId), platform::Value(std::to_string(year)));
    seconds += std::max<std::int64_t>(0, platform::leadingInteger(textOf(all, "listenedpos")));
  }
  return seconds;
}

std::vector<StudyBatch::Lecture> StudyBatch::lectures() const {
  std::vector<Lecture> lectures;
  for (const auto& entry : entries_) {
    const Lecture lecture{entry.year, entry.cwId};
    // Each lecture is kept once, in the order its first entry appears, which a std::set would not
    // preserve.
    if (std::find(lectures.begin(), lectures.end(), lecture) == lectures.end())
      lectures.push_back(lecture);
  }
  return lectures;
}

StudyBatch StudyBatch::only(const std::set<Lecture>& lectures) const {
  StudyBatch part(userId_);
  for (const auto& entry : entries_) {
    // Entries are copied in their original order, and the part keeps the same learner, so it
    // settles against the same store rows.
    if (lectures.count({entry.year, entry.cwId})) part.entries_.push_back(entry);
  }
  return part;
}

std::map<std::string, std::vector<platform::Dictionary>> StudyBatch::uploadRows() const {
  std::map<std::string, std::vector<platform::Dictionary>> byYear;
  for (const auto& entry : entries_) {
    // The row is copied before `sync` and `year` are removed, so the entry keeps both. The year
    // text becomes the map key instead: rows of two years land in two lists.
    platform::Dictionary row = entry.row;
    row.erase("sync");
    row.erase("year");
    byYear[textOf(entry.row, "year")].push_back(std::move(row));
  }
  return byYear;
}

bool StudyBatch::settle() const {
  platform::assertMainThread("StudyBatch::settle");
  // Every entry is credited, whatever any server tree shows.
  return apply(std::vector<Verdict>(entries_.size(), Verdict::kCredited));
}

bool StudyBatch::release() const {
  platform::assertMainThread("StudyBatch::release");
  // Every entry gets kNotCredited, which unmarks the row and takes no seconds off it.
  return apply(std::vector<Verdict>(entries_.size(), Verdict::kNotCredited));
}

bool StudyBatch::endedInDoubt(const UploadGrace::Instant& at) const {
  platform::assertMainThread("StudyBatch::endedInDoubt");
  StudyLogDao studyLog;
  if (!studyLog.db()) return false;
  const platform::Value time(UploadGrace::shared().stamp(at));
  SQLTransaction transaction(*studyLog.db());
  if (!transaction.begun()) return false;
  // A single failed restamp returns before the commit, so either every row gets the new stamp or
  // none does.
  for (const auto& entry : entries_)
    if (!studyLog.restamp(platform::Value(textOf(entry.row, "id")), time)) return false;
  return transaction.commit();
}

bool StudyBatch::resolve(const model::List<Course>& serverTree,
                         const UploadGrace::Instant& fetched) const {
  platform::assertMainThread("StudyBatch::resolve");
  std::vector<Verdict> verdicts;
  // Verdicts are built in entry order because `apply` pairs them with entries by index.
  for (const auto& entry : entries_) verdicts.push_back(verdict(entry, serverTree, fetched));
  return apply(verdicts);
}

std::int64_t StudyBatch::secondsCountedBy(std::int64_t year, std::int64_t cwId,
                                          std::int64_t serverMinutes) const {
  platform::assertMainThread("StudyBatch::secondsCountedBy");
  std::int64_t seconds = 0;
  for (const auto& entry : entries_) {
    // Only this lecture's entries whose credited figure the server has reached count, each as
    // minutes times sixty. With 10 minutes before and 2 minutes sent, a server figure of 12 counts
    // 120 seconds and 11 counts none.
    if (entry.year != year || entry.cwId != cwId) continue;
    // What settling will take off the row, a debt included.
    if (serverMinutes >= entry.creditedFigure()) seconds += entry.minutes * 60;
  }
  return seconds;
}

StudyBatch::Verdict StudyBatch::verdict(const Entry& entry, const model::List<Course>& serverTree,
                                        const UploadGrace::Instant& fetched) const {
  // A lecture absent from the tree cannot be judged, so it stays unknown.
  const auto places = LectureInTree::findAll(serverTree, entry.year, entry.cwId);
  if (places.empty()) return Verdict::kUnknown;
  for (const auto& place : places) {
    const std::int64_t now = place.lecture->listenedMins().value_or(0);
    const std::int64_t total = place.lecture->totalMins().value_or(0);
    // Any place showing the credited figure, or reaching the lecture's nonzero total, means
    // credited. With 10 minutes before and 3 sent, a place at 13 counts, and so does a place at 12
    // when the total is 12.
    if (now >= entry.creditedFigure() || (total > 0 && now >= total)) return Verdict::kCredited;
  }
  // No rise yet: the server may still be processing the upload.
  return UploadGrace::shared().lateEnough(entry.sentTime, fetched) ? Verdict::kNotCredited
                                                                   : Verdict::kUnknown;
}

bool StudyBatch::apply(const std::vector<Verdict>& verdicts) const {
  StudyLogDao studyLog;
  if (!studyLog.db()) return false;
  // The tree store shares the study log's database, so both writes fall inside the same
  // transaction.
  ModelDao tree;
  tree.setDb(studyLog.db());
  {
    SQLTransaction transaction(*studyLog.db());
    if (!applyStored(studyLog, tree, transaction, verdicts) || !transaction.commit()) return false;
  }
  // Only a committed settlement shows in the tree the screens read, so a stretch is never
  // counted twice there either; and only in the tree of the learner whose batch it is.
  auto model = GlobalModel::sharedModel();
  const auto& courses = model->courses();
  // When no courses are loaded, or the shared model belongs to another learner, only the store
  // changed, and that still counts as success.
  if (!courses || userId_.integerValue() != model->userId()) return true;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Entries with zero minutes raise nothing.
    if (verdicts[i] != Verdict::kCredited || entries_[i].minutes <= 0) continue;
    for (const auto& place : LectureInTree::findAll(*courses, entries_[i].year, entries_[i].cwId))
      place.raiseTo(entries_[i].creditedFigure());
  }
  return true;
}

// Writes into the transaction the caller opened and leaves committing to the caller.
bool StudyBatch::applyStored(StudyLogDao& studyLog, ModelDao& tree, const SQLTransaction& open,
                             const std::vector<Verdict>& verdicts) const {
  if (!open.begun()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    const platform::Value rowId(textOf(entry.row, "id"));
    switch (verdicts[i]) {
      // An unknown entry leaves its row marked and untouched.
      case Verdict::kUnknown:
        break;
      case Verdict::kNotCredited:
        if (!studyLog.release(rowId, platform::Value(std::int64_t{0}))) return false;
        break;
      case Verdict::kCredited:
        // Sixty seconds are taken off for each credited minute. A row of 130 seconds that sent 2
        // minutes keeps 10; a row of 50 seconds that sent 1 minute keeps -10, a debt.
        if (!studyLog.release(rowId, platform::Value(entry.minutes * 60))) return false;
        // The stored tree is raised only when the entry credited some minutes.
        if (entry.minutes > 0 &&
            !tree.raiseListenedMinutes(open, userId_, platform::Value(std::to_string(entry.year)),
                                       platform::Value(entry.cwId), entry.creditedFigure())) {
          return false;
        }
        break;
    }
  }
  return true;
}
