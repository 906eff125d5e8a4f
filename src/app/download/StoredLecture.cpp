#include "download/StoredLecture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "download/LectureURL.h"
#include "download/M3U8.h"
#include "httpserver/core/RequestPath.h"
#include "platform/foundation/ConfinedRemoval.h"
#include "platform/foundation/FolderReader.h"
#include "platform/foundation/SystemLog.h"

namespace {

// The longest stored playlist read: far beyond a lecture's.
constexpr std::size_t kMaxPlaylistBytes = 16 << 20;

bool isFileIn(const LectureFolder& folder, const std::string& written) {
  auto name = percentDecoded(written);
  // Only a plain name lies in the folder; a scheme, a path or a parent leads elsewhere.
  if (!name || name->empty() || name->find('/') != std::string::npos ||
      name->find(':') != std::string::npos || *name == "." || *name == "..")
    return false;
  return LectureURL::isStorableFileName(*name) && folder.isFile(*name);
}

// One turn of the removal of `name` beneath `folder`, at most kEntriesPerTurn entries; false
// when it must go on in a later turn (nothing refused, the budget spent).
bool removeBeneath(int folder, const std::string& name) {
  const platform::ConfinedRemoval::Outcome outcome =
      platform::ConfinedRemoval::remove(folder, name, StoredLecture::kEntriesPerTurn);
  for (const platform::ConfinedRemoval::Failure& failure : outcome.failures) {
    // Nothing of that name: nothing to remove.
    if (failure.path.empty() && failure.error == ENOENT) continue;
    const std::string path = failure.path.empty() ? name : name + "/" + failure.path;
    platform::SystemLog::write("StoredLecture: cannot remove \"" + path +
                               "\": " + std::strerror(failure.error));
  }
  return outcome.finished || outcome.failureCount > 0;
}

// One turn of the removal of each hidden name but `name` in the learner's folder held as `folder`:
// what removals ended mid-way left (a process ended while they ran). The names are read a buffer
// at a time while they go, so they are never held, through a descriptor of its own (the
// learner's folder's own stays where it stands). False when one must go on in a later turn.
bool removeLeftovers(int folder, const std::string& name) {
  platform::Descriptor listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return true;
  const std::size_t prefix = std::strlen(StoredLecture::kRemovedPrefix);
  platform::FolderReader reader(listed.get());
  platform::FolderReader::Entry entry;
  bool done = true;
  while (reader.next(&entry)) {
    if (std::strncmp(entry.name, StoredLecture::kRemovedPrefix, prefix) == 0 && entry.name != name)
      done = removeBeneath(folder, entry.name) && done;
  }
  return done;
}

// Removes `name` and what removals ended mid-way left, a turn each; what is not done by then
// goes on in a turn queued after whatever else waits, so no removal holds the queue for long.
void removeInTurns(const std::shared_ptr<platform::Descriptor>& folder, const std::string& name) {
  bool done = removeBeneath(folder->get(), name);
  done = removeLeftovers(folder->get(), name) && done;
  if (!done) StoredLecture::removals()->async([folder, name] { removeInTurns(folder, name); });
}

}  // namespace

void StoredLecture::remove(platform::Descriptor learnerFolder, const std::string& key) {
  // Numbers a process's removals, so two of one key never meet; one left by an earlier run of
  // the same number is not replaced, the next number is taken.
  static std::atomic<unsigned> removed{0};
  // Not renamed (nothing of that name, or the rename refused): what is there goes in place.
  std::string name = key;
  for (int tries = 0; tries < 16; ++tries) {
    std::string hidden = kRemovedPrefix + key + "-" + std::to_string(removed++);
    if (::renameat2(learnerFolder.get(), key.c_str(), learnerFolder.get(), hidden.c_str(),
                    RENAME_NOREPLACE) == 0) {
      name = std::move(hidden);
      break;
    }
    if (errno != EEXIST) break;
  }
  auto folder = std::make_shared<platform::Descriptor>(std::move(learnerFolder));
  removals()->async([folder, name] { removeInTurns(folder, name); });
}

const std::shared_ptr<platform::dispatch::Queue>& StoredLecture::removals() {
  static const auto queue = platform::dispatch::Queue::serial("StoredLecture.removals");
  return queue;
}

std::string StoredLecture::playlistName(const std::string& videoURL) {
  const std::string name = LectureURL::pathFileName(videoURL);
  // A URL whose path names no file keeps the name it was always stored under.
  return LectureURL::isStorableFileName(name) && name.size() <= LectureURL::kMaxFileNameBytes
             ? name
             : LectureURL::fileName(videoURL);
}

std::optional<std::string> StoredLecture::storedPlaylistName(const LectureFolder& folder,
                                                             const std::string& videoURL) {
  const std::string name = playlistName(videoURL);
  if (folder.isFile(name)) return name;
  // Older releases stored it under the URL's last part, query and all.
  const std::string older = LectureURL::fileName(videoURL);
  if (older != name && LectureURL::isStorableFileName(older) && folder.isFile(older)) return older;
  return std::nullopt;
}

std::optional<std::string> StoredLecture::missingFile(const std::string& folderPath,
                                                      const std::string& videoURL,
                                                      std::string* storedPlaylist) {
  // Looked at only: a folder missing is not made, and one refused (a link, a folder of another
  // user) holds nothing of the learner's.
  auto folder = LectureFolder::open(folderPath, nullptr, LearnerFolder::Missing::Refused);
  auto name = folder ? storedPlaylistName(*folder, videoURL) : std::nullopt;
  if (!name) return playlistName(videoURL);
  // As much as the playlist holds: no buffer of the largest size is filled for each copy.
  auto text = folder->read(*name, kMaxPlaylistBytes);
  if (!text) return *name;
  auto playlist = M3U8::create(*text);
  if (storedPlaylist) *storedPlaylist = *name;
  for (const auto& file : playlist->tagFiles())
    if (!isFileIn(*folder, file.uri)) return file.uri;
  for (const auto& file : playlist->m3u8Files())
    if (!isFileIn(*folder, file->fileName())) return file->fileName();
  return std::nullopt;
}
