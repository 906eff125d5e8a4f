#include "platform/foundation/ConfinedWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/foundation/Descriptor.h"

namespace platform {

namespace {

// A step of our own walk: the item itself, never what a link names.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// The deepest a walk goes below the folder: as deep as the longest path can name. It bounds the
// way down a walk keeps (a device and inode per folder; its descriptors are two at any depth).
constexpr std::size_t kMaxDepth = PATH_MAX / 2;
// Steps of one walk in all, ".." included: a bound on the work a tree of links pointing up and
// down can make.
constexpr std::size_t kMaxSteps = 16 * PATH_MAX;
// Tries of a walk given up for a rename meanwhile (EAGAIN), by the kernel and then by ours.
constexpr int kWalkAttempts = 4;

int openat2Call(int folder, const char* path, int flags, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
}

// The answers of a kernel (or a filter) that does not offer the call at all, as against an
// answer about the path.
bool isRefusal(int error) { return error == ENOSYS || error == EPERM; }

// The components of `path` in order, empty ones dropped, put before those `left` holds; a path
// ending in "/" ends in "." so that its last item must be a folder, as the kernel has it.
void prependComponents(const std::string& path, std::deque<std::string>* left) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (!path.empty() && path.back() == '/') parts.emplace_back(".");
  left->insert(left->begin(), parts.begin(), parts.end());
}

// Our own walk from the folder `root` (see ConfinedWalk). The error number, or 0 with `fd` set
// to the item opened with `flags`.
class StepwiseWalk {
 public:
  StepwiseWalk(int root, int flags, bool followLinks)
      : root_(root), flags_(flags), followLinks_(followLinks) {}

  int open(const std::string& relativePath, int* fd) {
    *fd = -1;
    // The kernel takes no path this long either.
    if (relativePath.size() >= PATH_MAX) return ENAMETOOLONG;
    std::deque<std::string> left;
    prependComponents(relativePath, &left);
    while (!left.empty()) {
      if (++steps_ > kMaxSteps) return ELOOP;
      std::string name = std::move(left.front());
      left.pop_front();
      const bool last = left.empty();
      if (name == ".") continue;
      if (name == "..") {
        if (int error = stepUp()) return error;
        continue;
      }
      if (last) {
        // The common case: the item itself, refused if it is a link.
        if (int error = openLast(name, fd); error != ELOOP) return error;
      }
      Descriptor step(::openat(here(), name.c_str(), kStepFlags));
      if (!step) return errno;
      struct stat attributes {};
      if (::fstat(step.get(), &attributes) != 0) return errno;
      if (S_ISDIR(attributes.st_mode)) {
        if (trail_.size() >= kMaxDepth) return ENAMETOOLONG;
        trail_.push_back(hereIdentity_);
        here_ = std::move(step);
        hereIdentity_ = Identity{attributes.st_dev, attributes.st_ino};
        continue;
      }
      if (!S_ISLNK(attributes.st_mode)) {
        if (!last) return ENOTDIR;
        // A link when it was opened, an item again now: looked at once more.
        if (++links_ > ConfinedWalk::kMaxLinks) return ELOOP;
        left.push_front(std::move(name));
        continue;
      }
      if (!followLinks_ || ++links_ > ConfinedWalk::kMaxLinks) return ELOOP;
      // The text of the very link looked at, not of whatever bears its name by now.
      std::string target(PATH_MAX, '\0');
      ssize_t length = ::readlinkat(step.get(), "", target.data(), target.size());
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
      target.resize(static_cast<std::size_t>(length));
      if (target.empty()) return ENOENT;
      if (target.front() == '/') return EXDEV;
      prependComponents(target, &left);
    }
    *fd = ::openat(here(), ".", flags_);
    return *fd < 0 ? errno : 0;
  }

 private:
  // A folder of the way down, by what no rename changes.
  struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
  };

  static std::optional<Identity> identityOf(int fd) {
    struct stat attributes {};
    if (::fstat(fd, &attributes) != 0) return std::nullopt;
    return Identity{attributes.st_dev, attributes.st_ino};
  }

  int here() const { return trail_.empty() ? root_ : here_.get(); }

