#pragma once
// StoredLecture: whether a lecture's offline copy holds every file its stored playlist names, as
// the player would ask for them (each name relative to the playlist, its escapes decoded as the
// local media server decodes a request). A copy that lacks one plays nothing past it, whatever
// its download row says: older releases stored lectures without their init segment or key, and
// a tag left naming a network file needs the network. Such a copy is not a downloaded lecture:
// it fetches the rest as a paused download does.

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Descriptor.h"

class StoredLecture {
 public:
  // The first file the playlist `playlistName` in `folder` names that the folder lacks (a name
  // off the device or outside the folder counts as lacking); absent when none lacks, and when
  // no playlist is stored there at all.
  static std::optional<std::string> missingFile(const std::string& folder,
                                                const std::string& playlistName);

  // Removes the stored copy `key` (a plain name) from the learner's folder held as
  // `learnerFolder`, by that descriptor only: at once it is renamed to a hidden name beside
  // ("<kRemovedPrefix><key>-<n>"), so the key is free for a new download and nothing of the copy
  // is served by its name; then it is removed, everything in it, on `removals()`
  // (platform::ConfinedRemoval: links removed as links, never followed, nothing reached by a
  // path). Each removal also takes what a process ended mid-removal left under a hidden name.
  // Main thread.
  static void remove(platform::Descriptor learnerFolder, const std::string& key);
  // The serial queue stored copies are removed on, one after the other.
  static const std::shared_ptr<platform::dispatch::Queue>& removals();
  static constexpr const char* kRemovedPrefix = ".removed-";
};
