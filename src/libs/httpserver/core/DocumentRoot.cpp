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

namespace {

constexpr int kItemFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
// A step of our own walk: the item itself, never what a link names.
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// The deepest a walk goes below the root: as deep as the longest path can name. It bounds the
// descriptors one walk holds, one per folder of its way.
constexpr std::size_t kMaxDepth = PATH_MAX / 2;
// Steps of one walk in all, ".." included: a bound on the work a tree of links pointing up and
// down can make.
constexpr std::size_t kMaxSteps = 16 * PATH_MAX;
// Tries of `openat2` given up for a rename elsewhere before the walk is ours.
constexpr int kBeneathAttempts = 3;

int openat2Call(int dirFd, const char* path, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = kItemFlags;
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
        trail_.push_back(std::move(step));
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
  int here() const { return trail_.empty() ? root_ : trail_.back().get(); }

  // ".." goes back to the folder walked before, held open since, rather than to whatever is the
  // parent of the current folder now: one step, however deep the walk.
  int stepUp() {
    if (trail_.empty()) return EXDEV;
    trail_.pop_back();
    return 0;
  }

  const int root_;
  const bool followLinks_;
  std::vector<Descriptor> trail_;  // the folders from the root to the current one, none a link
  int links_ = 0;
  std::size_t steps_ = 0;
};

}  // namespace

DocumentRoot::Folder::Folder(int descriptor, const struct stat& attributes)
    : fd(descriptor), device(attributes.st_dev), inode(attributes.st_ino) {}

DocumentRoot::Folder::~Folder() { ::close(fd); }

std::shared_ptr<const DocumentRoot> DocumentRoot::open(std::string path, Walk walk) {
  auto root = std::shared_ptr<const DocumentRoot>(new DocumentRoot(std::move(path), walk));
  int ignored = 0;
  root->currentFolder(&ignored);
  return root;
}

DocumentRoot::DocumentRoot(std::string path, Walk walk) : path_(std::move(path)), walk_(walk) {}

bool DocumentRoot::isOpen() const {
  platform::MutexLock lock(mutex_);
  return folder_ != nullptr;
}

std::shared_ptr<const DocumentRoot::Folder> DocumentRoot::currentFolder(int* error) const {
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0) {
    *error = errno;
    return nullptr;
  }
  Name name = Name::Unseen;
  std::shared_ptr<const Folder> held;
  {
    platform::MutexLock lock(mutex_);
    name = name_;
    held = folder_;
  }
  if (name == Name::Folder && !S_ISDIR(named.st_mode)) {
    *error = ENOENT;
    return nullptr;
  }
  if (name == Name::Link) {
    // Only ever the folder the link led to: it is held open, so no other folder takes its
    // device and inode meanwhile.
    struct stat led {};
    if (::stat(path_.c_str(), &led) != 0) {
      *error = errno;
      return nullptr;
    }
    if (held->device == led.st_dev && held->inode == led.st_ino) return held;
    *error = ENOENT;
    return nullptr;
  }
  if (held && held->device == named.st_dev && held->inode == named.st_ino) return held;
  std::shared_ptr<const Folder> folder = openFolder(named, error);
  if (!folder) return nullptr;
  probeWalk(folder->fd);
  const Name seen = S_ISLNK(named.st_mode) ? Name::Link : Name::Folder;
  platform::MutexLock lock(mutex_);
  // Another request may have seen the name first, as it was then.
  if (name_ == Name::Unseen) name_ = seen;
  if (name_ != seen) {
    *error = ENOENT;
    return nullptr;
  }
  if (name_ == Name::Link && folder_) return folder_;
  folder_ = folder;
  return folder;
}

std::shared_ptr<const DocumentRoot::Folder> DocumentRoot::openFolder(const struct stat& named,
                                                                     int* error) const {
  // A folder seen at the name is opened only if it still is one: a link put there meanwhile
  // is not followed.
  const int follow = S_ISLNK(named.st_mode) ? 0 : O_NOFOLLOW;
  Descriptor fd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | follow));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) {
    *error = errno;
    return nullptr;
  }
  if (!S_ISDIR(opened.st_mode)) {
    *error = ENOTDIR;
    return nullptr;
  }
  return std::make_shared<const Folder>(fd.release(), opened);
}

void DocumentRoot::probeWalk(int folder) const {
  if (walk_.load() != Walk::Beneath) return;
  // One probe, so that a refusal is never mistaken for an answer about a request.
  int probe = openat2Call(folder, ".", RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (probe >= 0) {
    ::close(probe);
  } else if (isRefusal(errno)) {
    walk_.store(Walk::Stepwise);
  }
}

std::optional<DocumentRoot::Item> DocumentRoot::openItem(const std::string& relativePath,
                                                         int* openError) const {
  Item item;
  int error = 0;
  if (std::shared_ptr<const Folder> folder = currentFolder(&error)) {
    error = openBelow(folder->fd, relativePath, true, &item.fd);
    if (error == EXDEV) error = openThroughAbsoluteLink(folder->fd, relativePath, &item.fd);
  }
  if (error == 0 && ::fstat(item.fd, &item.attributes) != 0) {
    error = errno;
    ::close(item.fd);
  }
  if (openError) *openError = error;
  if (error != 0) return std::nullopt;
  return item;
}

int DocumentRoot::openBelow(int folder, const std::string& relativePath, bool followLinks,
                            int* fd) const {
  if (walk_.load() == Walk::Stepwise)
    return StepwiseWalk(folder, followLinks).open(relativePath, fd);
  return openBeneath(folder, relativePath, followLinks, fd);
}

int DocumentRoot::openBeneath(int folder, const std::string& relativePath, bool followLinks,
                              int* fd) const {
  const char* path = relativePath.empty() ? "." : relativePath.c_str();
  std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (!followLinks) resolve |= RESOLVE_NO_SYMLINKS;
  for (int attempt = 0; attempt < kBeneathAttempts; ++attempt) {
    *fd = openat2Call(folder, path, resolve);
    if (*fd >= 0) return 0;
    if (errno != EAGAIN) return errno;
  }
  return StepwiseWalk(folder, followLinks).open(relativePath, fd);
}

int DocumentRoot::openThroughAbsoluteLink(int folder, const std::string& relativePath,
                                          int* fd) const {
  std::optional<std::string> root = resolvedPath(path_);
  std::optional<std::string> target = resolvedPath(path_ + "/" + relativePath);
  std::optional<std::string> below = root && target ? partBelow(*root, *target) : std::nullopt;
  if (!below) return EXDEV;
  int error = openBelow(folder, *below, false, fd);
  return error == ELOOP ? EXDEV : error;
}
