/*
 * Removes a tree depth first with an explicit stack of Level entries instead of recursion. run
 * handles the named item, and descend pushes a folder with its names read in full. step takes one
 * name of the deepest folder and unlinks it or descends into it; climb pops an emptied folder and
 * removes it from the one above. fail records a path built from the stack and marks the deepest
 * folder as keeping a member, which climb passes upward. openLevels_ counts the open descriptors
 * at the bottom of the stack, and closeShallowestBeyondBound trims them to kMaxOpenFolders.
 */
#include "httpserver/webdav/FolderRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// O_NOFOLLOW with O_DIRECTORY makes a link at a folder's name fail to open instead of being
// entered.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

FolderRemoval::Outcome FolderRemoval::remove(int folder, const std::string& name) {
  FolderRemoval removal(folder);
  removal.run(name);
  // The removal object is thrown away, so its outcome is moved out rather than copied.
  return std::move(removal.outcome_);
}

std::vector<std::string> FolderRemoval::namesIn(int folder, int* error) {
  std::vector<std::string> names;
  // A descriptor of its own: the listing owns and moves it, the caller's stays as it was.
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // fdopendir takes over `own` only when it succeeds; on failure the descriptor is closed by hand
  // below.
  DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
  if (!listing) {
    if (error) *error = errno;
    if (own >= 0) ::close(own);
    return names;
  }
  // errno is cleared so the end of the listing (readdir returns null and leaves errno alone) can
  // be told apart from a read error.
  errno = 0;
  while (dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  if (error) *error = errno;
  ::closedir(listing);
  return names;
}

void FolderRemoval::run(const std::string& name) {
  struct stat attributes {};
  // AT_SYMLINK_NOFOLLOW looks at a link as itself, so a link to a folder is not a folder here and
  // is just unlinked.
  if (::fstatat(folder_, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(name, errno);
    return;
  }
  if (!S_ISDIR(attributes.st_mode)) {
    if (::unlinkat(folder_, name.c_str(), 0) != 0) fail(name, errno);
    return;
  }
  // When descending into the item itself fails, fail() has already recorded it, because with an
  // empty stack even ENOENT counts.
  if (!descend(name)) return;
  // Names left in the deepest folder are handled one by one; an empty one is climbed out of. The
  // loop ends when the stack is empty or climb reports a moved tree.
  while (!levels_.empty()) {
    if (!levels_.back().names.empty()) {
      step();
    } else if (!climb()) {
      return;
    }
  }
}

void FolderRemoval::step() {
  Level& deepest = levels_.back();
  const std::string name = std::move(deepest.names.back());
  deepest.names.pop_back();
  struct stat attributes {};
  if (::fstatat(deepest.fd.get(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
    // ENOENT means the name went away meanwhile, which is not a failure.
    if (errno != ENOENT) fail(name, errno);
    return;
  }
  if (S_ISDIR(attributes.st_mode)) {
    descend(name);
    return;
  }
  if (::unlinkat(deepest.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) fail(name, errno);
}

bool FolderRemoval::descend(const std::string& name) {
  // The deepest level always has its descriptor open, because only the shallowest open ones are
  // ever closed.
  const int above = levels_.empty() ? folder_ : levels_.back().fd.get();
  platform::Descriptor fd(::openat(above, name.c_str(), kFolderFlags));
  struct stat attributes {};
  if (!fd || ::fstat(fd.get(), &attributes) != 0) {
    // A member that has vanished is skipped, but the item itself missing is reported, so the
    // caller can answer 404.
    if (errno != ENOENT || levels_.empty()) fail(name, errno);
    return false;
  }
  int listError = 0;
  std::vector<std::string> names = namesIn(fd.get(), &listError);
  if (listError != 0) {
    fail(name, listError);
    return false;
  }
  // Device and inode are taken from the opened descriptor; climb and folderAbove later check names
  // and ".." against them.
  levels_.push_back(
      Level{std::move(fd), attributes.st_dev, attributes.st_ino, name, std::move(names)});
  ++openLevels_;
  closeShallowestBeyondBound();
  return true;
}

// The open folders are always the deepest ones, one run down to the bottom: a folder closed to
// stay within the bound is the shallowest open one, and one opened again lies just above the
// deepest.
void FolderRemoval::closeShallowestBeyondBound() {
  while (openLevels_ > kMaxOpenFolders) {
    // The open levels are the last openLevels_ entries. At depth 33, for example, index 33 - 33 =
    // 0 closes the top folder, leaving 32 open.
    levels_[levels_.size() - openLevels_].fd.reset();
    --openLevels_;
  }
}

bool FolderRemoval::climb() {
  // done's descriptor stays open until it goes out of scope at return, so folderAbove can still
  // reach ".." through it.
  Level done = std::move(levels_.back());
  levels_.pop_back();
  --openLevels_;
  const int above = folderAbove(done);
  if (above < 0) {
    // Moved while it was removed: its folder above is no longer where the walk came from.
    fail(done.name, ESTALE);
    return false;
  }
  // A folder that keeps a member is left in place, and so is its parent; the walk goes on with its
  // siblings.
  if (done.keepsMember) {
    if (!levels_.empty()) levels_.back().keepsMember = true;
    return true;
  }
  // Still the folder the walk emptied: another put at its name meanwhile is not removed.
  struct stat attributes {};
  if (::fstatat(above, done.name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) fail(done.name, errno);
    return true;
  }
  if (attributes.st_dev != done.device || attributes.st_ino != done.inode) {
    fail(done.name, ESTALE);
    return true;
  }
  // If something was put into the folder after it was emptied, removal fails (for example
  // ENOTEMPTY) and the folder above keeps it.
  if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    fail(done.name, errno);
  return true;
}

int FolderRemoval::folderAbove(const Level& done) {
  if (levels_.empty()) return folder_;
  Level& above = levels_.back();
  if (above.fd) return above.fd.get();
  // Reopened through the child's ".." and accepted only if device and inode match what descend
  // recorded.
  platform::Descriptor reopened(::openat(done.fd.get(), "..", kFolderFlags));
  struct stat attributes {};
  if (!reopened || ::fstat(reopened.get(), &attributes) != 0 || attributes.st_dev != above.device ||
      attributes.st_ino != above.inode)
    return -1;
  above.fd = std::move(reopened);
  // climb has just dropped one open level, so counting this one again keeps the total within the
  // bound.
  ++openLevels_;
  return above.fd.get();
}

void FolderRemoval::fail(const std::string& name, int error) {
  ++outcome_.failureCount;
  // Every failure is counted, but only the first kMaxReportedFailures are listed.
  if (outcome_.failures.size() < kMaxReportedFailures)
    outcome_.failures.push_back(Failure{pathOf(name), error});
  if (!levels_.empty()) levels_.back().keepsMember = true;
}

std::string FolderRemoval::pathOf(const std::string& name) const {
  if (levels_.empty()) return std::string();
  std::string path;
  // The loop starts at 1 because levels_[0] is the item itself. With levels "top", "a", "b" and
  // name "f", the path is "a/b/f".
  for (std::size_t i = 1; i < levels_.size(); ++i) path += levels_[i].name + "/";
  return path + name;
}
