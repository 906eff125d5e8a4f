#pragma once
// RelativeURL: a reference found in a resource (a playlist's segment, a page's stylesheet or
// picture) made absolute against the URL of the resource that names it.

#include <string>

namespace platform {

class RelativeURL {
 public:
  static std::string resolve(const std::string& base, const std::string& reference);
};

}  // namespace platform
