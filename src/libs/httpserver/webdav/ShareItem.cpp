#include "httpserver/webdav/ShareItem.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "httpserver/core/HTTPLogging.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FolderReader.h"

namespace {

// How deep a folder copied may go: each level holds two descriptors while the levels below it
// are copied, so the copy stays well inside a common limit of 1024 descriptors.
constexpr int kMaxTreeDepth = 256;
// Names tried for a new item beside another before giving up.
constexpr int kTemporaryNameAttempts = 8;
// The most folders climbed from an item towards "/" when its place is compared with another's.
constexpr int kMaxClimb = 4096;
constexpr const char* kHiddenPrefix = ".share-";
constexpr std::size_t kHiddenDigits = 16;

// A hidden name of a fixed length, whatever the length of the name it stands in for: a name as
// long as the file system takes still has its new content made beside it.
std::string temporaryName() {
  std::string uuid = platform::makeUuid();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return kHiddenPrefix + uuid.substr(0, kHiddenDigits);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

// Runs `cleanup` after a failure without letting it change errno, which says what failed.
template <class Cleanup>
void keepingErrno(Cleanup cleanup) {
  const int error = errno;
  cleanup();
  errno = error;
}

// Whether the folder `folder`, or any folder above it up to "/", is `sought`; true as well when
// the climb cannot be finished, so that an undecided place counts as overlapping.
bool climbMeets(int folder, const struct stat& sought) {
  platform::Descriptor current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat here {};
  for (int step = 0; current && step < kMaxClimb; ++step) {
    if (::fstat(current.get(), &here) != 0) break;
    if (sameFile(here, sought)) break;
    current.reset(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (current && ::fstat(current.get(), &above) == 0 && sameFile(above, here)) {
      return false;  // "/" reached, its own parent
    }
  }
  return true;
}

bool copyLink(int fromFolder, const std::string& fromName, int toFolder,
              const std::string& toName) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlinkat(fromFolder, fromName.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
  target.resize(static_cast<std::size_t>(length));
  return ::symlinkat(target.c_str(), toFolder, toName.c_str()) == 0;
}

// One copy of a tree: the folder it makes for the item (its device and inode once made), so that
// a folder of the source that turns out to be the copy itself is not copied into itself.
struct CopyOutput {
  struct stat top {};
  bool known = false;
};

bool copyTree(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
              int depth, CopyOutput* output, bool* made);

// Copies the members of the folder `from` into the new folder `to`, read from `from`'s stream a
// buffer at a time while they are copied, so no list of its names is kept at any depth.
bool copyMembers(int from, int to, int depth, CopyOutput* output) {
  platform::FolderReader reader(from);
  platform::FolderReader::Entry entry;
  while (reader.next(&entry)) {
    const std::string name = entry.name;
    bool madeChild = false;
    if (!copyTree(from, name, to, name, depth + 1, output, &madeChild)) return false;
  }
  errno = reader.error();
  return reader.error() == 0;
}

bool copyFolder(platform::Descriptor from, int toFolder, const std::string& toName, int depth,
                CopyOutput* output, bool* made) {
  *made = ::mkdirat(toFolder, toName.c_str(), 0755) == 0;
  if (!*made) return false;
  platform::Descriptor to(
      ::openat(toFolder, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to) return false;
  if (!output->known) {
    if (::fstat(to.get(), &output->top) != 0) return false;
    output->known = true;
  }
  return copyMembers(from.get(), to.get(), depth, output);
}

// Copies the item `fromName` of `fromFolder` (a folder with everything in it, a link as the link
// it is) to the new name `toName` in `toFolder`. `made`: whether `toName` was made, so a failed
// copy knows what is its own to take away (false with EEXIST when something bore the name).
// The item is opened before it is looked at, without waiting: a pipe, a device or a socket
// put at its name is refused, never waited on.
bool copyTree(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
              int depth, CopyOutput* output, bool* made) {
  *made = false;
  platform::Descriptor from(::openat(fromFolder, fromName.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!from) {
    if (errno != ELOOP) return false;
    *made = copyLink(fromFolder, fromName, toFolder, toName);
    return *made;
  }
  struct stat attributes {};
  if (::fstat(from.get(), &attributes) != 0 || depth >= kMaxTreeDepth ||
      !(S_ISREG(attributes.st_mode) || S_ISDIR(attributes.st_mode))) {
    return false;
  }
  // The copy met in its own source (the folder it makes reached through the source): it is not
  // part of what was copied, and copying it would feed the copy into itself.
  if (output->known && sameFile(attributes, output->top)) return true;
  if (S_ISDIR(attributes.st_mode))
    return copyFolder(std::move(from), toFolder, toName, depth, output, made);
  int to = ::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
  *made = to >= 0;
  if (!*made) return false;
  int error = copyAll(from.get(), to) ? 0 : errno;
  // A copy is whole only once its close succeeds.
  if (::close(to) != 0 && error == 0) error = errno;
  errno = error;
  return error == 0;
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
  const int top = root.openFolderBelow(std::string(), &error);
  if (top < 0) {
    ::close(folder);
    if (openError) *openError = error;
    return std::nullopt;
  }
  return ShareItem(folder, top, std::move(name), relativePath);
}

ShareItem::ShareItem(int folder, int top, std::string name, std::string relativePath)
    : folder_(folder), top_(top), name_(std::move(name)), relativePath_(std::move(relativePath)) {}

ShareItem::ShareItem(ShareItem&& other) noexcept
    : folder_(other.folder_),
      top_(std::move(other.top_)),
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

int ShareItem::stagingFolder() const {
  struct stat top {};
  struct stat folder {};
  if (::fstat(top_.get(), &top) == 0 && ::fstat(folder_, &folder) == 0 &&
      top.st_dev == folder.st_dev)
    return top_.get();
  return folder_;
}

bool ShareItem::store(const std::function<bool(int fd)>& fill) const {
  if (isRoot()) return false;
  const int staging = stagingFolder();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = temporaryName();
    fd = ::openat(staging, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  int error = fill(fd) ? 0 : errno;
  if (::fchmod(fd, 0644) != 0 && error == 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(staging, temporary.c_str(), folder_, name_.c_str()) == 0)
    return true;
  if (error == 0) error = errno;
  ::unlinkat(staging, temporary.c_str(), 0);
  errno = error;
  return false;
}

bool ShareItem::moveInFrom(const std::string& file) const {
  if (isRoot()) return false;
  if (::chmod(file.c_str(), 0644) == 0 &&
      ::renameat(AT_FDCWD, file.c_str(), folder_, name_.c_str()) == 0)
    return true;
  if (errno != EXDEV) return false;
  platform::Descriptor source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return false;
  return store([&](int fd) { return copyAll(source.get(), fd); });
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

platform::ConfinedRemoval::Outcome ShareItem::remove() const {
  using platform::ConfinedRemoval;
  if (isRoot()) return ConfinedRemoval::Outcome{{ConfinedRemoval::Failure{"", EPERM}}, 1, true};
  return ConfinedRemoval::remove(folder_, name_);
}

bool ShareItem::overlaps(const ShareItem& other) const {
  std::optional<struct stat> mine = attributes();
  std::optional<struct stat> theirs = other.attributes();
  if (mine && theirs && sameFile(*mine, *theirs)) return true;
  if (mine && S_ISDIR(mine->st_mode) && climbMeets(other.folder_, *mine)) return true;
  return theirs && S_ISDIR(theirs->st_mode) && climbMeets(folder_, *theirs);
}

bool ShareItem::moveTo(const ShareItem& destination) const {
  if (isRoot() || destination.isRoot()) return false;
  return destination.takeFrom(folder_, name_);
}

bool ShareItem::copyTo(const ShareItem& destination) const {
  if (isRoot() || destination.isRoot()) return false;
  const int staging = destination.stagingFolder();
  std::string temporary;
  bool made = false;
  bool copied = false;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = temporaryName();
    CopyOutput output;
    copied = copyTree(folder_, name_, staging, temporary, 0, &output, &made);
    if (made || errno != EEXIST) break;
  }
  if (copied && destination.takeFrom(staging, temporary)) return true;
  if (made) keepingErrno([&] { platform::ConfinedRemoval::remove(staging, temporary); });
  return false;
}

bool ShareItem::takeFrom(int fromFolder, const std::string& fromName) const {
  std::optional<struct stat> incoming = attributesAt(fromFolder, fromName);
  std::optional<struct stat> old = attributes();
  if (!incoming) return false;
  if (!old) {
    if (::renameat2(fromFolder, fromName.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    // A file system that cannot promise it: the name was free a moment ago.
    return errno == EINVAL && ::renameat(fromFolder, fromName.c_str(), folder_, name_.c_str()) == 0;
  }
  // Neither a folder: one rename replaces the old item.
  if (!S_ISDIR(old->st_mode) && !S_ISDIR(incoming->st_mode))
    return ::renameat(fromFolder, fromName.c_str(), folder_, name_.c_str()) == 0;
  // A folder on either side: the two trade places in one step, and the old one, now at the
  // name the new one came from, is removed.
  if (::renameat2(fromFolder, fromName.c_str(), folder_, name_.c_str(), RENAME_EXCHANGE) != 0)
    return false;
  platform::ConfinedRemoval::remove(fromFolder, fromName);
  return true;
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

bool ShareItem::lacksStorage(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool ShareItem::isHiddenName(const std::string& name) {
  const std::size_t prefix = std::strlen(kHiddenPrefix);
  if (name.size() != prefix + kHiddenDigits || name.compare(0, prefix, kHiddenPrefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool ShareItem::namesHiddenItem(const std::string& relativePath) {
  std::size_t start = 0;
  while (start <= relativePath.size()) {
    const std::size_t slash = std::min(relativePath.find('/', start), relativePath.size());
    if (isHiddenName(relativePath.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

void ShareItem::sweepHiddenItems(const DocumentRoot& root) {
  platform::Descriptor top(root.openFolderBelow(std::string(), nullptr));
  if (!top) return;
  // Read a buffer at a time while hidden items go, so the top's names are never held; through a
  // descriptor that can be read (the root's folders are held as paths only).
  platform::Descriptor listed(::openat(top.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return;
  platform::FolderReader reader(listed.get());
  platform::FolderReader::Entry entry;
  while (reader.next(&entry)) {
    const std::string name = entry.name;
    if (!isHiddenName(name)) continue;
    const auto outcome = platform::ConfinedRemoval::remove(top.get(), name);
    if (!outcome.removed()) {
      HTTP_LOG_ERROR(kHTTPConnectionLogLevel, "Failed removing unfinished \"/%s\" (%zu left)",
                     name.c_str(), outcome.failureCount);
    }
  }
}
