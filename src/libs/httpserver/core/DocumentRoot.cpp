#include "httpserver/core/DocumentRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

#include "httpserver/core/StandardPath.h"

namespace {

constexpr int kItemFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
// A step of our own walk: the item itself, never what a link names.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// The root's folder, by a path in which no link is followed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// The deepest a walk goes below the root: as deep as the longest path can name. It bounds the
// way down a walk keeps (a device and inode per folder; its descriptors are two at any depth).
constexpr std::size_t kMaxDepth = PATH_MAX / 2;
// Steps of one walk in all, ".." included: a bound on the work a tree of links pointing up and
// down can make.
constexpr std::size_t kMaxSteps = 16 * PATH_MAX;
// Tries of a walk given up for a rename meanwhile (EAGAIN) before the request is given up.
constexpr int kWalkAttempts = 3;

int openat2Call(int dirFd, const char* path, int flags, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

// The answers of a kernel (or a filter) that does not offer the call at all, as against an
// answer about the path.
bool isRefusal(int error) {
  return error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL;
}

std::optional<std::string> resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// `path` below `folder` (both resolved): the part after the folder's separator, "." for the
// folder itself; absent when it lies elsewhere.
std::optional<std::string> partBelow(const std::string& folder, const std::string& path) {
  if (path == folder) return std::string(".");
  std::string prefix = folder.back() == '/' ? folder : folder + "/";
  if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

int errorOf(int result) { return result < 0 ? errno : 0; }

// `path` (standardised, absolute) with its last component taken off; "/" stays "/".
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The folder's path (see DocumentRoot): `path` made absolute and resolved through every link it
// holds now; the components that do not resolve (missing, a dangling link, a loop) are kept as
// written below the longest part that does.
std::string settledPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    absolute = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + absolute;
  }
  standardizePathInPlace(absolute);
  std::string existing = absolute;
  while (true) {
    if (std::optional<std::string> resolved = resolvedPath(existing)) {
      // What does not resolve, from its separator on.
      const std::string missing = existing == "/" ? absolute : absolute.substr(existing.size());
      if (missing.empty()) return *resolved;
      return *resolved == "/" ? missing : *resolved + missing;
    }
    if (existing == "/") return absolute;
    existing = parentOf(existing);
  }
}

// A descriptor closed when it goes; -1 holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The components of `path` in order, empty ones dropped; a path ending in "/" ends in "." so
// that its last item must be a folder, as the kernel has it.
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

// Our own confined walk from the root's descriptor `root` (see DocumentRoot). The error number,
// or 0 with `fd` set to the item opened with `kItemFlags`.
class StepwiseWalk {
 public:
  StepwiseWalk(int root, bool followLinks) : root_(root), followLinks_(followLinks) {}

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
        *fd = ::openat(here(), name.c_str(), kItemFlags | O_NOFOLLOW);
        if (*fd >= 0) return 0;
        if (errno != ELOOP) return errno;
      }
      Descriptor step(::openat(here(), name.c_str(), kStepFlags));
      if (step.get() < 0) return errno;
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
        if (++links_ > DocumentRoot::kMaxLinks) return ELOOP;
        left.push_front(std::move(name));
        continue;
      }
      if (!followLinks_ || ++links_ > DocumentRoot::kMaxLinks) return ELOOP;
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
    *fd = ::openat(here(), ".", kItemFlags);
    return errorOf(*fd);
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

  // ".." goes back to the folder walked before, and only to it: the parent found now must be that
  // folder (device and inode), else the current folder was moved meanwhile and the walk is given
  // up to be tried again (EAGAIN), as the kernel gives up its own. One step, however deep.
  int stepUp() {
    if (trail_.empty()) return EXDEV;
    const Identity expected = trail_.back();
    trail_.pop_back();
    if (trail_.empty()) {
      here_.reset();
      // The root's own descriptor: its parent is no concern of the walk's.
      return 0;
    }
    Descriptor parent(::openat(here_.get(), "..", kStepFlags | O_DIRECTORY));
    if (parent.get() < 0) return errno;
    std::optional<Identity> found = identityOf(parent.get());
    if (!found) return errno;
    if (!(*found == expected)) return EAGAIN;
    here_ = std::move(parent);
    hereIdentity_ = expected;
    return 0;
  }

  const int root_;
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
int openStepwise(int root, const std::string& relativePath, bool followLinks, int* fd) {
  int error = EAGAIN;
  for (int attempt = 0; attempt < kWalkAttempts && error == EAGAIN; ++attempt)
    error = StepwiseWalk(root, followLinks).open(relativePath, fd);
  return error;
}

