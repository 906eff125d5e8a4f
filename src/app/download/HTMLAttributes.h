#pragma once
// HTMLAttributes: the attributes of a page as they are written in its text. A parsed page gives
// an attribute's value with its character references decoded ("a.png?v=1&amp;w=2" reads
// "a.png?v=1&w=2"); to rewrite the page where the attribute stands, the text as written is
// needed too. The scan follows tags the way a browser's tokenizer does for attributes (double,
// single or no quotes; comments skipped) and is linear in the page's length.

#include <functional>
#include <string>
#include <string_view>

class HTMLAttributes {
 public:
  // Calls `visit(name, written)` for each attribute of each tag, in page order: the name as
  // written, the value as written between its quotes (or unquoted).
  static void forEach(
      std::string_view page,
      const std::function<void(std::string_view name, std::string_view written)>& visit);
  // The value an attribute written as `written` has: named and numeric character references
  // decoded; a reference that names nothing stays as it is.
  static std::string decoded(std::string_view written);
};
