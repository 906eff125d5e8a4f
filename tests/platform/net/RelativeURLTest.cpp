#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/net/RelativeURL.h"

namespace platform {
namespace {

struct Case {
  const char* base;
  const char* reference;
  const char* expected;
};

void expectResolved(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(RelativeURL::resolve(c.base, c.reference), c.expected)
        << "'" << c.base << "' + '" << c.reference << "'";
  }
}

constexpr const char* kBase = "http://a/b/c/d;p?q";

TEST(RelativeURLTest, ResolvesTheUsualReferences) {
  expectResolved({
      {kBase, "g:h", "g:h"},
      {kBase, "g", "http://a/b/c/g"},
      {kBase, "./g", "http://a/b/c/g"},
      {kBase, "g/", "http://a/b/c/g/"},
      {kBase, "/g", "http://a/g"},
      {kBase, "//g", "http://g"},
      {kBase, "?y", "http://a/b/c/d;p?y"},
      {kBase, "g?y", "http://a/b/c/g?y"},
      {kBase, "#s", "http://a/b/c/d;p?q#s"},
      {kBase, "g#s", "http://a/b/c/g#s"},
      {kBase, "g?y#s", "http://a/b/c/g?y#s"},
      {kBase, ";x", "http://a/b/c/;x"},
      {kBase, "g;x", "http://a/b/c/g;x"},
      {kBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {kBase, "", "http://a/b/c/d;p?q"},
      {kBase, ".", "http://a/b/c/"},
      {kBase, "./", "http://a/b/c/"},
      {kBase, "..", "http://a/b/"},
      {kBase, "../", "http://a/b/"},
      {kBase, "../g", "http://a/b/g"},
      {kBase, "../..", "http://a/"},
      {kBase, "../../", "http://a/"},
      {kBase, "../../g", "http://a/g"},
  });
}

TEST(RelativeURLTest, ResolvesOddReferences) {
  expectResolved({
      {kBase, "../../../g", "http://a/g"},
      {kBase, "../../../../g", "http://a/g"},
      {kBase, "/./g", "http://a/g"},
      {kBase, "/../g", "http://a/g"},
      {kBase, "g.", "http://a/b/c/g."},
      {kBase, ".g", "http://a/b/c/.g"},
      {kBase, "g..", "http://a/b/c/g.."},
      {kBase, "..g", "http://a/b/c/..g"},
      {kBase, "./../g", "http://a/b/g"},
      {kBase, "./g/.", "http://a/b/c/g/"},
      {kBase, "g/./h", "http://a/b/c/g/h"},
      {kBase, "g/../h", "http://a/b/c/h"},
      {kBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {kBase, "g;x=1/../y", "http://a/b/c/y"},
      {kBase, "g?y/./x", "http://a/b/c/g?y/./x"},
      {kBase, "g?y/../x", "http://a/b/c/g?y/../x"},
      {kBase, "g#s/./x", "http://a/b/c/g#s/./x"},
      {kBase, "g#s/../x", "http://a/b/c/g#s/../x"},
      {kBase, "http:g", "http:g"},
  });
}

TEST(RelativeURLTest, ResolvesAgainstBasesOfEveryShape) {
  expectResolved({
      // A base's fragment never carries over; its query only to a reference of none at all.
      {"http://h/a/p.htm?x=1#top", "", "http://h/a/p.htm?x=1"},
      {"http://h/a/p.htm?x=1#top", "#f", "http://h/a/p.htm?x=1#f"},
      {"http://h/a/p.htm?x=1#top", "?", "http://h/a/p.htm?"},
      // A base with no path stands for its root.
      {"http://h", "seg0.ts", "http://h/seg0.ts"},
      {"http://h?q=1", "seg0.ts", "http://h/seg0.ts"},
      {"http://h", "?q", "http://h?q"},
      // A reference with a scheme or an authority leaves the base's behind, dot segments too.
      {"http://h/a/", "https://o/x/../y", "https://o/y"},
      {"https://h/a/", "//cdn/x/./y", "https://cdn/x/y"},
      {"http://h/a/", "HTTPS://O/x", "HTTPS://O/x"},
      // An opaque path has no segments.
      {"http://h/a/", "data:text/plain,a/../b", "data:text/plain,a/../b"},
      {"http://h/a/", "javascript:void(0)", "javascript:void(0)"},
      // File URLs: an empty authority is kept.
      {"file:///notes/a/page.htm", "../b.png", "file:///notes/b.png"},
      {"file:///notes/page.htm", "../../../etc/passwd", "file:///etc/passwd"},
      {"file:/notes/page.htm", "x.png", "file:/notes/x.png"},
      // A path must not become an authority where the base has none.
      {"foo:/a/b", "..//x", "foo:/.//x"},
      // A colon after the first '/' makes no scheme.
      {"http://h/a/", "b/c:d", "http://h/a/b/c:d"},
      {"http://h/a/", "1a:b", "http://h/a/1a:b"},
      // A base with no scheme anchors nothing.
      {"", "a/../b", "a/../b"},
      {"/notes/page.htm", "x.png", "x.png"},
  });
}

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(RelativeURLTest, DotSegmentsCostLinearTime) {
  // A megabyte of steps up and down: removing each at the front of what is left would take
  // minutes; in one pass it takes milliseconds.
  std::string reference;
  for (int i = 0; i < 100'000; ++i) reference += "a/./../";
  for (int i = 0; i < 50'000; ++i) reference += "../";
  reference += "x";
  double start = threadSeconds();
  EXPECT_EQ(RelativeURL::resolve("http://h/1/2/p", reference), "http://h/x");
  EXPECT_LT(threadSeconds() - start, 1.0);
}

TEST(RelativeURLTest, EscapesWhatAURLCannotCarryRaw) {
  struct Row {
    const char* url;
    const char* expected;
  } rows[] = {
      {"http://h/a b.png", "http://h/a%20b.png"},
      {"http://h/\xE5\x9B\xBE.png", "http://h/%E5%9B%BE.png"},
      {"http://h/a\x01\x7F\"<>.png", "http://h/a%01%7F%22%3C%3E.png"},
      {"http://h/x?q=a b#f g", "http://h/x?q=a%20b#f%20g"},
      // Escapes already written, and a '%' that starts none, are kept.
      {"http://h/a%20b%zz%", "http://h/a%20b%zz%"},
      {"http://h/a-b_c.~!$&'()*+,;=:@/?x=[1]", "http://h/a-b_c.~!$&'()*+,;=:@/?x=[1]"},
      // The authority is no path.
      {"http://h\xC3\xA9:80", "http://h\xC3\xA9:80"},
      {"file:///notes/a b.png", "file:///notes/a%20b.png"},
      {"a b", "a%20b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RelativeURL::escaped(row.url), row.expected) << row.url;
    EXPECT_EQ(RelativeURL::escaped(row.expected), row.expected) << row.url;
  }
}

}  // namespace
}  // namespace platform
