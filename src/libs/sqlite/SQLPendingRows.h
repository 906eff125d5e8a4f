#pragma once
// SQLPendingRows: rows handed over to a store's own thread and not yet written into its SQLite
// file. They are held here until that thread has written them and, when the process is to end
// first (another process holds the store's file, and the thread waits inside a statement), kept
// in a file beside the store that the next launch reads: a quit loses no row it was handed, and
// waits for no lock.
//
// The store's thread takes the rows oldest first (`next`), says which it wrote (`written`), and
// after a round `settle`s the file. `keep` writes the rows not yet written to the file, from any
// thread, at the end of the run; it never waits for the store. The file an earlier run kept is
// read once, its rows ahead of this run's: by `takeBack` (the store's thread, before it writes
// anything) or by `keep`, whichever comes first, so a keep never writes over rows not yet read.
// One object per file at a time. An empty path holds the rows in memory only: `keep` answers
// false.
//
// Delivery is at least once: a row the store wrote while (or after) a file that lists it was
// written comes back at the next launch if the process ends before `settle` rewrites the file.
//
// Bounds: at most `capacity` rows of at most `maxBytes` bytes in all. A row past either bound
// pushes out the oldest row that gives way (a guest's: the owner's own rows never make room for
// them), else the oldest row. A file is read up to the same bounds, so keeping and reading are
// one bounded write and one bounded read.
//
// Any thread may call; every call takes the object's lock, file work included, so `keep` waits
// at most for one bounded write of the store's thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"

class SQLPendingRows {
 public:
  struct Row {
    std::uint64_t id = 0;
    std::string text;
    bool givesWay = false;
  };

  SQLPendingRows(std::string filePath, std::size_t capacity, std::size_t maxBytes);
  SQLPendingRows(const SQLPendingRows&) = delete;
  SQLPendingRows& operator=(const SQLPendingRows&) = delete;

  // Holds `text` until it is written; answers how many rows it pushed out (1 for itself, and no
  // other, when it alone passes `maxBytes`).
  std::size_t add(std::string text, bool givesWay = false) EXCLUDES(mutex_);
  // The oldest row not yet written.
  std::optional<Row> next() const EXCLUDES(mutex_);
  // The row is in the store now (or never will be): it is no longer held.
  void written(std::uint64_t id) EXCLUDES(mutex_);
  // Brings the file in line with the rows still held, when rows it lists were written since it
  // was: rewritten, or removed once none is left.
  void settle() EXCLUDES(mutex_);
  // Reads the file an earlier run kept (once; later calls do nothing); answers how many rows it
  // held.
  std::size_t takeBack() EXCLUDES(mutex_);
  // Writes the rows not yet written to the file (removes it when there are none); false when the
  // file could not be written.
  bool keep() EXCLUDES(mutex_);
  // Drops every row, and the file with them (the earlier run's rows included).
  void clear() EXCLUDES(mutex_);

 private:
  std::size_t enforceBoundsLocked() REQUIRES(mutex_);
  std::size_t takeBackLocked() REQUIRES(mutex_);
  bool writeFileLocked() REQUIRES(mutex_);
  void removeFileLocked() REQUIRES(mutex_);

  // Set at creation, read-only after.
  const std::string filePath_;
  const std::size_t capacity_;
  const std::size_t maxBytes_;

  mutable platform::Mutex mutex_;
  std::deque<Row> rows_ GUARDED_BY(mutex_);
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
  bool takenBack_ GUARDED_BY(mutex_) = false;
  // The file lists rows, and some of them have been written (or pushed out) since.
  bool fileHolds_ GUARDED_BY(mutex_) = false;
  bool fileStale_ GUARDED_BY(mutex_) = false;
};
