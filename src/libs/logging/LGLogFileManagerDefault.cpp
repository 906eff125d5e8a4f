/*
 * Keeps the directory of log files. A name counts as a log file when it starts with "log-"
 * followed by six upper-case hex characters, and new files get a fresh six-character prefix of an
 * upper-case UUID. Old archived files are deleted once there are more than a maximum. Listings
 * build on one another: directory entries give names, names give full paths and paths give file
 * infos, and the sorted variants order the infos newest first. The logs directory is created again
 * whenever it is asked for.
 */
#include "logging/LGLogFileManagerDefault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "logging/LGLog.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"

namespace {

bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// lstat does not follow links, so a dangling symbolic link at the path still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Newest first; ties broken by modification date, then by name, so no two listings disagree.
bool sortsBefore(LGLogFileInfo& a, LGLogFileInfo& b) {
  if (int c = a.reverseCompareByCreationDate(b)) return c < 0;
  if (int c = a.reverseCompareByModificationDate(b)) return c < 0;
  return a.fileName() > b.fileName();
}

}  // namespace

LGLogFileManagerDefault::LGLogFileManagerDefault(std::optional<std::string> logsDirectory)
    : _logsDirectory(logsDirectory ? *logsDirectory : defaultLogsDirectory()) {}

std::string LGLogFileManagerDefault::defaultLogsDirectory() {
  return platform::Paths::join(platform::Paths::caches(), "Logs");
}

bool LGLogFileManagerDefault::isLogFile(const std::string& fileName) {
  // A name needs at least 10 characters, the "log-" prefix, and characters 4 through 9 in
  // upper-case hex: "log-3F9A0B.txt" passes, while "log-3f9a0b.txt" fails on its lower-case
  // letters.
  if (fileName.size() < 10 || fileName.compare(0, 4, "log-") != 0) return false;
  return std::all_of(fileName.begin() + 4, fileName.begin() + 10, isUpperHexDigit);
}

std::string LGLogFileManagerDefault::generateShortUUID() {
  uuid_t uuid;
  uuid_generate(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  // uuid_unparse_upper writes 36 characters and a terminator into the 37-byte buffer. Only the
  // first six are kept, and they fall inside the first group of hex digits, which is what
  // isLogFile checks.
  return std::string(text, 6);
}

std::string LGLogFileManagerDefault::logsDirectory() {
  std::error_code ignored;
  // Failure to create is ignored: the path is still returned, and a listing over it then finds
  // nothing.
  std::filesystem::create_directories(_logsDirectory, ignored);
  return _logsDirectory;
}

std::vector<std::string> LGLogFileManagerDefault::unsortedLogFileNames() {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code overload, a missing or unreadable directory yields the end iterator, so
  // the list is empty rather than an exception being thrown.
  for (const auto& entry : std::filesystem::directory_iterator(logsDirectory(), error)) {
    std::string name = entry.path().filename().string();
    if (isLogFile(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> LGLogFileManagerDefault::unsortedLogFilePaths() {
  std::vector<std::string> paths;
  std::string folder = logsDirectory();
  for (const auto& name : unsortedLogFileNames())
    paths.push_back(platform::Paths::join(folder, name));
  return paths;
}

std::vector<std::shared_ptr<LGLogFileInfo>> LGLogFileManagerDefault::unsortedLogFileInfos() {
  std::vector<std::shared_ptr<LGLogFileInfo>> infos;
  for (const auto& path : unsortedLogFilePaths())
    infos.push_back(LGLogFileInfo::logFileWithPath(path));
  return infos;
}

std::vector<std::shared_ptr<LGLogFileInfo>> LGLogFileManagerDefault::sortedLogFileInfos() {
  auto infos = unsortedLogFileInfos();
  std::sort(infos.begin(), infos.end(),
            [](const auto& a, const auto& b) { return sortsBefore(*a, *b); });
  return infos;
}

std::vector<std::string> LGLogFileManagerDefault::sortedLogFilePaths() {
  std::vector<std::string> paths;
  for (const auto& info : sortedLogFileInfos()) paths.push_back(info->filePath());
  return paths;
}

std::vector<std::string> LGLogFileManagerDefault::sortedLogFileNames() {
  std::vector<std::string> names;
  for (const auto& info : sortedLogFileInfos()) names.push_back(info->fileName());
  return names;
}

std::string LGLogFileManagerDefault::createNewLogFile() {
  std::string folder = logsDirectory();
  std::string path;
  do {
    // Six hex characters give 16,777,216 names; a name that already exists just draws again.
    path = platform::Paths::join(folder, "log-" + generateShortUUID() + ".txt");
  } while (exists(path));
  // Made empty here; the logger opens it by its path.
  platform::Descriptor made(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  deleteOldLogFiles();
  return path;
}

void LGLogFileManagerDefault::setMaximumNumberOfLogFiles(std::uint32_t maximum) {
  // exchange returns the previous maximum, so setting the same value queues nothing. Capturing
  // shared_from_this keeps the manager alive until the queued pruning runs, which requires the
  // manager to be owned by a shared_ptr.
  std::uint32_t old = _maximumNumberOfLogFiles.exchange(maximum);
  if (old == maximum) return;
  auto self = shared_from_this();
  LGLog::queueOnLoggingQueue([self] { self->deleteOldLogFiles(); });
}

void LGLogFileManagerDefault::deleteOldLogFiles() {
  std::uint32_t maximum = _maximumNumberOfLogFiles;
  // A maximum of zero means no limit, so nothing is deleted.
  if (maximum == 0) return;
  std::uint32_t archivedSeen = 0;
  for (const auto& info : sortedLogFileInfos()) {
    // A file without the mark may be the one being written: it is never deleted.
    if (!info->isArchived()) continue;
    // With a maximum of 2 and archived files A, B, C in newest-first order, A and B are kept
    // (counts 0 and 1) and C is unlinked. Unarchived files are neither counted nor deleted.
    if (archivedSeen++ < maximum) continue;
    unlink(info->filePath().c_str());
  }
}
