#pragma once
// FolderHandle: a folder held open by its descriptor, and what lies below it opened from that
// very folder rather than by a whole path again, by the confined walk (`ConfinedWalk`): ".."
// taken only as far up as the folder, and by default no symbolic link followed at all (a link
// inside that leads out and one that leads back in are refused alike). Whatever is renamed or
// swapped for a link meanwhile, nothing opened lies outside it; the walk holds two descriptors
// whatever the depth, whichever walks it. Any thread.

#include <memory>
#include <string>

#include "platform/foundation/ConfinedWalk.h"
#include "platform/foundation/Descriptor.h"

namespace platform {

class FolderHandle {
 public:
  // The folder at `path` (its whole path followed as any open does), or null with the system's
  // error number in `error`.
  static std::shared_ptr<const FolderHandle> open(const std::string& path, int* error);
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The path it was opened by, as given.
  const std::string& path() const { return path_; }

  // Opens `relativePath` below the folder with `flags`, as `ConfinedWalk::open` does: the
  // descriptor is the caller's; -1 with the error number in `error` (EXDEV for a path that would
  // leave the folder, an absolute one included; ELOOP for a symbolic link refused).
  int openBeneath(const std::string& relativePath, int flags, int* error,
                  ConfinedWalk::Links links = ConfinedWalk::Links::Refused,
                  ConfinedWalk::Walker walker = ConfinedWalk::Walker::Kernel) const {
    return ConfinedWalk::open(fd_.get(), relativePath, flags, error, links, walker);
  }

 private:
  FolderHandle(std::string path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  const std::string path_;
  const Descriptor fd_;
};

}  // namespace platform
