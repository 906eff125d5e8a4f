#pragma once
// StudyBatch: the study-log rows of one learner that one upload carries, marked in the store
// before the upload goes out, and what becomes of them when its outcome is known.
//
// Marking writes, in each row's `sync` column, the lecture's minutes on the server as a course
// tree fetched just before sending shows them, and in `sentTime` when the batch goes out (moved
// to when its connection ended, when the upload ends in doubt). Steps
// heard afterwards go to new rows, never into a marked one. Whatever the process does next (an
// answer, none, an end by kill), the store then knows which seconds may be on the server and
// what the server showed before:
// - accepted: `settle` takes the credited seconds off the rows and raises the stored tree;
// - refused: `release` unmarks them, crediting nothing. Only a refusal releases: an answer
//   that proves the server did not credit the batch, a 4xx or the course API's own refusal in
//   a readable body (UploadOutcome);
// - in doubt: every other end (a 5xx, an answer that does not read, a time-out, a cut
//   connection). The rows stay marked, and `resolve` decides lecture by lecture from a course tree
//   fetched later: a lecture whose server minutes rose by the batch's minutes, or reached the
//   lecture's total, was credited and is settled; any other lecture the tree holds is released,
//   to go again with the next batch, but only by a tree fetched late enough (UploadGrace). A
//   lecture whose fate cannot be told yet (too soon, or absent from the tree) stays marked, and
//   holds only its own rows: `mark` leaves its later seconds out of the next batch.
// Each of these is one transaction: all of it is written or none.
//
// A sync may send what is pending in several uploads (a server takes a request line of a
// bounded length only): each is a batch of its own, of whole lectures, marked just before it
// goes and settled, released or left in doubt by its own answer.
//
// Settling keeps, per row, its seconds less sixty times the minutes it sent. When the minutes
// rule rounded up (21 to 59 seconds count one minute), that is a debt: the row stays with fewer
// than no seconds, and the lecture's later steps pay it back before they count again. So for
// every lecture, sixty times the minutes credited from this device plus the seconds kept equals
// the seconds heard, and the rounding never exceeds 39 seconds per lecture in all.
//
// Main thread only (checked in debug builds), like the store.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/Course.h"
#include "platform/foundation/Value.h"
#include "studytime/UploadGrace.h"

class ModelDao;
class SQLTransaction;
class StudyLogDao;

class StudyBatch {
 public:
  // Marks the unmarked rows of `userId` that hold seconds, lecture by lecture, leaving out the
  // lectures that have a marked row (a batch in doubt), as one batch with the minutes of `tree`
  // and the time `sentAt`, and answers that batch (empty: nothing to send). Absent, with nothing
  // marked, when the store cannot be written (the device is full).
  // A lecture of a batch: its year and lecture id.
  using Lecture = std::pair<std::int64_t, std::int64_t>;

  // Only the lectures `takes` accepts, when given.
  static std::optional<StudyBatch> mark(const platform::Value& userId,
                                        const model::List<Course>& tree,
                                        const UploadGrace::Instant& sentAt,
                                        const std::function<bool(const Lecture&)>& takes = {});
  // Every marked row of `userId` (batches in doubt, or the one in flight).
  static StudyBatch marked(const platform::Value& userId);
  // The learners with marked rows on this device.
  static std::vector<platform::Value> learnersWithMarkedRows();

  const platform::Value& userId() const { return userId_; }
  bool empty() const { return entries_.empty(); }
  std::int64_t totalMinutes() const;
  // The seconds on the device of the batch's lectures that `tree` holds (all of them when null):
  // the batch's own and those heard since, which `mark` holds back until the batch's fate is
  // known, so they wait with it; what goes, as one row per lecture, once the batch is released.
  // A lecture's debt counts nothing, as in the unsent total.
  std::int64_t secondsWaiting(const model::List<Course>* tree) const;
  // The seconds on the device of `lectures` of `userId`, each lecture's debt counting nothing,
  // as the unsent total counts them.
  static std::int64_t secondsOnDevice(const platform::Value& userId,
                                      const std::vector<Lecture>& lectures);
  // The lectures of the batch, in the order of their first row.
  std::vector<Lecture> lectures() const;
  // The part of the batch that carries the lectures of `lectures`.
  StudyBatch only(const std::set<Lecture>& lectures) const;
  // The rows by year text, each {"cwid", "createdTime", "lastUpdateTime", "listenedPos", "id"},
  // as the upload document takes them.
  std::map<std::string, std::vector<platform::Dictionary>> uploadRows() const;

  // The server accepted the batch. False, with nothing changed on the device or in memory,
  // when the store cannot be written; it can be tried again later.
  bool settle() const;
  // The server refused the batch: every row is unmarked, nothing credited.
  bool release() const;
  // The upload's connection ended at `at` without an answer that tells (UploadOutcome
  // kInDoubt): the rows keep that instant as the start of their grace. False, with the send
  // time kept, when the store cannot be written.
  bool endedInDoubt(const UploadGrace::Instant& at) const;
  // The outcome was never heard: each lecture is judged against `serverTree`, the learner's
  // course tree as the server answered a fetch that started at `fetched`.
  bool resolve(const model::List<Course>& serverTree, const UploadGrace::Instant& fetched) const;

  // The seconds of lecture `cwId` of `year` in this batch that a lecture figure of
  // `serverMinutes` already counts (sixty for each minute its rows sent, once the server shows
  // them).
  std::int64_t secondsCountedBy(std::int64_t year, std::int64_t cwId,
                                std::int64_t serverMinutes) const;

 private:
  struct Entry {
    platform::Dictionary row;
    std::int64_t year = 0;
    std::int64_t cwId = 0;
    std::int64_t seconds = 0;
    std::int64_t minutes = 0;
    std::int64_t serverMinutesBefore = 0;
    // When the batch went out, or its connection ended once that was heard (UploadGrace::stamp;
    // absent on a row an older release marked).
    std::optional<std::int64_t> sentTime;
    // What the server shows for the lecture once it credited the batch.
    std::int64_t creditedFigure() const { return serverMinutesBefore + minutes; }
  };
  enum class Verdict { kCredited, kNotCredited, kUnknown };

  explicit StudyBatch(platform::Value userId) : userId_(std::move(userId)) {}
  // The marked rows of `userId`; only those of `ids` when given.
  static StudyBatch read(const platform::Value& userId, const std::set<std::string>* ids);
  Verdict verdict(const Entry& entry, const model::List<Course>& serverTree,
                  const UploadGrace::Instant& fetched) const;
  // Writes each entry's verdict in one transaction; then credits the in-memory tree.
  bool apply(const std::vector<Verdict>& verdicts) const;
  bool applyStored(StudyLogDao& studyLog, ModelDao& tree, const SQLTransaction& open,
                   const std::vector<Verdict>& verdicts) const;

  platform::Value userId_;
  std::vector<Entry> entries_;
};
