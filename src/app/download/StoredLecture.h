#pragma once
// StoredLecture: whether a lecture's offline copy holds every file the player will ask for, as
// it would ask for them: the playlist under the name the player asks for, and each file that
// playlist names (each name relative to the playlist, its escapes decoded as the local media
// server decodes a request). A copy that lacks one plays nothing past it, whatever its download
// row says: older releases stored lectures without their init segment or key, a tag left
// naming a network file needs the network, and a copy whose playlist is gone (or is stored
// under another name: the course renewed a token in the lecture's URL, or renamed the playlist)
// is answered 404 by the media server. Such a copy is not a downloaded lecture: it fetches the
// rest as a paused download does.
//
// The copy is read beneath its folder's descriptor (LectureFolder), the folder only looked at,
// never made: a folder missing, a link or a folder not the learner's holds nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "download/LectureFolder.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Descriptor.h"

class StoredLecture {
 public:
  // The name the playlist of the lecture at `videoURL` is stored under and asked for: the last
  // component of the URL's path, without its query or fragment, as every other file of the
  // lecture is stored (a token renewed in the query names the same playlist); the text after
  // the last "/" where the path names no file.
  static std::string playlistName(const std::string& videoURL);
  // The name the copy in `folder` holds its playlist under: `playlistName`, else the name an
  // older release stored it under (the URL's last part, query and all); absent when neither is
  // a file there.
  static std::optional<std::string> storedPlaylistName(const LectureFolder& folder,
                                                       const std::string& videoURL);
  // The first file the copy in the folder at `folderPath` lacks: its playlist (as
  // `playlistName`) when none is stored, else the first file the playlist names that is not
  // there (a name off the device or outside the folder counts as lacking). Absent when the copy
  // is whole; then `*storedPlaylist` (when given) is the name its playlist is stored under.
  // The playlist is read as far as it is long (at most 16 MiB), each file only looked at.
  static std::optional<std::string> missingFile(const std::string& folderPath,
                                                const std::string& videoURL,
                                                std::string* storedPlaylist = nullptr);

  // Removes the stored copy `key` (a plain name) from the learner's folder held as
  // `learnerFolder`, by that descriptor only: at once it is renamed to a hidden name beside
  // ("<kRemovedPrefix><key>-<n>"), so the key is free for a new download and nothing of the copy
  // is served by its name; then it is removed, everything in it, on `removals()`
  // (platform::ConfinedRemoval: links removed as links, never followed, nothing reached by a
  // path), kEntriesPerTurn entries a turn, the rest in a turn queued again behind whatever
  // waits. Each removal also takes what a process ended mid-removal left under a hidden name,
  // reading the folder a buffer at a time as they go, no name kept.
  // Main thread.
  static void remove(platform::Descriptor learnerFolder, const std::string& key);
  // The serial queue stored copies are removed on, one after the other.
  static const std::shared_ptr<platform::dispatch::Queue>& removals();
  static constexpr const char* kRemovedPrefix = ".removed-";
  // The most entries a turn of a removal looks at, so the queue stays free for the next one.
  static constexpr std::size_t kEntriesPerTurn = std::size_t{1} << 14;
};
