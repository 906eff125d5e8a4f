#pragma once
// DocumentRoot: the folder a server serves. Each request opens the folder by a path in which no
// link is followed, then opens its item relative to that descriptor, so that no request can walk
// out of the folder, whatever happens to the folder, to the folders above it or to the items in
// it meanwhile.
//
// The folder's path is settled once, when the root is opened: the path given, resolved through
// any link it holds then (a root given as a link serves the folder the link led to). A part that
// does not exist yet (a learner's folder not made yet) is kept as written below the part that
// does. From then on no name is trusted: each request opens that path from "/" with no link
// allowed in any component (`openat2` RESOLVE_NO_SYMLINKS, or our own walk, one component at a
// time with O_NOFOLLOW), so a link put at the root's name or at any folder above it finds nothing
// (ENOENT) until a real folder is there again; a folder removed and made again, or moved away and
// replaced, is served as the one that bears the path now.
//
// Items are opened relative to that descriptor. Where the kernel offers it, by `openat2` with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: the kernel itself refuses a walk that leaves the
// folder, by "..", by a symbolic link pointing out of it or through a /proc link. The kernel
// gives up such a walk (EAGAIN) when something is renamed anywhere while it takes ".."; it is
// tried again a few times, then walked our own way. Where the kernel refuses the call (older
// kernels, or a filter in a container), always by our own walk, which behaves the same: one
// component at a time with `openat(..., O_NOFOLLOW)`, a symbolic link read from the very item
// that was looked at and its text walked in its place (at most 40 links), and refused (EXDEV)
// where it would leave the root, as is any absolute link. Besides the root's, it holds two
// descriptors whatever the depth: the folder it stands in and the item it looks at. The way down
// is kept as the device and inode of each folder, so ".." is one step, taken only when the
// parent it finds is the folder walked before (else the walk is given up, EAGAIN, and tried
// again, as the kernel's).
// Neither walk ever follows a link the kernel resolves by a path name on its own, so an item
// swapped for a link between two steps cannot lead out.
//
// An absolute symbolic link is refused by both walks even when it points back inside; such an
// item is looked up once more by its resolved path and opened, when that lies inside the
// folder, by the same walk with no link left to follow.
//
// Any thread.

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

class DocumentRoot {
 public:
  // How items are opened: by the kernel's confined walk, or by our own walk (where the kernel
  // refuses it; tests choose it to check it gives the same answers).
  enum class Walk { Beneath, Stepwise };

  // An open item: its descriptor (the caller's to close) and the descriptor's `fstat`.
  struct Item {
    int fd = -1;
    struct stat attributes {};
  };

  // The longest chain of symbolic links followed in one path, as the kernel's.
  static constexpr int kMaxLinks = 40;

  // Serves `path` (kept as given); the folder's path is settled here (see above). `walk` Beneath
  // becomes Stepwise by itself where the kernel refuses it.
  static std::shared_ptr<const DocumentRoot> open(std::string path, Walk walk = Walk::Beneath);
  DocumentRoot(const DocumentRoot&) = delete;
  DocumentRoot& operator=(const DocumentRoot&) = delete;

  const std::string& path() const { return path_; }
  // The absolute path opened at each request, with no link in it when it was settled.
  const std::string& folderPath() const { return folderPath_; }
  Walk walk() const { return walk_; }

  // Opens `relativePath` (a standardised path below the folder, without a leading separator;
  // empty for the folder itself) read-only, non-blocking and close-on-exec, and takes its
  // attributes from the descriptor. Absent with the system's error number in `openError` when
  // it cannot be opened, EXDEV when it would lie outside the folder, ENOENT when no folder is
  // at the folder's path now (or a link is, there or above it).
  std::optional<Item> openItem(const std::string& relativePath, int* openError) const;
  // Opens the folder `relativePath` names as `openItem` opens an item (empty: the folder
  // itself), for the calls relative to it (`openat`, `mkdirat`, `unlinkat`, `renameat`) of a
  // request that changes what lies in it: the descriptor (the caller's to close), or -1 with the
  // error number in `openError` (as `openItem`'s; ENOTDIR when the item is not a folder).
  int openFolderBelow(const std::string& relativePath, int* openError) const;

 private:
  DocumentRoot(std::string path, std::string folderPath, Walk walk);
  // Opens the folder at `folderPath_` with no link followed; the error number, or 0 with `fd`
  // set to an O_PATH descriptor.
  int openFolder(int* fd) const;
  // A walk refused by `openat2` on its own (EAGAIN: a rename somewhere meanwhile) is tried
  // again, then walked our own way.
  int openBeneath(int folder, const std::string& relativePath, bool followLinks, int* fd) const;
  // Opens `relativePath` below `folder` by the walk in use; the error number, or 0 with `fd`
  // set. Without `followLinks` any symbolic link on the way is refused (ELOOP).
  int openBelow(int folder, const std::string& relativePath, bool followLinks, int* fd) const;
  // After a walk refused an item as leaving the folder: an absolute link may still point inside
  // it. Its resolved path, if inside, is opened by the same walk with no link left to follow.
  int openThroughAbsoluteLink(int folder, const std::string& relativePath, int* fd) const;

  const std::string path_;
  const std::string folderPath_;
  const Walk walk_;
};
