#include "platform/foundation/FolderHandle.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {

namespace {

// The kernel gives up a walk (EAGAIN) when something is renamed anywhere while it takes "..":
// tried again a few times, then walked our own way.
constexpr int kKernelTries = 4;

// The folders of a walk, each held open, the first being the handle's own (not ours to close).
class WalkedFolders {
 public:
  explicit WalkedFolders(int root) { folders_.push_back(root); }
  ~WalkedFolders() {
    for (std::size_t i = 1; i < folders_.size(); ++i) ::close(folders_[i]);
  }
  WalkedFolders(const WalkedFolders&) = delete;
  WalkedFolders& operator=(const WalkedFolders&) = delete;
  int current() const { return folders_.back(); }
  // False at the folder itself: ".." would leave it.
  bool up() {
    if (folders_.size() == 1) return false;
    ::close(folders_.back());
    folders_.pop_back();
    return true;
  }
  void down(int fd) { folders_.push_back(fd); }

 private:
  std::vector<int> folders_;
};

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = end + 1;
  }
  return components;
}

}  // namespace

std::shared_ptr<const FolderHandle> FolderHandle::open(const std::string& path, int* error) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return std::shared_ptr<const FolderHandle>(new FolderHandle(path, fd));
}

FolderHandle::~FolderHandle() { ::close(fd_); }

int FolderHandle::openBeneath(const std::string& relativePath, int flags, int* error,
                              Walk walk) const {
  if (relativePath.find('\0') != std::string::npos) {
    *error = EINVAL;
    return -1;
  }
  if (!relativePath.empty() && relativePath.front() == '/') {
    *error = EXDEV;
    return -1;
  }
  if (walk == Walk::Kernel) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const char* path = relativePath.empty() ? "." : relativePath.c_str();
    for (int tries = 0; tries < kKernelTries; ++tries) {
      long fd = ::syscall(SYS_openat2, fd_, path, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;
      // Refused as a call, not as a walk: ours gives the answer.
      if (errno == ENOSYS || errno == EPERM) break;
      *error = errno;
      return -1;
    }
  }
  return openStepwise(relativePath, flags, error);
}

int FolderHandle::openStepwise(const std::string& relativePath, int flags, int* error) const {
  WalkedFolders walked(fd_);
  std::vector<std::string> components = componentsOf(relativePath);
  // The last component that names something rather than going up: what is opened in the end.
  std::size_t named = components.size();
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    if (component == "..") {
      if (!walked.up()) {
        *error = EXDEV;
        return -1;
      }
      continue;
    }
    bool last = i + 1 == components.size();
    if (last) {
      named = i;
      break;
    }
    int next = ::openat(walked.current(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat attributes {};
    if (next < 0 || ::fstat(next, &attributes) != 0) {
      *error = errno;
      if (next >= 0) ::close(next);
      return -1;
    }
    if (!S_ISDIR(attributes.st_mode)) {
      *error = S_ISLNK(attributes.st_mode) ? ELOOP : ENOTDIR;
      ::close(next);
      return -1;
    }
    walked.down(next);
  }
  const char* last = named < components.size() ? components[named].c_str() : ".";
  int fd = ::openat(walked.current(), last, flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) *error = errno;
  return fd;
}

}  // namespace platform
