#include "platform/foundation/ConfinedRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/FolderReader.h"

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// What `removeEntry` answers for a folder that must be emptied before it can go.
constexpr int kEmptyFirst = -1;

using Outcome = ConfinedRemoval::Outcome;

// A folder of the way down, by what no rename changes.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity& other) const {
    return device == other.device && inode == other.inode;
  }
};

bool identify(int fd, Identity* identity) {
  struct stat attributes {};
  if (::fstat(fd, &attributes) != 0) return false;
  *identity = Identity{attributes.st_dev, attributes.st_ino};
  return true;
}

bool isOneComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Removes the entry `name` of the folder `folder` as what it is now: a file, a link (itself) or
// an empty folder. 0 when it is gone (or was); kEmptyFirst for a folder with something in it, or
// one refused as it stands (the refusal, if it lasts, is met again once it is empty, and what it
// holds goes meanwhile); else the system's error.
int removeEntry(int folder, const char* name, bool looksLikeFolder) {
  int refused = 0;
  if (!looksLikeFolder) {
    if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return 0;
    // A folder is refused as one (EISDIR on Linux, EPERM where POSIX leaves it so).
    refused = errno;
    if (refused != EISDIR && refused != EPERM) return refused;
  }
  if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  const int error = errno;
  // A folder when listed, something else by now; or no folder, refused for its own reason.
  if (error == ENOTDIR) return looksLikeFolder ? removeEntry(folder, name, false) : refused;
  // Refused with EPERM and neither removed as a folder nor found holding something: the refusal
  // of something else stands.
  const bool isFolder =
      looksLikeFolder || refused == EISDIR || error == ENOTEMPTY || error == EEXIST;
  return isFolder ? kEmptyFirst : refused;
}

class Walk {
 public:
  Walk(int top, const std::string& name, std::size_t maxEntries)
      : top_(top), name_(name), maxEntries_(maxEntries) {}

  Outcome run() {
    for (int attempt = 0; attempt < ConfinedRemoval::kAttempts; ++attempt) {
      outcome_ = Outcome{};
      reportedBytes_ = 0;
      here_.reset();
      reader_.reset(-1);
      levels_.clear();
      path_.clear();
      lastTry_ = attempt + 1 == ConfinedRemoval::kAttempts;
      if (once() != Turn::kMoved) break;
    }
    here_.reset();
    return std::move(outcome_);
  }

 private:
  enum class Turn { kGoOn, kDone, kMoved };

  // A folder on the way down; only the deepest is open (`here_`).
  struct Level {
    Identity identity;
    // Where its listing goes on when the walk comes back from the folder below.
    off_t resume = 0;
    // Where its name begins in `path_` (a folder below the item).
    std::size_t pathStart = 0;
    // It holds a member that could not go, so it stays, and is not listed again.
    bool keepsMember = false;
    // This listing of it met an entry, so it is listed once more before it goes.
    bool listedAny = false;
  };