  // Opens the last component `name` itself: 0 with `fd` set, ELOOP when it is a link (and
  // must be looked at), else the error.
  int openLast(const std::string& name, int* fd) const {
    Descriptor opened(::openat(here(), name.c_str(), flags_ | O_NOFOLLOW));
    if (!opened) return errno;
    if (flags_ & O_PATH) {
      // O_PATH with O_NOFOLLOW opens a link itself rather than refusing it.
      struct stat attributes {};
      if (::fstat(opened.get(), &attributes) != 0) return errno;
      if (S_ISLNK(attributes.st_mode)) return ELOOP;
    }
    *fd = opened.release();
    return 0;
  }

  // ".." goes back to the folder walked before, and only to it: the parent found now must be that
  // folder (device and inode), else the current folder was moved meanwhile and the walk is given
  // up to be tried again (EAGAIN), as the kernel gives up its own. One step, however deep.
  int stepUp() {
    if (trail_.empty()) return EXDEV;
    const Identity expected = trail_.back();
    trail_.pop_back();
    if (trail_.empty()) {
      here_.reset();
      // The folder's own descriptor: its parent is no concern of the walk's.
      return 0;
    }
    Descriptor parent(::openat(here_.get(), "..", kStepFlags | O_DIRECTORY));
    if (!parent) return errno;
    std::optional<Identity> found = identityOf(parent.get());
    if (!found) return errno;
    if (!(*found == expected)) return EAGAIN;
    here_ = std::move(parent);
    hereIdentity_ = expected;
    return 0;
  }

  const int root_;
  const int flags_;
  const bool followLinks_;
  // The folders from the root down to the parent of the current one, none a link (the root's
  // entry is never compared: ".." back to the root takes the root's own descriptor).
  std::vector<Identity> trail_;
  // The current folder below the root, and who it is; none at the root itself.
  Descriptor here_;
  Identity hereIdentity_{};
  int links_ = 0;
  std::size_t steps_ = 0;
};

// Our own walk, tried again while it is given up for a folder moved meanwhile (EAGAIN).
int openStepwise(int folder, const std::string& relativePath, int flags, bool followLinks,
                 int* fd) {
  int error = EAGAIN;
  for (int attempt = 0; attempt < kWalkAttempts && error == EAGAIN; ++attempt)
    error = StepwiseWalk(folder, flags, followLinks).open(relativePath, fd);
  return error;
}

// The kernel's walk; its refusal of the call, or a walk given up again and again, is walked our
// own way.
int openByKernel(int folder, const std::string& relativePath, int flags, bool followLinks,
                 int* fd) {
  const char* path = relativePath.empty() ? "." : relativePath.c_str();
  std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (!followLinks) resolve |= RESOLVE_NO_SYMLINKS;
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    *fd = openat2Call(folder, path, flags, resolve);
    if (*fd >= 0) return 0;
    if (errno == EAGAIN || errno == EINTR) continue;
    if (isRefusal(errno)) break;
    return errno;
  }
  return openStepwise(folder, relativePath, flags, followLinks, fd);
}

}  // namespace

int ConfinedWalk::open(int folder, const std::string& relativePath, int flags, int* error,
                       Links links, Walker walker) {
  int fd = -1;
  int failed = 0;
  const bool followLinks = links == Links::Inside;
  flags |= O_CLOEXEC;
  // A last link refused: the kernel refuses it as any other only when asked to follow it (with
  // O_PATH, O_NOFOLLOW would open the link itself); our walk looks at it in any case.
  if (!followLinks) flags = flags & O_PATH ? flags & ~O_NOFOLLOW : flags | O_NOFOLLOW;
  if (relativePath.find('\0') != std::string::npos) {
    failed = EINVAL;
  } else if (!relativePath.empty() && relativePath.front() == '/') {
    failed = EXDEV;
  } else if (walker == Walker::Kernel && kernelOffered()) {
    failed = openByKernel(folder, relativePath, flags, followLinks, &fd);
  } else {
    failed = openStepwise(folder, relativePath, flags, followLinks, &fd);
  }
  if (failed != 0) {
    *error = failed;
    return -1;
  }
  return fd;
}

bool ConfinedWalk::kernelOffered() {
  static const bool offered = [] {
    Descriptor top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top) return false;
    Descriptor below(openat2Call(top.get(), ".", O_PATH | O_CLOEXEC,
                                 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    return below.valid() || !(isRefusal(errno) || errno == E2BIG || errno == EINVAL);
  }();
  return offered;
}

}  // namespace platform
