#pragma once
// FolderHandle: a folder held open by its descriptor, and what lies below it opened from that
// very folder rather than by a whole path again. A walk below it follows no symbolic link at all
// (a link inside that leads out and one that leads back in are refused alike) and takes ".." only
// as far up as the folder: whatever is renamed or swapped for a link meanwhile, nothing opened
// lies outside it.
//
// The kernel walks the path (`openat2` with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where it offers
// that; where it refuses the call (an older kernel, a filter in a container) the walk is ours,
// with the same answers: one component at a time with `openat(..., O_NOFOLLOW)` from the folder
// walked last, ".." going back to the one before it. Any thread.

#include <memory>
#include <string>

namespace platform {

class FolderHandle {
 public:
  // Who walks a path below the folder; tests choose our own walk to see it answer the same.
  enum class Walk { Kernel, Stepwise };

  // The folder at `path` (its whole path followed as any open does), or null with the system's
  // error number in `error`.
  static std::shared_ptr<const FolderHandle> open(const std::string& path, int* error);
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The path it was opened by, as given.
  const std::string& path() const { return path_; }

  // Opens `relativePath` below the folder with `flags` (close-on-exec and no following of a last
  // link added); the descriptor is the caller's. -1 with the error number in `error`: EXDEV for a
  // path that would leave the folder (an absolute one included), ELOOP for a symbolic link on the
  // way, or what the open itself answered.
  int openBeneath(const std::string& relativePath, int flags, int* error,
                  Walk walk = Walk::Kernel) const;

 private:
  FolderHandle(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  int openStepwise(const std::string& relativePath, int flags, int* error) const;

  const std::string path_;
  const int fd_;
};

}  // namespace platform
