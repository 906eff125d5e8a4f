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
// The deepest a walk goes below the root: as deep as the longest path can name.
constexpr std::size_t kMaxDepth = PATH_MAX / 2;
// Steps of one walk in all, ".." taken back along the folders walked included: a bound on the
// work a tree of links pointing up and down can make.
constexpr std::size_t kMaxSteps = 16 * PATH_MAX;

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
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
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
        trail_.push_back(name);
        here_ = std::move(step);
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
  int here() const { return here_.get() >= 0 ? here_.get() : root_; }

  // ".." goes back along the folders walked from the root, by their names and with no link
  // followed, rather than to whatever is the parent of the current folder now.
  int stepUp() {
    if (trail_.empty()) return EXDEV;
    trail_.pop_back();
    Descriptor folder;
    for (const std::string& name : trail_) {
      if (++steps_ > kMaxSteps) return ELOOP;
      Descriptor next(::openat(folder.get() >= 0 ? folder.get() : root_, name.c_str(),
                               kStepFlags | O_DIRECTORY));
      if (next.get() < 0) return errno;
      folder = std::move(next);
    }
    here_ = std::move(folder);
    return 0;
  }

  const int root_;
  const bool followLinks_;
  Descriptor here_;                 // -1: the root itself
  std::vector<std::string> trail_;  // the folders from the root to `here_`, none a link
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
  if (::stat(path_.c_str(), &named) != 0) {
    *error = errno;
    return nullptr;
  }
  {
    platform::MutexLock lock(mutex_);
    if (folder_ && folder_->device == named.st_dev && folder_->inode == named.st_ino)
      return folder_;
  }
  int fd = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0) {
    *error = errno;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto folder = std::make_shared<const Folder>(fd, opened);
  if (walk_.load() == Walk::Beneath) {
    // One probe, so that a refusal is never mistaken for an answer about a request.
    int probe = openat2Call(fd, ".", RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (probe >= 0) {
      ::close(probe);
    } else if (isRefusal(errno)) {
      walk_.store(Walk::Stepwise);
    }
  }
  platform::MutexLock lock(mutex_);
  folder_ = folder;
  return folder;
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
  const char* path = relativePath.empty() ? "." : relativePath.c_str();
  std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (!followLinks) resolve |= RESOLVE_NO_SYMLINKS;
  *fd = openat2Call(folder, path, resolve);
  return errorOf(*fd);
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
