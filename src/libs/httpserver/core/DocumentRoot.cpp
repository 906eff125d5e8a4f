#include "httpserver/core/DocumentRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "httpserver/core/StandardPath.h"

namespace {

constexpr int kItemFlags = O_RDONLY | O_NONBLOCK;
// The root's folder, opened beneath "/" with no link followed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY;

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

}  // namespace

using platform::ConfinedWalk;
using platform::Descriptor;

std::shared_ptr<const DocumentRoot> DocumentRoot::open(std::string path, Walk walk) {
  if (walk == Walk::Beneath && !ConfinedWalk::kernelOffered()) walk = Walk::Stepwise;
  std::string folderPath = settledPath(path);
  Descriptor top(::open("/", kFolderFlags | O_CLOEXEC));
  return std::shared_ptr<const DocumentRoot>(
      new DocumentRoot(std::move(path), std::move(folderPath), walk, std::move(top)));
}

DocumentRoot::DocumentRoot(std::string path, std::string folderPath, Walk walk, Descriptor top)
    : path_(std::move(path)),
      folderPath_(std::move(folderPath)),
      folderBelowTop_(folderPath_.substr(1)),
      walk_(walk),
      top_(std::move(top)) {}

int DocumentRoot::openFolder(Descriptor* fd) const {
  if (!top_) return ENOENT;
  int error = 0;
  fd->reset(ConfinedWalk::open(
      top_.get(), folderBelowTop_, kFolderFlags, &error, ConfinedWalk::Links::Refused,
      walk_ == Walk::Stepwise ? ConfinedWalk::Walker::Stepwise : ConfinedWalk::Walker::Kernel));
  if (*fd) return 0;
  // A link where a folder of the path should be (ELOOP, or ENOTDIR for a link at the last
  // component) is no folder to serve, as nothing there is.
  return error == ELOOP || error == ENOTDIR ? ENOENT : error;
}

std::optional<DocumentRoot::Item> DocumentRoot::openItem(const std::string& relativePath,
                                                         int* openError) const {
  Item item;
  Descriptor folder;
  int error = openFolder(&folder);
  int fd = -1;
  if (error == 0) {
    error = openBelow(folder.get(), relativePath, ConfinedWalk::Links::Inside, &fd);
    if (error == EXDEV) error = openThroughAbsoluteLink(folder.get(), relativePath, &fd);
  }
  item.fd.reset(fd);
  if (error == 0 && ::fstat(item.fd.get(), &item.attributes) != 0) error = errno;
  if (openError) *openError = error;
  if (error != 0) return std::nullopt;
  return item;
}

int DocumentRoot::openFolderBelow(const std::string& relativePath, int* openError) const {
  int error = 0;
  std::optional<Item> item = openItem(relativePath, &error);
  if (item && !S_ISDIR(item->attributes.st_mode)) {
    item.reset();
    error = ENOTDIR;
  }
  if (openError) *openError = error;
  return item ? item->fd.release() : -1;
}

int DocumentRoot::openBelow(int folder, const std::string& relativePath, ConfinedWalk::Links links,
                            int* fd) const {
  int error = 0;
  *fd = ConfinedWalk::open(
      folder, relativePath, kItemFlags, &error, links,
      walk_ == Walk::Stepwise ? ConfinedWalk::Walker::Stepwise : ConfinedWalk::Walker::Kernel);
  return *fd < 0 ? error : 0;
}

int DocumentRoot::openThroughAbsoluteLink(int folder, const std::string& relativePath,
                                          int* fd) const {
  std::optional<std::string> target = resolvedPath(folderPath_ + "/" + relativePath);
  std::optional<std::string> below = target ? partBelow(folderPath_, *target) : std::nullopt;
  if (!below) return EXDEV;
  int error = openBelow(folder, *below, ConfinedWalk::Links::Refused, fd);
  return error == ELOOP ? EXDEV : error;
}
