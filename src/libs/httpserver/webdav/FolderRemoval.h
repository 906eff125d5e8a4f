#pragma once
// FolderRemoval: removes an item of a folder, a folder with everything in it at any depth, by
// descriptors and never by a path the kernel resolves on its own: each folder is opened beneath
// the one above it with no link followed (a link in the tree is removed as the link it is, what
// it names left alone), and every removal is an `unlinkat` relative to the folder holding the
// name.
//
// At most kMaxOpenFolders folder descriptors are held besides the caller's, however deep the
// tree: past that depth the shallowest open folder is closed, and opened again from the folder
// below it through ".." when the walk climbs back to it, only if it is still the very folder it
// was (device and inode); a tree moved meanwhile ends the removal there rather than lead it
// anywhere else. So a chain of thousands of folders is removed with a few dozen descriptors.
//
// What cannot be removed is reported, with its path below the item ("" for the item itself) and
// the error number, and the folders above it are kept (they still hold it); everything else goes.
// A member that is gone already is no failure. At most kMaxReportedFailures are reported (the
// count says how many there were). One removal, one thread.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/foundation/Descriptor.h"

class FolderRemoval {
 public:
  struct Failure {
    std::string path;  // below the item removed, "/"-separated; "" for the item itself
    int error = 0;
  };
  struct Outcome {
    std::vector<Failure> failures;  // the first kMaxReportedFailures
    std::size_t failureCount = 0;
    bool removed() const { return failureCount == 0; }
  };

  static constexpr std::size_t kMaxOpenFolders = 32;
  static constexpr std::size_t kMaxReportedFailures = 256;

  // Removes `name` in `folder` (a file, a link, a folder with all it holds).
  static Outcome remove(int folder, const std::string& name);
  // The names in `folder` but "." and "..", read whole (through a descriptor of its own, so
  // `folder` is left as it was); `error` (when given) says why the list is short, else 0.
  static std::vector<std::string> namesIn(int folder, int* error = nullptr);

 private:
  // A folder on the way down: its descriptor (-1 while closed to stay within the bound), what
  // it is, its name in the folder above, the names in it not yet removed, and whether one of
  // them could not be (so it cannot be either).
  struct Level {
    platform::Descriptor fd;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    std::vector<std::string> names;
    bool keepsMember = false;
  };

  explicit FolderRemoval(int folder) : folder_(folder) {}
  void run(const std::string& name);
  // Removes, or descends into, the next name of the deepest folder.
  void step();
  // The deepest folder holds nothing more it can remove: removes it from the folder above.
  // false when the walk cannot go on (the tree was moved).
  bool climb();
  bool descend(const std::string& name);
  // The descriptor of the folder above `done` (just taken off the walk), opened again from it
  // through ".." when it was closed; -1 when that is no longer the folder the walk came from.
  int folderAbove(const Level& done);
  void closeShallowestBeyondBound();
  void fail(const std::string& name, int error);
  std::string pathOf(const std::string& name) const;

  const int folder_;
  std::vector<Level> levels_;
  std::size_t openLevels_ = 0;
  Outcome outcome_;
};
