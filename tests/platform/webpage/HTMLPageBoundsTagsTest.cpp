#include <gtest/gtest.h>

#include <string>

#include "platform/webpage/HTMLPageBounds.h"

// The bound on tags of any kind, apart from the elements they make: a tag that opens or closes
// nothing (a second <html>, an end tag of the body) still costs the parser a parse error, which
// holds a copy of the open elements.
namespace platform {
namespace {

constexpr int kMaxTags = 40000;

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HTMLPageBoundsTagsTest, TagsThatMakeNoElementAreBoundedByTheirCount) {
  for (const std::string tag : {"</body>", "<html lang=zh>", "<head>", "</html>"}) {
    SCOPED_TRACE(tag);
    const std::string within = repeat(tag, kMaxTags) + "x";
    auto kept = HTMLPageBounds::apply(within);
    EXPECT_EQ(kept.cut, HTMLPageBounds::Cut::None);
    EXPECT_EQ(kept.html, within);

    auto cut = HTMLPageBounds::apply(repeat(tag, kMaxTags + 1) + "x");
    EXPECT_EQ(cut.cut, HTMLPageBounds::Cut::Elements);
    EXPECT_EQ(cut.html, repeat(tag, kMaxTags)) << "cut before the tag beyond the bound";
  }
}

TEST(HTMLPageBoundsTagsTest, CommentsAndTextDoNotCountAsTags) {
  const std::string page = repeat("<!-- note -->", kMaxTags + 1) + repeat("a < b ", kMaxTags + 1);
  auto result = HTMLPageBounds::apply(page);
  EXPECT_EQ(result.cut, HTMLPageBounds::Cut::None);
  EXPECT_EQ(result.html, page);
}

}  // namespace
}  // namespace platform
