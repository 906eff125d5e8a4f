#include "download/StoredLecture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "download/LectureURL.h"
#include "download/M3U8.h"
#include "httpserver/core/RequestPath.h"
#include "platform/foundation/ConfinedRemoval.h"
#include "platform/foundation/SystemLog.h"

namespace {

// The longest stored playlist read: far beyond a lecture's.
constexpr std::streamsize kMaxPlaylistBytes = 16 << 20;

bool isFileIn(const std::string& folder, const std::string& written) {
  auto name = percentDecoded(written);
  // Only a plain name lies in the folder; a scheme, a path or a parent leads elsewhere.
  if (!name || name->empty() || name->find('/') != std::string::npos ||
      name->find(':') != std::string::npos || *name == "." || *name == "..")
    return false;
  if (!LectureURL::isStorableFileName(*name)) return false;
  struct stat info {};
  return ::stat((folder + "/" + *name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The names a removal left behind in the learner's folder held as `folder` (a process ended
// while it ran), read from the descriptor.
std::vector<std::string> leftRemovals(int folder) {
  std::vector<std::string> names;
  platform::Descriptor listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
  if (!listing) return names;
  listed.release();
  const std::size_t prefix = std::strlen(StoredLecture::kRemovedPrefix);
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strncmp(entry->d_name, StoredLecture::kRemovedPrefix, prefix) == 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

void removeBeneath(int folder, const std::string& name) {
  if (int error = platform::ConfinedRemoval::remove(folder, name))
    platform::SystemLog::write("StoredLecture: cannot remove \"" + name +
                               "\": " + std::strerror(error));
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
  removals()->async([folder, name] {
    removeBeneath(folder->get(), name);
    for (const std::string& left : leftRemovals(folder->get())) removeBeneath(folder->get(), left);
  });
}

const std::shared_ptr<platform::dispatch::Queue>& StoredLecture::removals() {
  static const auto queue = platform::dispatch::Queue::serial("StoredLecture.removals");
  return queue;
}

std::optional<std::string> StoredLecture::missingFile(const std::string& folder,
                                                      const std::string& playlistName) {
  std::ifstream in(folder + "/" + playlistName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(kMaxPlaylistBytes), '\0');
  in.read(text.data(), kMaxPlaylistBytes);
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto playlist = M3U8::create(text);
  std::vector<std::string> named;
  for (const auto& file : playlist->tagFiles()) named.push_back(file.uri);
  for (const auto& file : playlist->m3u8Files()) named.push_back(file->fileName());
  for (const auto& name : named)
    if (!isFileIn(folder, name)) return name;
  return std::nullopt;
}
