#pragma once
// M3U8: the entries of an HLS playlist, in playlist order. Every line that is not blank and does
// not begin with "#" (tags and comments) is one entry, taken without the spaces and tabs around
// it; line ends may be "\n" or "\r\n", and a byte-order mark before the first line is ignored.
//
// The tags that name files (#EXT-X-KEY, #EXT-X-MAP) are read as the player's playlist reader
// reads them: attributes parted by any run of commas and blanks, quoted values with backslash
// escapes, the last value of a name given twice, a key only for the methods the player fetches
// one for. A rewritten playlist writes those tags back so that they read one way only.
//
// `mediaSequece` is the playlist's "#EXT-X-MEDIA-SEQUENCE" (0 without one). The other tag fields
// (`targetDuration`, `allowCache`, `version`) and `fileName`, `rootUrl` are kept from the design
// for the player screens; nothing sets them yet.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/M3U8File.h"

class M3U8 {
 public:
  // Absent text gives a playlist without entries.
  static std::shared_ptr<M3U8> create(const std::optional<std::string>& text);
  // Whether the text is a playlist at all: its first line that is not blank is "#EXTM3U" (after
  // a byte-order mark). Anything else (an error page, a login page put in the way by a captive
  // portal) is not.
  static bool hasPlaylistHeader(std::string_view text);
  // The text with each entry line replaced by `replace(index, entry)` (the entry as `create`
  // gives it, so the blanks around it go too), the index counting entries
  // from 0 in the order `create` lists them, and each URI of a tag `tagFiles` lists replaced by
  // `replaceTagFile(uri)`: such a tag is written anew with each attribute the player reads once
  // (a key tag of no method the player fetches a key for as "METHOD=NONE", naming nothing).
  // Other tags, comments, blank lines and line ends stay as they are; a byte-order mark is
  // dropped.
  static std::string rewriteEntries(
      const std::string& text,
      const std::function<std::string(std::size_t index, const std::string& entry)>& replace,
      const std::function<std::string(const std::string& uri)>& replaceTagFile = nullptr);

  // What a tag's file is to the player.
  enum class TagFileKind { InitSegment, Key };
  struct TagFile {
    std::string uri;  // as written, without its quotes
    TagFileKind kind;
  };
  // The files named by the tags, in playlist order, each URI once.
  const std::vector<TagFile>& tagFiles() const { return tagFiles_; }
  // The key an init segment is ciphered with (the key in force where its tag stands), if any.
  const M3U8File::Key* initKey(const std::string& uri) const;
  // Why the player cannot play the playlist's tags (an #EXT-X-MAP or a key without a URI); empty
  // when it can.
  const std::string& problem() const { return problem_; }

  const std::vector<std::shared_ptr<M3U8File>>& m3u8Files() const { return _m3u8Files; }

  std::int64_t targetDuration() const { return _targetDuration; }
  std::int64_t allowCache() const { return _allowCache; }
  double version() const { return _version; }
  std::int64_t mediaSequece() const { return _mediaSequece; }
  const std::string& fileName() const { return _fileName; }
  const std::string& rootUrl() const { return _rootUrl; }

 private:
  std::vector<std::shared_ptr<M3U8File>> _m3u8Files;
  std::vector<TagFile> tagFiles_;
  std::map<std::string, M3U8File::Key> initKeys_;
  std::string problem_;
  std::int64_t _targetDuration = 0;
  std::int64_t _allowCache = 0;
  double _version = 0;
  std::int64_t _mediaSequece = 0;
  std::string _fileName;
  std::string _rootUrl;
};