  // One walk from the folder given.
  Turn once() {
    struct stat attributes {};
    if (::fstatat(top_, name_.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(std::string(), errno);
      return Turn::kDone;
    }
    const int error = removeEntry(top_, name_.c_str(), S_ISDIR(attributes.st_mode));
    if (error == 0) return Turn::kDone;
    if (error != kEmptyFirst) {
      fail(std::string(), error);
      return Turn::kDone;
    }
    Turn turn = descend(top_, name_.c_str());
    while (turn == Turn::kGoOn) turn = list();
    return turn;
  }

  // Reads the deepest folder's entries a buffer at a time and removes them, until one must be
  // emptied first: the walk goes down to it, and the rest of the buffer is read again later.
  Turn list() {
    FolderReader::Entry entry;
    for (;;) {
      // Each buffer read counts, the last one that finds the end included.
      if (reader_.drained() && !spend()) return Turn::kDone;
      if (!reader_.next(&entry)) break;
      levels_.back().listedAny = true;
      if (!spend()) return Turn::kDone;
      const int error = removeEntry(here_.get(), entry.name, entry.type == DT_DIR);
      if (error == 0) continue;
      if (error != kEmptyFirst) {
        fail(pathOf(entry.name), error);
        continue;
      }
      levels_.back().resume = entry.next;
      const Turn turn = descend(here_.get(), entry.name);
      if (turn != Turn::kDone) return turn;
    }
    if (reader_.error() == 0) return listed();
    fail(path_, reader_.error());
    return climb();
  }

  // The deepest folder's listing came to its end.
  Turn listed() {
    Level& level = levels_.back();
    if (level.keepsMember || !level.listedAny) return climb();
    // Listed again from its start: whatever a listing passed over while entries went is found.
    level.listedAny = false;
    if (reader_.seek(0)) return Turn::kGoOn;
    fail(path_, reader_.error());
    return climb();
  }

  // Opens the folder `name` of `above` (the deepest folder, or the caller's for the item) and
  // makes it the deepest. kDone when it is not gone down to: gone meanwhile, or reported.
  Turn descend(int above, const char* name) {
    const bool item = levels_.empty();
    std::string path = pathOf(name);
    if (levels_.size() >= ConfinedRemoval::kMaxDepth ||
        path.size() > ConfinedRemoval::kMaxPathBytes) {
      fail(std::move(path), ENAMETOOLONG);
      return Turn::kDone;
    }
    Descriptor down(::openat(above, name, kFolderFlags));
    if (!down) {
      const int error = errno;
      // Gone, or swapped for a link or a file since it was refused as a folder with contents.
      if (error == ENOENT || error == ELOOP || error == ENOTDIR) {
        if (item) return moved(path);
        const int again = removeEntry(above, name, false);
        if (again != 0) fail(std::move(path), again == kEmptyFirst ? ESTALE : again);
        return Turn::kDone;
      }
      fail(std::move(path), error);
      return Turn::kDone;
    }
    Level level;
    if (!identify(down.get(), &level.identity)) {
      fail(std::move(path), errno);
      return Turn::kDone;
    }
    level.pathStart = path_.size();
    levels_.push_back(level);
    path_ = std::move(path);
    here_ = std::move(down);
    reader_.reset(here_.get());
    return Turn::kGoOn;
  }

  // The deepest folder holds nothing more it can remove: up to the folder above, and only to
  // the one the walk came down from, which removes it unless it keeps a member.
  Turn climb() {
    const Level done = levels_.back();
    const std::string path = path_;
    Descriptor up;
    int above = top_;
    if (levels_.size() > 1) {
      up.reset(::openat(here_.get(), "..", kFolderFlags));
      Identity found;
      if (!up || !identify(up.get(), &found) || !(found == levels_[levels_.size() - 2].identity))
        return moved(path);
      above = up.get();
    }
    const std::string name =
        levels_.size() > 1 ? path.substr(done.pathStart + (done.pathStart ? 1 : 0)) : name_;
    levels_.pop_back();
    path_.resize(done.pathStart);
    here_ = std::move(up);
    reader_.reset(here_.get());
    if (done.keepsMember) {
      if (!levels_.empty()) levels_.back().keepsMember = true;
    } else if (::unlinkat(above, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      // Something came in after the last listing found it empty, or another item took its name.
      if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return moved(path);
      fail(path, errno);
    }
    if (levels_.empty()) return Turn::kDone;
    if (reader_.seek(levels_.back().resume)) return Turn::kGoOn;
    fail(path_, reader_.error());
    return climb();
  }

  // The tree moved under the walk at `path`: walked again from the folder given, unless this
  // was the last try.
  Turn moved(const std::string& path) {
    if (!lastTry_) return Turn::kMoved;
    fail(path, ESTALE);
    return Turn::kDone;
  }

  // Counts one unit of work; false, the walk cut short, past the budget.
  bool spend() {
    if (++spent_ <= maxEntries_) return true;
    outcome_.finished = false;
    return false;
  }

  // Reports the member at `path`; the deepest folder holds it, so it stays.
  void fail(std::string path, int error) {
    ++outcome_.failureCount;
    if (!levels_.empty()) levels_.back().keepsMember = true;
    const bool fits = outcome_.failures.size() < ConfinedRemoval::kMaxReportedFailures &&
                      reportedBytes_ + path.size() <= ConfinedRemoval::kMaxReportedBytes;
    if (!outcome_.failures.empty() && !fits) return;
    reportedBytes_ += path.size();
    outcome_.failures.push_back(ConfinedRemoval::Failure{std::move(path), error});
  }

  // The path below the item of the entry `name` of the deepest folder; "" for the item.
  std::string pathOf(const char* name) const {
    if (levels_.empty()) return std::string();
    return path_.empty() ? std::string(name) : path_ + "/" + name;
  }

  const int top_;
  const std::string& name_;
  const std::size_t maxEntries_;
  std::size_t spent_ = 0;
  bool lastTry_ = false;
  Descriptor here_;
  std::vector<Level> levels_;
  // The deepest folder's path below the item.
  std::string path_;
  std::size_t reportedBytes_ = 0;
  Outcome outcome_;
  // Reads `here_`, a buffer at a time.
  FolderReader reader_{-1};
};

}  // namespace

ConfinedRemoval::Outcome ConfinedRemoval::remove(int folder, const std::string& name,
                                                 std::size_t maxEntries) {
  if (!isOneComponent(name)) {
    Outcome outcome;
    outcome.failures.push_back(Failure{std::string(), EINVAL});
    outcome.failureCount = 1;
    return outcome;
  }
  return Walk(folder, name, maxEntries).run();
}

}  // namespace platform
