#pragma once
// CharacterReferences: an attribute value's text as the page's HTML parser reads it, so that the
// web view names a resource by the very URL its renderer asks for. Named references are those of
// the HTML standard's table, the longest that matches; one written without its ';' is read only
// where the standard reads it in an attribute (not before '=' or a letter or digit). Numeric
// references are read as the parser reads them: NUL, surrogates and numbers beyond Unicode as
// U+FFFD, 0x80 to 0x9F as the windows-1252 characters they name. A CR, alone or before a LF, is a
// LF, and a raw NUL is U+FFFD, as the parser's input stream makes them. Anything else is kept as
// it is.
//
// Pure functions of their input, linear in it (a reference is matched in at most 33 lookups of
// `CharacterReferenceTable`): any thread.

#include <string>
#include <string_view>

namespace platform {

class CharacterReferences {
 public:
  static std::string decodeAttribute(std::string_view value);
};

}  // namespace platform
