#pragma once
// DocumentRoot: the folder a server serves, opened as a directory descriptor, so that a request
// walks only its own path below the folder instead of the folder's whole path again, and no
// request can walk out of it, whatever happens to the folder or to the items in it meanwhile.
//
// The folder served is the one that bears the root's name, never what a link put there names.
// The name is looked at once, the first time a folder is found by it: a folder, or a symbolic
// link and the folder it led to (device and inode). A root that was a folder stays one: each
// request looks the name up without following a link, takes the folder that bears it now when it
// is not the one held open (removed and made again, moved away and replaced), and finds nothing
// while a link or anything but a folder stands there. A root that was a link keeps leading to
// the folder it led to: while it leads anywhere else, or nowhere, nothing is found. The folder
// that once bore the name is never served once another thing bears it.
//
// Items are opened relative to that descriptor. Where the kernel offers it, by `openat2` with
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: the kernel itself refuses a walk that leaves the
// folder, by "..", by a symbolic link pointing out of it or through a /proc link. The kernel
// gives up such a walk (EAGAIN) when something is renamed anywhere while it takes ".."; it is
// tried again a few times, then walked our own way. Where the kernel refuses the call (older
// kernels, or a filter in a container), always by our own walk, which behaves the same: one
// component at a time with `openat(..., O_NOFOLLOW)`, a symbolic link read from the very item
// that was looked at and its text walked in its place (at most 40 links), ".." taken back in one
// step to the folder walked before (each folder of the way held open, as deep as the walk goes),
// and refused (EXDEV) where it would leave the root, as is any absolute link. Neither walk ever
// follows a link the kernel resolves by a path name on its own, so an item swapped for a link
// between two steps cannot lead out.
//
// An absolute symbolic link is refused by both walks even when it points back inside; such an
// item is looked up once more by its resolved path and opened, when that lies inside the
// folder, by the same walk with no link left to follow.
//
// Any thread.

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"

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

  // Serves `path` (kept as given). `walk` Beneath becomes Stepwise by itself where the kernel
  // refuses it.
  static std::shared_ptr<const DocumentRoot> open(std::string path, Walk walk = Walk::Beneath);
  DocumentRoot(const DocumentRoot&) = delete;
  DocumentRoot& operator=(const DocumentRoot&) = delete;

  const std::string& path() const { return path_; }
  // Whether a folder that bore the root's name has been opened (false: none ever could be).
  bool isOpen() const EXCLUDES(mutex_);

  // Opens `relativePath` (a standardised path below the folder, without a leading separator;
  // empty for the folder itself) read-only, non-blocking and close-on-exec, and takes its
  // attributes from the descriptor. Absent with the system's error number in `openError` when
  // it cannot be opened, EXDEV when it would lie outside the folder, ENOENT when the root's name
  // stands for no folder to serve (see above).
  std::optional<Item> openItem(const std::string& relativePath, int* openError) const
      EXCLUDES(mutex_);

 private:
  // A folder opened by the root's name, and who it is.
  struct Folder {
    Folder(int fd, const struct stat& attributes);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const int fd;
    const dev_t device;
    const ino_t inode;
  };

  // What the root's name was when a folder was first found by it.
  enum class Name { Unseen, Folder, Link };

  DocumentRoot(std::string path, Walk walk);
  // The folder the root's name stands for now (see above); null with the error number when
  // there is none.
  std::shared_ptr<const Folder> currentFolder(int* error) const EXCLUDES(mutex_);
  // Opens the folder the name leads to, following it only where `named` (its `lstat`) is a
  // link; null with the error number when no folder is there.
  std::shared_ptr<const Folder> openFolder(const struct stat& named, int* error) const;
  // Takes our own walk for good where the kernel refuses `openat2` below `folder`.
  void probeWalk(int folder) const;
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
  mutable std::atomic<Walk> walk_;
  mutable platform::Mutex mutex_;
  mutable Name name_ GUARDED_BY(mutex_) = Name::Unseen;
  mutable std::shared_ptr<const Folder> folder_ GUARDED_BY(mutex_);
};
