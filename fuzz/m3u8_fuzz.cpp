// The lecture playlist on arbitrary text, as the file list takes it: the playlist check, the
// entries, their URLs and stored names, and the playlist rewritten to those names. It must not
// crash; an accepted playlist lists its URL and one file per entry, every stored name is a plain
// file name the file system takes, one URL has one name and two URLs never share one, and the
// stored playlist reads back as exactly the stored names, escaped as the player asks for them.
// The files the playlist's tags name are listed between the playlist and its entries.
// The text is also judged as a playlist's file's first bytes would be.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "download/DownloadList.h"
#include "download/LectureURL.h"
#include "download/M3U8.h"
#include "download/MediaType.h"
#include "platform/media/MediaProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The same bytes as the first bytes of a playlist's file, judged as the downloader judges them.
  MediaType::judge(text, true);
  if (MediaType::judge(text, false) != MediaType::Verdict::Undecided &&
      text.size() < platform::MediaProbe::kFirstProbeBytes)
    __builtin_trap();
  auto playlist = M3U8::create(text);
  auto list = DownloadList::create();
  const std::string url = "http://media.example/v/2014/9001/index.m3u8";
  if (!list->addPlaylistFiles(url, text)) {
    if (!list->arryList().empty() || !list->fileNames().empty()) __builtin_trap();
    return 0;
  }
  if (!M3U8::hasPlaylistHeader(text)) __builtin_trap();
  const auto& urls = list->arryList();
  const auto& names = list->fileNames();
  // The playlist, the files its tags name (each once), then its entries.
  const std::size_t entries = playlist->m3u8Files().size();
  if (urls.size() < entries + 1 || urls.size() > entries + 1 + playlist->tagFiles().size() ||
      names.size() != urls.size())
    __builtin_trap();
  const std::size_t firstEntry = urls.size() - entries;
  if (urls[0] != url || names[0] != "index.m3u8") __builtin_trap();
  std::map<std::string, std::string> nameOf, urlOf;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& name = names[i];
    if (!LectureURL::isStorableFileName(name) || name.size() > LectureURL::kMaxFileNameBytes ||
        name.find('/') != std::string::npos || name == DownloadList::kPageFileName)
      __builtin_trap();
    if (!LectureURL::isFetchable(urls[i])) __builtin_trap();
    auto [byUrl, newUrl] = nameOf.emplace(urls[i], name);
    auto [byName, newName] = urlOf.emplace(name, urls[i]);
    if (byUrl->second != name || byName->second != urls[i]) __builtin_trap();
  }
  auto stored = M3U8::create(list->storedPlaylist());
  if (stored->m3u8Files().size() != entries) __builtin_trap();
  for (std::size_t i = 0; i < stored->m3u8Files().size(); ++i)
    if (stored->m3u8Files()[i]->fileName() != LectureURL::escapedForPath(names[firstEntry + i]))
      __builtin_trap();
  if (!M3U8::hasPlaylistHeader(list->storedPlaylist())) __builtin_trap();
  return 0;
}
