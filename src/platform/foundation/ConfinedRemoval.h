#pragma once
// ConfinedRemoval: removes an item beneath a folder given by its descriptor, and everything
// below it, by names read from descriptors and removed relative to them (`unlinkat`), never by
// a path walked again. Whatever is renamed or swapped for a link meanwhile, nothing that was
// not below the item when the walk went down is listed, and a symbolic link is removed as a
// link wherever it stands, never followed.
//
// The walk holds at most two descriptors of its own at any depth (the folder it empties, and a
// listing of it or, for a moment, the folder it goes to) and keeps the way down as the device
// and inode of each folder. It goes up by "..", taken only when the parent found is the folder
// it came down from; otherwise the item was moved meanwhile and the walk starts again from the
// folder given, a few times at most. Its work is bounded: entries handled and depth alike.
//
// Any thread; the caller keeps the folder's descriptor open for the call.

#include <cstddef>
#include <string>

namespace platform {

class ConfinedRemoval {
 public:
  // The deepest folder emptied below the item.
  static constexpr std::size_t kMaxDepth = 4096;
  // Entries removed or looked into in one call, over all its tries.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 22;
  // Walks started again after the item or a folder in it moved meanwhile.
  static constexpr int kAttempts = 8;

  // Removes `name` (one path component) beneath the folder `folder`, with all it holds. 0 when
  // nothing of that name is left beneath it (also when there was none), else the system's error
  // number of the step that failed (what is removed by then stays removed): EINVAL for a name
  // that is not one component, ENAMETOOLONG past kMaxDepth, ELOOP past kMaxEntries, EAGAIN when
  // the item kept moving through every try.
  static int remove(int folder, const std::string& name);
};

}  // namespace platform
