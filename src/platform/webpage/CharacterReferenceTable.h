#pragma once
// CharacterReferenceTable: the named character references of the HTML standard, each name as
// written after '&' (with its ';' where it has one; a few have a form without) and the text it
// stands for in UTF-8, sorted by name for a lookup by halves. Data only: any thread.

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

class CharacterReferenceTable {
 public:
  struct Named {
    std::string_view name;
    std::string_view text;
  };
  // The longest a name is, its ';' included.
  static constexpr std::size_t kLongestName = 32;

  static std::span<const Named> named();
};

}  // namespace platform
