// The confined walk below a folder: links refused or followed while they stay inside, the same
// answers by the kernel's walk and by ours, and ours holding two descriptors at any depth.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/foundation/ConfinedWalk.h"
#include "platform/foundation/Descriptor.h"
#include "support/DescriptorLimit.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace platform {
namespace {

using Links = ConfinedWalk::Links;
using Walker = ConfinedWalk::Walker;

std::string errorText(int error) { return "error " + std::to_string(error); }

// What opening `relative` below `folder` gives: the file's text, or the error's number.
std::string opened(int folder, const std::string& relative, Links links, Walker walker) {
  int error = 0;
  Descriptor fd(ConfinedWalk::open(folder, relative, O_RDONLY, &error, links, walker));
  if (!fd) return errorText(error);
  char buffer[64];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

class ConfinedWalkTest : public ::testing::TestWithParam<Walker> {
 protected:
  void SetUp() override {
    // home/L is the folder, with a file, a folder and links of every kind; home/outside lies
    // beside it.
    for (const char* made : {"L/sub", "outside"}) std::filesystem::create_directories(path(made));
    for (auto [name, text] :
         {std::pair{"L/x", "inside"}, {"L/sub/y", "below"}, {"outside/red.png", "outside"}})
      testsupport::writeFile(path(name), text);
    const std::pair<std::string, std::string> links[] = {
        {"L/within", "sub"},
        {"L/last", "x"},
        {"L/sub/back", "../x"},
        {"L/sub/out", "../../outside/red.png"},
        {"L/red.png", "../outside/red.png"},
        {"L/away", path("outside")},
        {"L/absolute", path("L/x")},
        {"L/loop", "loop"},
    };
    for (const auto& [name, target] : links) std::filesystem::create_symlink(target, path(name));
    folder.reset(::open(path("L").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
  }
  std::string path(const std::string& name) const { return home.path() + "/" + name; }

  testsupport::TempHome home;
  Descriptor folder;
};

TEST_P(ConfinedWalkTest, LinksAreRefusedOrFollowedWhileTheyStayInside) {
  const std::string exdev = errorText(EXDEV);
  const std::string eloop = errorText(ELOOP);
  struct Case {
    std::string relative;
    std::string refused;  // what it gives with links refused
    std::string inside;   // with links that stay inside followed
  } cases[] = {
      {"x", "inside", "inside"},
      {"sub/../x", "inside", "inside"},
      {"./sub//y", "below", "below"},
      {"last", eloop, "inside"},
      {"within/y", eloop, "below"},
      {"within/../x", eloop, "inside"},
      {"sub/back", eloop, "inside"},
      {"sub/out", eloop, exdev},
      {"red.png", eloop, exdev},
      {"away/red.png", eloop, exdev},
      {"absolute", eloop, exdev},  // absolute, even back inside
      {"loop", eloop, eloop},
      {"..", exdev, exdev},
      {"sub/../../outside/red.png", exdev, exdev},
      {path("L/x"), exdev, exdev},
      {std::string("x\0/../../outside/red.png", 24), errorText(EINVAL), errorText(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(opened(folder.get(), c.relative, Links::Refused, GetParam()), c.refused);
    EXPECT_EQ(opened(folder.get(), c.relative, Links::Inside, GetParam()), c.inside);
  }
}

// A chain of 40 links that stay inside is followed; one of 41 is refused, as the kernel's own.
TEST_P(ConfinedWalkTest, FortyLinksInOnePathAreFollowedAndNoMore) {
  std::filesystem::create_symlink("x", path("L/l1"));
  for (int i = 2; i <= 41; ++i)
    std::filesystem::create_symlink("l" + std::to_string(i - 1), path("L/l" + std::to_string(i)));
  EXPECT_EQ(opened(folder.get(), "l40", Links::Inside, GetParam()), "inside");
  EXPECT_EQ(opened(folder.get(), "l41", Links::Inside, GetParam()), errorText(ELOOP));
}

// An O_PATH open of a link refused finds the link refused, not the link itself opened.
TEST_P(ConfinedWalkTest, APathDescriptorOfARefusedLinkIsNotOpened) {
  int error = 0;
  Descriptor fd(
      ConfinedWalk::open(folder.get(), "last", O_PATH, &error, Links::Refused, GetParam()));
  EXPECT_FALSE(fd);
  EXPECT_EQ(error, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Walkers, ConfinedWalkTest,
                         ::testing::Values(Walker::Kernel, Walker::Stepwise), [](const auto& info) {
                           return info.param == Walker::Kernel ? "Kernel" : "Stepwise";
                         });

// How many descriptors numbered below `limit` this process holds now.
int descriptorsBelow(int limit) {
  int held = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    held += std::stoi(entry.path().filename().string()) < limit ? 1 : 0;
  return held;
}

// Our walk, 300 folders deep and by a link climbing 300 back up, under a limit of 64
// descriptors: two at any depth, whether links are refused or followed.
TEST(ConfinedWalkDepthTest, OurWalkHoldsTwoDescriptorsAtAnyDepth) {
  constexpr int kDepth = 300;
  testsupport::TempHome home;
  const std::string top = home.path() + "/L";
  std::filesystem::create_directories(top);
  testsupport::writeFile(top + "/x", "top");
  std::string deep;
  std::string climb;
  Descriptor here(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < kDepth && here; ++level) {
    ::mkdirat(here.get(), "d", 0700);
    here.reset(::openat(here.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
    deep += "d/";
    climb += "../";
  }
  ASSERT_TRUE(here);
  ASSERT_EQ(::symlinkat((climb + "x").c_str(), here.get(), "up"), 0);
  Descriptor file(::openat(here.get(), "y", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::write(file.get(), "deep", 4), 4);
  file.reset();
  here.reset();
  Descriptor folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_LT(descriptorsBelow(64), 56) << "too many descriptors held to lower the limit to 64";
  testsupport::DescriptorLimit limit(64);
  ASSERT_TRUE(limit.lowered());
  EXPECT_EQ(opened(folder.get(), deep + "y", Links::Refused, Walker::Stepwise), "deep");
  EXPECT_EQ(opened(folder.get(), deep + "y", Links::Inside, Walker::Stepwise), "deep");
  EXPECT_EQ(opened(folder.get(), deep + "up", Links::Inside, Walker::Stepwise), "top");
}

}  // namespace
}  // namespace platform
