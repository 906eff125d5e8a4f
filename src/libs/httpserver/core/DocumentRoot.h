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
// Items are opened relative to that descriptor by the platform's confined walk
// (`platform::ConfinedWalk`) with links followed while they stay inside: the kernel's where it
// offers it, else our own, one component at a time, two descriptors at any depth besides the
// root's. Neither ever follows a link the kernel resolves by a path name on its own, so an item
// swapped for a link between two steps cannot lead out. The folder itself is opened by the same
// walk beneath "/", with no link allowed.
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

#include "platform/foundation/ConfinedWalk.h"
#include "platform/foundation/Descriptor.h"

class DocumentRoot {
 public:
  // How items are opened: by the kernel's confined walk, or by our own walk (where the kernel
  // refuses it; tests choose it to check it gives the same answers).
  enum class Walk { Beneath, Stepwise };

  // An open item: its descriptor and the descriptor's `fstat`.
  struct Item {
    platform::Descriptor fd;
    struct stat attributes {};
  };

  // The longest chain of symbolic links followed in one path, as the kernel's.
  static constexpr int kMaxLinks = platform::ConfinedWalk::kMaxLinks;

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
  DocumentRoot(std::string path, std::string folderPath, Walk walk, platform::Descriptor top);
  // Opens the folder at `folderPath_` with no link followed; the error number, or 0 with `fd`
  // set to an O_PATH descriptor.
  int openFolder(platform::Descriptor* fd) const;
  // Opens `relativePath` below `folder` by the walk in use; the error number, or 0 with `fd`
  // set. With `links` Refused any symbolic link on the way is refused (ELOOP).
  int openBelow(int folder, const std::string& relativePath, platform::ConfinedWalk::Links links,
                int* fd) const;
  // After a walk refused an item as leaving the folder: an absolute link may still point inside
  // it. Its resolved path, if inside, is opened by the same walk with no link left to follow.
  int openThroughAbsoluteLink(int folder, const std::string& relativePath, int* fd) const;

  const std::string path_;
  const std::string folderPath_;
  // The same path below "/", as the walk takes it at each request.
  const std::string folderBelowTop_;
  const Walk walk_;
  // "/", beneath which the folder is opened at each request.
  const platform::Descriptor top_;
};
