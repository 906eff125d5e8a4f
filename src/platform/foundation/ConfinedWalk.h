#pragma once
// ConfinedWalk: opens what lies beneath a folder, given by its descriptor, so that nothing opened
// lies outside it, whatever is renamed or swapped for a link meanwhile: ".." is taken only as far
// up as the folder, an absolute path is refused (EXDEV), and no link is ever resolved by the
// kernel by a name on its own.
//
// Links on the way are either refused (`Links::Refused`: any symbolic link, the last component's
// included, ELOOP) or followed while they stay inside (`Links::Inside`: the link's text is walked
// in its place, from the folder the link is in; one leading out by ".." or by an absolute text is
// refused, EXDEV; more than 40 in one path, ELOOP).
//
// The kernel walks (`openat2` with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, and
// RESOLVE_NO_SYMLINKS when links are refused) where it offers that. It gives up a walk (EAGAIN)
// when something is renamed anywhere while the walk takes ".."; the walk is tried again a few
// times, then walked our own way. Where the kernel refuses the call (an older kernel, a filter
// in a container), the walk is ours, with the same answers: one component at a time with
// `openat(..., O_NOFOLLOW)`, a link read from the very item that was looked at. Ours holds two
// descriptors whatever the depth: the folder it stands in and the item it looks at. The way down
// is kept as the device and inode of each folder, so ".." is one step, taken only when the
// parent found is the folder walked before (else the walk is given up and tried again, as the
// kernel's).
//
// Any thread.

#include <string>

namespace platform {

class ConfinedWalk {
 public:
  // Whether symbolic links on the way are refused or followed while they stay inside.
  enum class Links { Refused, Inside };
  // Who walks: the kernel where it offers the call (else ours), or ours (tests choose it to see
  // it answer the same).
  enum class Walker { Kernel, Stepwise };

  // The longest chain of symbolic links followed in one path, as the kernel's.
  static constexpr int kMaxLinks = 40;

  // Opens `relativePath` (empty: the folder itself) beneath the folder `folder` with `flags`
  // (close-on-exec added, and no following of a last link when links are refused). The
  // descriptor is the caller's; -1 with the system's error number in `error`: EXDEV for a way
  // out of the folder, ELOOP for a link refused (or too many), EINVAL for a NUL in the path, or
  // what the open itself answered.
  static int open(int folder, const std::string& relativePath, int flags, int* error,
                  Links links = Links::Refused, Walker walker = Walker::Kernel);

  // Whether the kernel offers its confined walk to this process (asked once).
  static bool kernelOffered();
};

}  // namespace platform
