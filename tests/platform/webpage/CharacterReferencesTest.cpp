// An attribute value read as the page's HTML parser reads it: every named reference of the
// standard, numbers with the parser's replacements, and the input stream's line breaks.

#include <gtest/gtest.h>

#include <string>

#include "platform/webpage/CharacterReferences.h"

namespace platform {
namespace {

TEST(CharacterReferencesTest, AnAttributeIsReadAsTheParserReadsIt) {
  using namespace std::string_literals;
  struct Case {
    std::string written;
    std::string read;
  } cases[] = {
      {"b&period;png", "b.png"},
      {"a&nbsp;b.png",
       "a\xC2\xA0"
       "b.png"},
      {"a&nbspb.png", "a&nbspb.png"},  // without its ';', before a letter: text
      {"a&nbsp b.png", "a\xC2\xA0 b.png"},
      {"x.png?a=1&copy=2", "x.png?a=1&copy=2"},
      {"x.png?a=1&copy;=2", "x.png?a=1\xC2\xA9=2"},
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&ampx", "&ampx"},
      {"&amp", "&"},
      {"&notit;", "&notit;"},  // "not" is a name without ';', but a letter follows
      {"&not it", "\xC2\xAC it"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},  // two code points
      {"&unknown;", "&unknown;"},
      {"&", "&"},
      {"&#104;.png", "h.png"},
      {"&#x68;&#X69;", "hi"},
      {"&#104.png", "h.png"},  // a number needs no ';'
      {"c&#0;.png", "c\xEF\xBF\xBD.png"},
      {"&#x110000;&#xD800;&#99999999999999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x80;&#x9F;&#x81;", "\xE2\x82\xAC\xC5\xB8\xC2\x81"},
      {"&#;&#x;&#xg", "&#;&#x;&#xg"},
      {"d\r.png", "d\n.png"},
      {"e\r\nf.png", "e\nf.png"},
      {"n\0.png"s, "n\xEF\xBF\xBD.png"},
      {"会计.png", "会计.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharacterReferences::decodeAttribute(c.written), c.read) << c.written;
  }
}

}  // namespace
}  // namespace platform
