/*
 * Writes each message as one line to the current log file and rolls the file by size or by age,
 * all on the logger's queue. The file's info and descriptor are found lazily when the first line
 * needs them. Opening a descriptor also schedules the age timer. A roll flushes and drops both,
 * archives the file and cancels the timer, so the next message picks or creates a fresh file. The
 * setters change a limit on the queue and then re-check it at once.
 */
#include "logging/LGFileLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <typeinfo>

#include "logging/LGLogFileFormatterDefault.h"
#include "logging/LGLogFileManagerDefault.h"
#include "logging/LGLogMessage.h"
#include "platform/foundation/Clock.h"

using platform::dispatch::Source;

namespace {

// Returns the bytes written.
std::uint64_t writeAll(int fd, const char* data, std::size_t size) {
  // Counts only bytes that reached the file. A non-EINTR error stops the loop with a partial
  // count, so `currentOffset_` never runs ahead of the file.
  std::uint64_t total = 0;
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    total += static_cast<std::uint64_t>(written);
  }
  return total;
}

}  // namespace

// A null manager is replaced by the default one, and the default formatter is set up front.
LGFileLogger::LGFileLogger(std::shared_ptr<LGLogFileManager> logFileManager)
    : _logFileManager(logFileManager ? std::move(logFileManager)
                                     : LGLogFileManagerDefault::create()) {
  formatter_ = std::make_shared<LGLogFileFormatterDefault>();
}

// Flushes but does not archive: the file stays the newest unarchived one and can be resumed by
// `currentLogFileInfo` on a later start.
LGFileLogger::~LGFileLogger() {
  if (_currentLogFileHandle) fsync(_currentLogFileHandle.get());
  if (rollingTimer_) rollingTimer_->cancel();
}

std::shared_ptr<LGFileLogger> LGFileLogger::self() {
  return std::static_pointer_cast<LGFileLogger>(shared_from_this());
}

std::uint64_t LGFileLogger::maximumFileSize() {
  return readSetting([this] { return _maximumFileSize; });
}

void LGFileLogger::setMaximumFileSize(std::uint64_t maximumFileSize) {
  checkSynchronousAccess();
  queueThroughLoggingQueue([this, maximumFileSize] {
    _maximumFileSize = maximumFileSize;
    maybeRollLogFileDueToSize();
  });
}

double LGFileLogger::rollingFrequency() {
  return readSetting([this] { return _rollingFrequency; });
}

void LGFileLogger::setRollingFrequency(double rollingFrequency) {
  checkSynchronousAccess();
  queueThroughLoggingQueue([this, rollingFrequency] {
    _rollingFrequency = rollingFrequency;
    maybeRollLogFileDueToAge();
  });
}

void LGFileLogger::rollLogFile() {
  changeSetting([this] { rollLogFileNow(); });
}

// WillRemoveLogger is the only optional operation claimed, so `willRemoveLogger` is called; it
// rolls, and the file is archived on detach.
bool LGFileLogger::implements(Optional operation) const {
  return operation == Optional::WillRemoveLogger;
}

void LGFileLogger::willRemoveLogger() { rollLogFileNow(); }

void LGFileLogger::logMessage(const LGLogMessage& message) {
  // The default formatter (not one derived from it, which may format otherwise) writes straight
  // into the kept line buffer: no allocation per line.
  lineBuffer_.clear();
  LGLogFormatter* formatter = formatter_.get();
  // An exact type match is needed because a derived formatter may override `formatLogMessage`.
  if (formatter && typeid(*formatter) == typeid(LGLogFileFormatterDefault)) {
    static_cast<LGLogFileFormatterDefault*>(formatter)->appendLogLine(message, lineBuffer_);
  } else {
    // With no formatter the raw message text is used. An absent text drops the message before any
    // file is opened.
    LGLogText text = formatter_ ? formatter_->formatLogMessage(message) : message.logMsgText();
    if (!text) return;
    lineBuffer_.append(*text);
  }
  int fd = currentLogFileHandle();
  // When no file can be opened the line is silently dropped.
  if (fd < 0) return;
  if (lineBuffer_.empty() || lineBuffer_.back() != '\n') lineBuffer_.push_back('\n');
  // The offset grows by the bytes actually written, with no kernel query per line.
  currentOffset_ += writeAll(fd, lineBuffer_.data(), lineBuffer_.size());
  // A rare long line does not keep its buffer for the logger's life.
  if (lineBuffer_.capacity() > 64 * 1024) std::string().swap(lineBuffer_);
  // The size check runs after the write, so a file can pass the limit by one line. For example,
  // with a limit of 1048576 and an offset of 1048500, a 200-byte line gives 1048700 and the file
  // rolls then.
  maybeRollLogFileDueToSize();
}

bool LGFileLogger::isOverLimit(LGLogFileInfo& info) const {
  // A limit of 0 (or a negative frequency) disables that check.
  if (_maximumFileSize > 0 && info.fileSize() >= _maximumFileSize) return true;
  return _rollingFrequency > 0 && info.age() >= _rollingFrequency;
}

void LGFileLogger::archive(LGLogFileInfo& info, bool rolled) {
  info.setIsArchived(true);
  // The archived flag is set even when the manager takes no notifications.
  if (!_logFileManager->answersArchiveNotifications()) return;
  if (rolled) {
    _logFileManager->didRollAndArchiveLogFile(info.filePath());
  } else {
    _logFileManager->didArchiveLogFile(info.filePath());
  }
}

