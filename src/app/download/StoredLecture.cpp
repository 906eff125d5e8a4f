#include "download/StoredLecture.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "download/LectureURL.h"
#include "download/M3U8.h"
#include "httpserver/core/RequestPath.h"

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

}  // namespace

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
