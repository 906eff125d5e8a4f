#include "httpserver/webdav/ShareItem.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/foundation/Digest.h"

namespace {

// How deep a folder removed or copied may go: each level holds one descriptor while the levels
// below it are walked, so the walk stays well inside a common limit of 1024 descriptors.
constexpr int kMaxTreeDepth = 256;
// Names tried for a new file beside an item before giving up.
constexpr int kTemporaryNameAttempts = 8;

bool copyAll(int from, int to) {
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!ShareItem::writeAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
}

std::optional<struct stat> attributesAt(int folder, const std::string& name) {
  struct stat attributes {};
  if (::fstatat(folder, name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return attributes;
}

// The folder `name` in `folder`, itself and not what a link there names, opened for listing.
DIR* openListing(int folder, const std::string& name) {
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (!listing) ::close(fd);
  return listing;
}

// The names in a listing but "." and "..", read whole before anything is changed in it.
std::vector<std::string> namesIn(DIR* listing) {
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

bool removeTree(int folder, const std::string& name, int depth) {
  std::optional<struct stat> attributes = attributesAt(folder, name);
  if (!attributes) return false;
  if (!S_ISDIR(attributes->st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0;
  if (depth >= kMaxTreeDepth) return false;
  DIR* listing = openListing(folder, name);
  if (!listing) return false;
  bool removed = true;
  for (const std::string& entry : namesIn(listing))
    removed = removeTree(::dirfd(listing), entry, depth + 1) && removed;
  ::closedir(listing);
  return removed && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

bool copyFile(int fromFolder, const std::string& fromName, int toFolder,
              const std::string& toName) {
  int from = ::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return false;
  int to = ::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
  bool copied = to >= 0 && copyAll(from, to);
  if (to >= 0) copied = ::close(to) == 0 && copied;
  ::close(from);
  return copied;
}

bool copyLink(int fromFolder, const std::string& fromName, int toFolder,
              const std::string& toName) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlinkat(fromFolder, fromName.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
  target.resize(static_cast<std::size_t>(length));
  return ::symlinkat(target.c_str(), toFolder, toName.c_str()) == 0;
}

bool copyTree(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
              int depth) {
  std::optional<struct stat> attributes = attributesAt(fromFolder, fromName);
  if (!attributes) return false;
  if (S_ISREG(attributes->st_mode)) return copyFile(fromFolder, fromName, toFolder, toName);
  if (S_ISLNK(attributes->st_mode)) return copyLink(fromFolder, fromName, toFolder, toName);
  if (!S_ISDIR(attributes->st_mode) || depth >= kMaxTreeDepth) return false;
  DIR* from = openListing(fromFolder, fromName);
  if (!from) return false;
  // The names are read before the copy is made: a copy made inside its own source (through a
  // link inside the share) is not copied into itself again.
  std::vector<std::string> names = namesIn(from);
  bool copied = ::mkdirat(toFolder, toName.c_str(), 0755) == 0;
  DIR* to = copied ? openListing(toFolder, toName) : nullptr;
  copied = to != nullptr;
  for (std::size_t i = 0; copied && i < names.size(); ++i)
    copied = copyTree(::dirfd(from), names[i], ::dirfd(to), names[i], depth + 1);
  if (to) ::closedir(to);
  ::closedir(from);
  return copied;
}

}  // namespace

std::optional<ShareItem> ShareItem::open(const DocumentRoot& root, const std::string& relativePath,
                                         int* openError) {
  const std::size_t slash = relativePath.rfind('/');
  const std::string folderPath =
      slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
  std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
  int error = 0;
  int folder = root.openFolderBelow(relativePath.empty() ? std::string() : folderPath, &error);
  if (openError) *openError = error;
  if (folder < 0) return std::nullopt;
  return ShareItem(folder, std::move(name), relativePath);
}

ShareItem::ShareItem(int folder, std::string name, std::string relativePath)
    : folder_(folder), name_(std::move(name)), relativePath_(std::move(relativePath)) {}

ShareItem::ShareItem(ShareItem&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      relativePath_(std::move(other.relativePath_)) {
  other.folder_ = -1;
}

ShareItem::~ShareItem() {
  if (folder_ >= 0) ::close(folder_);
}

std::optional<struct stat> ShareItem::attributes() const {
  if (!isRoot()) return attributesAt(folder_, name_);
  struct stat attributes {};
  if (::fstat(folder_, &attributes) != 0) return std::nullopt;
  return attributes;
}

bool ShareItem::isFolder() const {
  std::optional<struct stat> found = attributes();
  return found && S_ISDIR(found->st_mode);
}

bool ShareItem::store(const std::function<bool(int fd)>& fill) const {
  if (isRoot()) return false;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = name_ + ".upload-" + platform::makeUuid().substr(0, 8);
    fd = ::openat(folder_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool written = fill(fd);
  written = ::fchmod(fd, 0644) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (written && ::renameat(folder_, temporary.c_str(), folder_, name_.c_str()) == 0) return true;
  ::unlinkat(folder_, temporary.c_str(), 0);
  return false;
}

bool ShareItem::moveInFrom(const std::string& file) const {
  if (isRoot()) return false;
  if (::chmod(file.c_str(), 0644) == 0 &&
      ::renameat(AT_FDCWD, file.c_str(), folder_, name_.c_str()) == 0)
    return true;
  if (errno != EXDEV) return false;
  int source = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  bool stored = store([&](int fd) { return copyAll(source, fd); });
  ::close(source);
  return stored;
}

bool ShareItem::makeFolder() const {
  if (isRoot()) {
    errno = EEXIST;
    return false;
  }
  return ::mkdirat(folder_, name_.c_str(), 0755) == 0;
}

bool ShareItem::makeEmptyFile() const {
  if (isRoot()) {
    errno = EEXIST;
    return false;
  }
  int fd =
      ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

bool ShareItem::remove() const { return !isRoot() && removeTree(folder_, name_, 0); }

bool ShareItem::moveTo(const ShareItem& destination) const {
  if (isRoot() || destination.isRoot()) return false;
  return ::renameat(folder_, name_.c_str(), destination.folder_, destination.name_.c_str()) == 0;
}

bool ShareItem::copyTo(const ShareItem& destination) const {
  if (isRoot() || destination.isRoot()) return false;
  return copyTree(folder_, name_, destination.folder_, destination.name_, 0);
}

bool ShareItem::writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}
