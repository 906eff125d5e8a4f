#include "platform/foundation/ConfinedRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/foundation/Descriptor.h"

namespace platform {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// Removes the entry `name` of the folder `folder` as what it is now: a file, a link (itself) or
// an empty folder. 0 when it is gone (or was), ENOTEMPTY for a folder with something in it,
// else the system's error.
int removeEntry(int folder, const char* name, bool looksLikeFolder) {
  if (!looksLikeFolder) {
    if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT) return 0;
    // A folder is refused as one (EISDIR on Linux, EPERM where POSIX leaves it so).
    const int refused = errno;
    if (refused != EISDIR && refused != EPERM) return refused;
    if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    if (errno == ENOTEMPTY || errno == EEXIST) return ENOTEMPTY;
    return errno == ENOTDIR ? refused : errno;
  }
  if (::unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  if (errno == ENOTEMPTY || errno == EEXIST) return ENOTEMPTY;
  // A folder when listed, something else by now.
  if (errno == ENOTDIR) return removeEntry(folder, name, false);
  return errno;
}

class Removal {
 public:
  Removal(int top, const char* name) : top_(top), name_(name) {}

  int run() {
    for (int attempt = 0; attempt < ConfinedRemoval::kAttempts; ++attempt) {
      const int error = once();
      if (error != EAGAIN) return error;
    }
    return EAGAIN;
  }

 private:
  // One walk from the folder given; EAGAIN when something on the way moved meanwhile.
  int once() {
    int error = removeEntry(top_, name_, true);
    if (error != ENOTEMPTY) return error;
    Descriptor here(::openat(top_, name_, kFolderFlags));
    if (!here) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? EAGAIN : errno;
    std::vector<Identity> way(1);
    if (!identify(top_, &way.back())) return errno;
    for (;;) {
      std::string full;
      if ((error = empty(here.get(), &full))) return error;
      if (!full.empty()) {
        // A folder with contents: emptied first, from its own descriptor.
        Descriptor down(::openat(here.get(), full.c_str(), kFolderFlags));
        if (!down && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) return errno;
        if (!down) continue;  // changed meanwhile: listed again
        if (way.size() >= ConfinedRemoval::kMaxDepth) return ENAMETOOLONG;
        way.emplace_back();
        if (!identify(here.get(), &way.back())) return errno;
        here = std::move(down);
        continue;
      }
      if (way.size() == 1) {
        // The item itself is empty; its folder is the one given, held by the caller.
        here.reset();
        error = removeEntry(top_, name_, true);
        return error == ENOTEMPTY ? EAGAIN : error;
      }
      // Up to the folder it came down from, and only to it: the empty folder is removed when
      // that one is listed again.
      Descriptor up(::openat(here.get(), "..", kFolderFlags));
      Identity found;
      if (!up || !identify(up.get(), &found) || !(found == way.back())) return EAGAIN;
      way.pop_back();
      here = std::move(up);
    }
  }

  // Removes what the folder `folder` holds but folders with contents; the first of those is
  // named in `full` (the listing stops there). Listed again until a listing finds nothing.
  int empty(int folder, std::string* full) {
    for (;;) {
      Descriptor listed(::openat(folder, ".", kFolderFlags));
      DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
      if (!listing) return errno;
      listed.release();
      bool found = false;
      int error = 0;
      errno = 0;
      while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        found = true;
        if (++entries_ > ConfinedRemoval::kMaxEntries) {
          error = ELOOP;
          break;
        }
        error = removeEntry(folder, entry->d_name, entry->d_type == DT_DIR);
        if (error == ENOTEMPTY) {
          *full = entry->d_name;
          error = 0;
          break;
        }
        if (error) break;
        errno = 0;
      }
      if (!error && full->empty() && errno != 0) error = errno;
      ::closedir(listing);
      if (error || !full->empty() || !found) return error;
    }
  }

  const int top_;
  const char* const name_;
  std::size_t entries_ = 0;
};

}  // namespace

int ConfinedRemoval::remove(int folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return EINVAL;
  return Removal(folder, name.c_str()).run();
}

}  // namespace platform
