// How a request target becomes a path under the served folder: standardising, decoding escapes
// and keeping the result inside the root.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "httpserver/core/RequestPath.h"
#include "httpserver/core/StandardPath.h"

namespace {

struct PathCase {
  std::string input;
  std::string standard;
};

// Each pair is checked twice, through the returning form and the in-place form, so both must
// agree. A leading "/" stops ".." from climbing above it ("/a/../../.." gives "/"). A relative
// path keeps every ".." it cannot take back ("a/b/../../../c" gives "../c"). Names that only
// contain dots, such as "..a" or "...", are kept as they are.
TEST(StandardPathTest, DropsDotsAndRepeatedSeparatorsAndTakesBackDotDot) {
  const PathCase cases[] = {
      {"", ""},
      {"/", "/"},
      {".", "."},
      {"./", "."},
      {"a", "a"},
      {"a/", "a"},
      {"/a//b///c/", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../c", "/c"},
      {"/a/../../..", "/"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"./../a/./b/../c", "../a/c"},
      {"a/b/../../../c", "../c"},
      {"..a/b..", "..a/b.."},
      {"/a/.../b", "/a/.../b"},
      {"/x/yy/zzz/../../w", "/x/w"},
      {"a//./b/", "a/b"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(standardizePath(c.input), c.standard) << c.input;
    std::string inPlace = c.input;
    standardizePathInPlace(inPlace);
    EXPECT_EQ(inPlace, c.standard) << c.input;
  }
}

struct UnderRootCase {
  std::string root;
  std::string relative;
  // nullopt where the joined path is refused.
  std::optional<std::string> full;
};

TEST(RequestPathTest, PathUnderRootStaysInsideTheRoot) {
  // "/../7/a" climbs out and back into "7" and is accepted. "/../77/a" lands in a sibling whose
  // name only begins like the root, so it is refused. An empty relative part or an empty root
  // gives nothing.
  const UnderRootCase cases[] = {
      {"/srv/7", "/a.bin", "/srv/7/a.bin"},
      {"/srv/7", "/", "/srv/7/"},
      {"/srv/7", "", std::nullopt},  // the root itself, without a separator after it
      {"/srv/7/", "/a/../b", "/srv/7/b"},
      {"/srv/7", "/../7/a", "/srv/7/a"},
      {"/srv/7", "/../77/a", std::nullopt},
      {"/srv/7", "/../../etc/passwd", std::nullopt},
      {"/srv/7", "/a/./b//c", "/srv/7/a/b/c"},
      {"/srv/7/", "/..", std::nullopt},
      {"", "/a", std::nullopt},
  };
  for (const UnderRootCase& c : cases)
    EXPECT_EQ(pathUnderRoot(c.root, c.relative), c.full) << c.root << " + " << c.relative;
}

struct DecodeCase {
  std::string input;
  std::optional<std::string> decoded;
};

TEST(RequestPathTest, PercentDecodingIsStrict) {
  // Every "%" needs two hex digits after it. A NUL, whether escaped or raw, is refused. So is a
  // result that is not UTF-8 ("%E4%B8" stops mid-character). "+" stays "+", and "%2f" becomes a
  // separator.
  const DecodeCase cases[] = {
      {"", ""},
      {"/plain/path.bin", "/plain/path.bin"},
      {"/a%20b", "/a b"},
      {"%41%42c%2f", "ABc/"},
      {"/100%", std::nullopt},
      {"/x%4", std::nullopt},
      {"/x%zz", std::nullopt},
      {"/x%00y", std::nullopt},
      {std::string("/x\0y", 4), std::nullopt},
      {"/%E4%B8%AD", "/\xE4\xB8\xAD"},
      {"/%E4%B8", std::nullopt},  // not UTF-8
      {"+a%2B", "+a+"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(percentDecoded(c.input), c.decoded) << c.input;
}

}  // namespace
