#include "sqlite/SQLPendingRows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The file: this line, then each row as "<gives way: 0 or 1> <length>\n<text>\n". Lengths make
// any text safe to keep, and a file cut short loses only its last row.
constexpr char kHeader[] = "pending rows 1\n";
// The framing of one row, at most: the flag, a blank, twenty digits and two line feeds.
constexpr std::size_t kFramingBytes = 24;

bool writeWhole(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// At most `limit` bytes of the file; none when it cannot be read.
std::optional<std::string> readAtMost(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buffer[65536];
  while (data.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - data.size()));
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// The rows of a file's text, up to the first that does not read whole.
std::deque<SQLPendingRows::Row> parseRows(const std::string& data) {
  std::deque<SQLPendingRows::Row> rows;
  if (data.compare(0, sizeof kHeader - 1, kHeader) != 0) return rows;
  std::size_t at = sizeof kHeader - 1;
  while (at + 4 <= data.size()) {
    const char flag = data[at];
    if ((flag != '0' && flag != '1') || data[at + 1] != ' ') break;
    const std::size_t lineEnd = data.find('\n', at + 2);
    // At most 19 digits: the length fits its type.
    if (lineEnd == std::string::npos || lineEnd == at + 2 || lineEnd - at - 2 > 19) break;
    std::size_t length = 0;
    bool digits = true;
    for (std::size_t i = at + 2; i < lineEnd && digits; ++i) {
      digits = data[i] >= '0' && data[i] <= '9';
      length = length * 10 + static_cast<std::size_t>(data[i] - '0');
    }
    if (!digits || length > data.size() - lineEnd - 1) break;
    const std::size_t textEnd = lineEnd + 1 + length;
    if (textEnd >= data.size() || data[textEnd] != '\n') break;
    rows.push_back({0, data.substr(lineEnd + 1, length), flag == '1'});
    at = textEnd + 1;
  }
  return rows;
}

}  // namespace

SQLPendingRows::SQLPendingRows(std::string filePath, std::size_t capacity, std::size_t maxBytes)
    : filePath_(std::move(filePath)), capacity_(capacity), maxBytes_(maxBytes) {}

std::size_t SQLPendingRows::add(std::string text, bool givesWay) {
  // Alone past the bytes, it would push out every other row and then itself.
  if (text.size() > maxBytes_) return 1;
  platform::MutexLock lock(mutex_);
  bytes_ += text.size();
  rows_.push_back({nextId_++, std::move(text), givesWay});
  return enforceBoundsLocked();
}

std::optional<SQLPendingRows::Row> SQLPendingRows::next() const {
  platform::MutexLock lock(mutex_);
  if (rows_.empty()) return std::nullopt;
  return rows_.front();
}

void SQLPendingRows::written(std::uint64_t id) {
  platform::MutexLock lock(mutex_);
  auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.id == id; });
  if (row == rows_.end()) return;
  bytes_ -= row->text.size();
  rows_.erase(row);
  if (fileHolds_) fileStale_ = true;
}

void SQLPendingRows::settle() {
  platform::MutexLock lock(mutex_);
  if (!fileHolds_ || !fileStale_) return;
  if (rows_.empty()) {
    removeFileLocked();
  } else {
    writeFileLocked();
  }
}

std::size_t SQLPendingRows::takeBack() {
  platform::MutexLock lock(mutex_);
  return takeBackLocked();
}

bool SQLPendingRows::keep() {
  platform::MutexLock lock(mutex_);
  takeBackLocked();
  if (rows_.empty()) {
    if (fileHolds_) removeFileLocked();
    return true;
  }
  return writeFileLocked();
}

void SQLPendingRows::clear() {
  platform::MutexLock lock(mutex_);
  rows_.clear();
  bytes_ = 0;
  takenBack_ = true;
  removeFileLocked();
}

std::size_t SQLPendingRows::enforceBoundsLocked() {
  std::size_t pushedOut = 0;
  while (!rows_.empty() && (rows_.size() > capacity_ || bytes_ > maxBytes_)) {
    auto victim = std::find_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.givesWay; });
    if (victim == rows_.end()) victim = rows_.begin();
    bytes_ -= victim->text.size();
    rows_.erase(victim);
    ++pushedOut;
  }
  if (pushedOut > 0 && fileHolds_) fileStale_ = true;
  return pushedOut;
}

std::size_t SQLPendingRows::takeBackLocked() {
  if (takenBack_) return 0;
  takenBack_ = true;
  if (filePath_.empty()) return 0;
  auto data = readAtMost(filePath_, sizeof kHeader + maxBytes_ + capacity_ * kFramingBytes);
  if (!data) return 0;
  std::deque<Row> earlier = parseRows(*data);
  const std::size_t count = earlier.size();
  if (earlier.empty()) {
    removeFileLocked();
    return 0;
  }
  for (auto row = earlier.rbegin(); row != earlier.rend(); ++row) {
    row->id = nextId_++;
    bytes_ += row->text.size();
    rows_.push_front(std::move(*row));
  }
  fileHolds_ = true;
  enforceBoundsLocked();
  return count;
}

bool SQLPendingRows::writeFileLocked() {
  // No path: no file, and never one named relative to the working folder.
  if (filePath_.empty()) return false;
  std::string data = kHeader;
  for (const Row& row : rows_) {
    data += row.givesWay ? "1 " : "0 ";
    data += std::to_string(row.text.size());
    data += '\n';
    data += row.text;
    data += '\n';
  }
  // A sibling renamed over the file: a reader never sees half of one.
  const std::string temporary = filePath_ + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool whole = writeWhole(fd, data);
  const bool closed = ::close(fd) == 0;
  if (!whole || !closed || std::rename(temporary.c_str(), filePath_.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  fileHolds_ = true;
  fileStale_ = false;
  return true;
}

void SQLPendingRows::removeFileLocked() {
  if (!filePath_.empty()) std::remove(filePath_.c_str());
  fileHolds_ = false;
  fileStale_ = false;
}
