#pragma once
// PageResourcePolicy: what a page may fetch, one rule for the renderer (which asks only for what
// it may have) and for the web view's reading of the page's documents (`NamedResources`, which
// names only that, and is all the view fetches). A page from the network uses resources on the
// network only, never this device's files; a page read from a file (a downloaded copy) uses files
// inside its own folder only, named below it as they are written (a ".." may step back, never
// above the folder); the web view opens them from that folder, held open, and follows no link
// (`FolderHandle`). A page names at most `kMaxStylesheets` different sheets and `kMaxImages`
// pictures, each by a URL of at most `kMaxURLBytes`.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

class PageResourcePolicy {
 public:
  static constexpr std::size_t kMaxStylesheets = 32;
  static constexpr std::size_t kMaxImages = 256;
  static constexpr std::size_t kMaxURLBytes = 8 * 1024;

  // Whether the page at `pageURL` may fetch `url` (an absolute URL).
  static bool allows(const std::string& pageURL, const std::string& url);
  // "http" or "https".
  static bool isRemote(const std::string& url);
  // "file".
  static bool isFile(const std::string& url);
  // The file path of a "file:" URL (percent escapes decoded); absent for another scheme, a
  // file URL naming a host other than this one, a malformed or NUL escape, or a byte no URL
  // carries unescaped (NUL and the other control bytes): the path is never cut short.
  static std::optional<std::string> filePath(const std::string& url);
  // The folder of a file page ("/notes/" for file:///notes/page.htm), ending in "/"; absent for
  // a page that is not a file.
  static std::optional<std::string> folderOf(const std::string& pageURL);
  // The path of the file `url` below `folder` (as `folderOf` gives it), as written: absent when
  // it does not begin with the folder or its ".." steps would climb above it.
  static std::optional<std::string> pathBelow(const std::string& folder, const std::string& url);
};

}  // namespace platform