std::shared_ptr<LGLogFileInfo> LGFileLogger::currentLogFileInfo() {
  assertOnLoggerQueue("LGFileLogger::currentLogFileInfo");
  if (_currentLogFileInfo) return _currentLogFileInfo;
  auto infos = _logFileManager->sortedLogFileInfos();
  // Only the newest file is considered. If it is over a limit it is archived as not rolled, and a
  // new file is created.
  if (!infos.empty() && !infos.front()->isArchived()) {
    auto newest = infos.front();
    if (isOverLimit(*newest)) {
      archive(*newest, false);
    } else {
      _currentLogFileInfo = newest;
    }
  }
  if (!_currentLogFileInfo) {
    _currentLogFileInfo = LGLogFileInfo::logFileWithPath(_logFileManager->createNewLogFile());
  }
  return _currentLogFileInfo;
}

int LGFileLogger::currentLogFileHandle() {
  assertOnLoggerQueue("LGFileLogger::currentLogFileHandle");
  if (_currentLogFileHandle) return _currentLogFileHandle.get();
  // A file that vanished under us is replaced by a new one rather than losing every line.
  for (int attempt = 0; attempt < 2 && !_currentLogFileHandle; ++attempt) {
    auto info = currentLogFileInfo();
    _currentLogFileHandle.reset(open(info->filePath().c_str(), O_WRONLY | O_CLOEXEC));
    if (!_currentLogFileHandle) _currentLogFileInfo.reset();
  }
  if (!_currentLogFileHandle) return -1;
  // The descriptor is positioned at the end by hand. If `lseek` fails, the offset starts at 0.
  off_t end = lseek(_currentLogFileHandle.get(), 0, SEEK_END);
  currentOffset_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  // Each newly opened file gets its own age timer.
  scheduleTimerToRollLogFileDueToAge();
  return _currentLogFileHandle.get();
}

void LGFileLogger::cancelRollingTimer() {
  if (!rollingTimer_) return;
  rollingTimer_->cancel();
  rollingTimer_.reset();
}

std::optional<platform::Date> LGFileLogger::rollTime() {
  if (!_currentLogFileInfo || _rollingFrequency <= 0) return std::nullopt;
  // Without a creation date the age cannot be known: a roll time computed from nothing would
  // lie in the past and fire without end, so there is none.
  auto created = _currentLogFileInfo->creationDate();
  if (!created) return std::nullopt;
  // For example, a 86400-second frequency on a file created at T gives a roll time of T plus one
  // day.
  return *created +
         std::chrono::duration_cast<platform::Date::duration>(platform::seconds(_rollingFrequency));
}

bool LGFileLogger::hasRollingTimer() const {
  assertOnLoggerQueue("LGFileLogger::hasRollingTimer");
  return rollingTimer_ != nullptr;
}

void LGFileLogger::scheduleTimerToRollLogFileDueToAge() {
  assertOnLoggerQueue("LGFileLogger::scheduleTimerToRollLogFileDueToAge");
  cancelRollingTimer();
  auto when = rollTime();
  if (!when) return;
  auto delay =
      std::chrono::duration_cast<platform::Duration>(*when - platform::Clock::shared()->now());
  // An overdue file fires at once.
  if (delay < platform::Duration::zero()) delay = platform::Duration::zero();
  rollingTimer_ = Source::makeTimer(loggerQueue());
  // A weak pointer, so the timer never keeps a released logger alive.
  std::weak_ptr<LGFileLogger> weak = self();
  rollingTimer_->setEventHandler([weak] {
    if (auto logger = weak.lock()) logger->maybeRollLogFileDueToAge();
  });
  rollingTimer_->setTimer(delay, std::nullopt, std::chrono::nanoseconds(1));
  rollingTimer_->resume();
}

void LGFileLogger::maybeRollLogFileDueToAge() {
  assertOnLoggerQueue("LGFileLogger::maybeRollLogFileDueToAge");
  // Judged against the very time the timer was set for: an age computed in floating seconds
  // can fall short of the frequency at that instant, and the timer would then fire again at
  // once, without end.
  auto when = rollTime();
  // A timer that fires early, or after the frequency was raised, just reschedules for the new roll
  // time.
  if (when && platform::Clock::shared()->now() >= *when) {
    rollLogFileNow();
    return;
  }
  scheduleTimerToRollLogFileDueToAge();
}

void LGFileLogger::maybeRollLogFileDueToSize() {
  assertOnLoggerQueue("LGFileLogger::maybeRollLogFileDueToSize");
  if (_maximumFileSize == 0 || !_currentLogFileHandle) return;
  if (currentOffset_ >= _maximumFileSize) rollLogFileNow();
}

void LGFileLogger::rollLogFileNow() {
  assertOnLoggerQueue("LGFileLogger::rollLogFileNow");
  if (!_currentLogFileHandle) return;
  // The descriptor is synced before it is closed. With the info cleared, the next message picks or
  // creates the next file, and that file schedules its own timer.
  fsync(_currentLogFileHandle.get());
  _currentLogFileHandle.reset();
  if (_currentLogFileInfo) archive(*_currentLogFileInfo, true);
  _currentLogFileInfo.reset();
  cancelRollingTimer();
}