// Opens the folder at `path` (absolute) from "/" one component at a time, none a link (O_NOFOLLOW
// with O_DIRECTORY refuses a link as not a folder). Two descriptors at any depth.
int openFolderStepwise(const std::string& path, int* fd) {
  Descriptor here(::open("/", kFolderFlags));
  if (here.get() < 0) return errno;
  std::deque<std::string> components;
  prependComponents(path, &components);
  for (const std::string& name : components) {
    if (name == ".") continue;
    Descriptor next(::openat(here.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (next.get() < 0) return errno;
    here = std::move(next);
  }
  *fd = here.release();
  return 0;
}

// Whether the kernel serves both confined walks this root uses: one probe each, so that a
// refusal is never mistaken for an answer about a request.
bool kernelWalksOffered() {
  Descriptor top(openat2Call(AT_FDCWD, "/", kFolderFlags, RESOLVE_NO_SYMLINKS));
  if (top.get() < 0) return !isRefusal(errno);
  Descriptor below(
      openat2Call(top.get(), ".", kItemFlags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS));
  return below.get() >= 0 || !isRefusal(errno);
}

}  // namespace

std::shared_ptr<const DocumentRoot> DocumentRoot::open(std::string path, Walk walk) {
  if (walk == Walk::Beneath && !kernelWalksOffered()) walk = Walk::Stepwise;
  std::string folderPath = settledPath(path);
  return std::shared_ptr<const DocumentRoot>(
      new DocumentRoot(std::move(path), std::move(folderPath), walk));
}

DocumentRoot::DocumentRoot(std::string path, std::string folderPath, Walk walk)
    : path_(std::move(path)), folderPath_(std::move(folderPath)), walk_(walk) {}

int DocumentRoot::openFolder(int* fd) const {
  int error = 0;
  if (walk_ == Walk::Stepwise) {
    error = openFolderStepwise(folderPath_, fd);
  } else {
    *fd = openat2Call(AT_FDCWD, folderPath_.c_str(), kFolderFlags, RESOLVE_NO_SYMLINKS);
    error = errorOf(*fd);
  }
  // A link where a folder of the path should be (ELOOP from the kernel, ENOTDIR from our own
  // walk) is no folder to serve, as nothing there is.
  return error == ELOOP || error == ENOTDIR ? ENOENT : error;
}

std::optional<DocumentRoot::Item> DocumentRoot::openItem(const std::string& relativePath,
                                                         int* openError) const {
  Item item;
  int folderFd = -1;
  int error = openFolder(&folderFd);
  if (error == 0) {
    Descriptor folder(folderFd);
    error = openBelow(folder.get(), relativePath, true, &item.fd);
    if (error == EXDEV) error = openThroughAbsoluteLink(folder.get(), relativePath, &item.fd);
  }
  if (error == 0 && ::fstat(item.fd, &item.attributes) != 0) {
    error = errno;
    ::close(item.fd);
  }
  if (openError) *openError = error;
  if (error != 0) return std::nullopt;
  return item;
}

int DocumentRoot::openFolderBelow(const std::string& relativePath, int* openError) const {
  int error = 0;
  std::optional<Item> item = openItem(relativePath, &error);
  if (item && !S_ISDIR(item->attributes.st_mode)) {
    ::close(item->fd);
    item.reset();
    error = ENOTDIR;
  }
  if (openError) *openError = error;
  return item ? item->fd : -1;
}

int DocumentRoot::openBelow(int folder, const std::string& relativePath, bool followLinks,
                            int* fd) const {
  if (walk_ == Walk::Beneath) return openBeneath(folder, relativePath, followLinks, fd);
  return openStepwise(folder, relativePath, followLinks, fd);
}

int DocumentRoot::openBeneath(int folder, const std::string& relativePath, bool followLinks,
                              int* fd) const {
  const char* path = relativePath.empty() ? "." : relativePath.c_str();
  std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (!followLinks) resolve |= RESOLVE_NO_SYMLINKS;
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    *fd = openat2Call(folder, path, kItemFlags, resolve);
    if (*fd >= 0) return 0;
    if (errno != EAGAIN) return errno;
  }
  return openStepwise(folder, relativePath, followLinks, fd);
}

int DocumentRoot::openThroughAbsoluteLink(int folder, const std::string& relativePath,
                                          int* fd) const {
  std::optional<std::string> target = resolvedPath(folderPath_ + "/" + relativePath);
  std::optional<std::string> below = target ? partBelow(folderPath_, *target) : std::nullopt;
  if (!below) return EXDEV;
  int error = openBelow(folder, *below, false, fd);
  return error == ELOOP ? EXDEV : error;
}
