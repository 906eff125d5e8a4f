#pragma once
// RelativeURL: a reference found in a resource (a playlist's segment or key, a page's stylesheet
// or picture) made absolute against the URL of the resource that names it, as every URL client
// resolves references: the reference's parts (scheme, authority, path, query, fragment) replace
// the base's from the first one it has; a relative path is merged with the base's folder; "." and
// ".." segments are removed (a ".." never climbs above the root); the base's fragment never
// carries over. A reference with a scheme stands as it is (its dot segments removed); a base
// without a scheme anchors nothing, so the reference is returned unchanged. The result is text
// only: whatever the caller confines (a lecture folder, the network) it still checks on it.
//
// `escaped` writes the bytes a request URL may not carry raw as "%XX", for a reference taken
// from a document as written.
//
// Pure functions, linear in their input: any thread.

#include <string>

namespace platform {

class RelativeURL {
 public:
  static std::string resolve(const std::string& base, const std::string& reference);

  // `url` with every byte of its path, query and fragment that no URL carries raw written as
  // "%XX" (upper-case hexadecimal): control bytes, space, DEL, '"', '<', '>' and each byte of a
  // non-ASCII character (its UTF-8 bytes as written). Everything else stays as it is, escapes
  // already written ("%20") and a '%' that starts none included, so escaping twice changes
  // nothing more. The scheme and authority are left alone (a host is no path).
  static std::string escaped(const std::string& url);
};

}  // namespace platform
