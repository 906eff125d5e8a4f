#pragma once
// StoredLecture: whether a lecture's offline copy holds every file its stored playlist names, as
// the player would ask for them (each name relative to the playlist, its escapes decoded as the
// local media server decodes a request). A copy that lacks one plays nothing past it, whatever
// its download row says: older releases stored lectures without their init segment or key, and
// a tag left naming a network file needs the network. Such a copy is not a downloaded lecture:
// it fetches the rest as a paused download does.

#include <optional>
#include <string>

class StoredLecture {
 public:
  // The first file the playlist `playlistName` in `folder` names that the folder lacks (a name
  // off the device or outside the folder counts as lacking); absent when none lacks, and when
  // no playlist is stored there at all.
  static std::optional<std::string> missingFile(const std::string& folder,
                                                const std::string& playlistName);
};
