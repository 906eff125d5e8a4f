#pragma once
// ConfinedRemoval: removes an item beneath a folder given by its descriptor, and everything
// below it at any depth, by names read from descriptors and removed relative to them
// (`unlinkat`), never by a path walked again. Each folder is opened beneath the one above it with
// no link followed, so whatever is renamed or swapped for a link meanwhile, nothing that was not
// below the item when the walk went down is touched, and a symbolic link is removed as a link
// wherever it stands.
//
// Bounded whatever the tree holds:
// - descriptors: two of its own at any depth (the folder it empties and, for a moment, the one it
//   goes to). It keeps the way down as the device and inode of each folder and goes up by "..",
//   taken only when the parent found is the folder it came down from; otherwise the tree moved
//   meanwhile and the walk starts again from the folder given, a few times at most.
// - memory: entries are read a fixed buffer at a time, acted on and forgotten; back from a folder
//   below, the listing goes on from where it stood, and a folder is listed again from its start
//   until a listing finds nothing, so no list of names is ever kept. What grows with depth is
//   the way down (a few words a folder, kMaxDepth at most) and the path below the item
//   (kMaxPathBytes at most).
// - work: each entry looked at counts, and each buffer of entries read; past the budget of a
//   call the walk stops where it is (`finished` false) and a later call goes on.
//
// What cannot be removed is reported once, by its path below the item and the error number, and
// the folders above it are kept (they still hold it); everything else goes. A member gone
// already is no failure; the item itself missing is (ENOENT, path ""). At most
// kMaxReportedFailures are listed, within kMaxReportedBytes of paths (the first always); the
// count says how many there were.
//
// Any thread; the caller keeps the folder's descriptor open for the call.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class ConfinedRemoval {
 public:
  struct Failure {
    std::string path;  // below the item, "/"-separated; "" for the item itself
    int error = 0;
  };
  struct Outcome {
    std::vector<Failure> failures;  // the first of them, within the bounds above
    std::size_t failureCount = 0;
    // False when the budget of entries ran out first: what is left stays, for a later call.
    bool finished = true;
    bool removed() const { return finished && failureCount == 0; }
  };

  // The deepest folder emptied below the item; a folder past it is reported ENAMETOOLONG.
  static constexpr std::size_t kMaxDepth = 4096;
  // The longest path below the item the walk goes down to; past it, as past kMaxDepth.
  static constexpr std::size_t kMaxPathBytes = 32 * 1024;
  // Entries looked at and buffers of them read in one call, over all its tries.
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 22;
  // Walks started again after the item or a folder in it moved meanwhile.
  static constexpr int kAttempts = 8;
  static constexpr std::size_t kMaxReportedFailures = 256;
  static constexpr std::size_t kMaxReportedBytes = 64 * 1024;

  // Removes `name` (one path component: EINVAL otherwise) beneath the folder `folder`, a file, a
  // link or a folder with all it holds, looking at `maxEntries` entries at most. A tree that kept
  // moving through every try is reported ESTALE where it moved.
  static Outcome remove(int folder, const std::string& name, std::size_t maxEntries = kMaxEntries);
};

}  // namespace platform
