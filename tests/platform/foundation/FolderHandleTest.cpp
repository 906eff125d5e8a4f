// Opening below a folder held open: inside stays inside, whichever walk is taken, and neither a
// link nor ".." leads out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/foundation/FolderHandle.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace platform {
namespace {

class FolderHandleTest : public ::testing::TestWithParam<ConfinedWalk::Walker> {
 protected:
  void SetUp() override {
    // home/L is the folder; home/outside lies beside it.
    std::filesystem::create_directories(path("L/sub"));
    std::filesystem::create_directories(path("outside"));
    testsupport::writeFile(path("L/x"), "inside");
    testsupport::writeFile(path("L/sub/y"), "below");
    testsupport::writeFile(path("outside/red.png"), "outside");
    std::filesystem::create_symlink(path("outside"), path("L/away"));
    std::filesystem::create_symlink("../outside/red.png", path("L/red.png"));
    std::filesystem::create_symlink("sub", path("L/within"));
    int error = 0;
    folder = FolderHandle::open(path("L"), &error);
    ASSERT_TRUE(folder) << error;
  }
  std::string path(const std::string& name) const { return home.path() + "/" + name; }
  // What opening `relative` gives: the file's text, or the error's number.
  std::string opened(const std::string& relative) {
    int error = 0;
    int fd =
        folder->openBeneath(relative, O_RDONLY, &error, ConfinedWalk::Links::Refused, GetParam());
    if (fd < 0) return "error " + std::to_string(error);
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }

  testsupport::TempHome home;
  std::shared_ptr<const FolderHandle> folder;
};

TEST_P(FolderHandleTest, WhatLiesBelowOpensAndNothingLeadsOut) {
  const std::string exdev = "error " + std::to_string(EXDEV);
  const std::string eloop = "error " + std::to_string(ELOOP);
  struct Case {
    std::string relative;
    std::string expected;
  } cases[] = {
      {"x", "inside"},
      {"sub/y", "below"},
      {"sub/../x", "inside"},
      {"./sub//y", "below"},
      {"..", exdev},
      {"../outside/red.png", exdev},
      {"sub/../../outside/red.png", exdev},
      {"away/red.png", eloop},  // a folder link inside leading out
      {"red.png", eloop},       // a file link leading out
      {"within/y", eloop},      // a link that stays inside is still a link
      {"within/../../outside/red.png", eloop},
      {path("outside/red.png"), exdev},
      {std::string("x\0/../../outside/red.png", 24), "error " + std::to_string(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(opened(c.relative), c.expected);
  }
}

// The folder is the one opened, whatever its name stands for afterwards.
TEST_P(FolderHandleTest, TheFolderHeldIsTheOneWalkedFromAfterItsNameMoves) {
  std::filesystem::rename(path("L"), path("moved"));
  std::filesystem::create_directories(path("L"));
  testsupport::writeFile(path("L/x"), "another");
  EXPECT_EQ(opened("x"), "inside");
}

INSTANTIATE_TEST_SUITE_P(Walks, FolderHandleTest,
                         ::testing::Values(ConfinedWalk::Walker::Kernel,
                                           ConfinedWalk::Walker::Stepwise),
                         [](const auto& info) {
                           return info.param == ConfinedWalk::Walker::Kernel ? "Kernel"
                                                                             : "Stepwise";
                         });

}  // namespace
}  // namespace platform
