// Which files a downloaded page may name: the path below its folder as written, ".." never above
// it, and no byte that would cut or bend the path.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/webpage/PageResourcePolicy.h"

namespace platform {
namespace {

TEST(PageResourcePolicyTest, AFilePagesResourceIsNamedBelowItsFolderAsWritten) {
  const std::string page = "file:///home/L/page.htm";
  ASSERT_EQ(PageResourcePolicy::folderOf(page), "/home/L/");
  struct Case {
    std::string url;
    std::optional<std::string> below;
  } cases[] = {
      {"file:///home/L/x.png", "x.png"},
      {"file:///home/L/sub/../x.png", "sub/../x.png"},
      {"file:///home/L/a%20b.png", "a b.png"},
      {"file://localhost/home/L/x.png", "x.png"},
      {"file:///home/L/../L/x.png", std::nullopt},
      {"file:///home/L/sub/../../outside/x.png", std::nullopt},
      {"file:///home/Lx/y.png", std::nullopt},
      {"file:///home/L/", std::nullopt},
      {"file:///home/L/sub/..", std::nullopt},
      {"file:///home/outside/red.png" + std::string(1, '\0') + "/../../L/x", std::nullopt},
      {"file:///home/L/x.png%00", std::nullopt},
      {"file:///home/L/x\n.png", std::nullopt},
      {"file://elsewhere/home/L/x.png", std::nullopt},
      {"http://host/home/L/x.png", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(PageResourcePolicy::pathBelow("/home/L/", c.url), c.below);
    EXPECT_EQ(PageResourcePolicy::allows(page, c.url), c.below.has_value());
  }
}

}  // namespace
}  // namespace platform
