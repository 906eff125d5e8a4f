// Removing a folder by descriptors at any depth: a chain of a thousand folders under a limit of
// 64 descriptors, a link in the tree removed as the link it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "HttpServerTestSupport.h"
#include "httpserver/webdav/FolderRemoval.h"
#include "platform/foundation/Descriptor.h"
#include "support/DescriptorLimit.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using platform::Descriptor;

int descriptorsBelow(int limit) {
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    held += std::stoi(entry.path().filename().string()) < limit ? 1 : 0;
  return held;
}

// A chain of 1,000 folders, each holding a file and the next folder, with a link at the bottom
// to a folder outside: removed whole with at most 64 descriptors open in the process, the link
// as the link it is and what it names left as it was. Walked with a descriptor held a level,
// the chain could not be removed at all past the limit.
TEST(FolderRemovalTest, AChainOfAThousandFoldersGoesUnderALimitOf64Descriptors) {
  constexpr int kDepth = 1000;
  testsupport::TempHome home;
  const std::string top = home.path() + "/top";
  fs::create_directories(top + "/chain");
  fs::create_directories(home.path() + "/outside");
  testsupport::writeFile(home.path() + "/outside/kept.txt", "outside");
  Descriptor here(::open((top + "/chain").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < kDepth && here; ++level) {
    Descriptor file(::openat(here.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::mkdirat(here.get(), "d", 0700);
    here.reset(::openat(here.get(), "d", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(here);
  ASSERT_EQ(::symlinkat((home.path() + "/outside").c_str(), here.get(), "out"), 0);
  here.reset();
  Descriptor folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_LT(descriptorsBelow(64), 24) << "too many descriptors held to lower the limit to 64";
  FolderRemoval::Outcome outcome;
  {
    testsupport::DescriptorLimit limit(64);
    ASSERT_TRUE(limit.lowered());
    outcome = FolderRemoval::remove(folder.get(), "chain");
  }
  EXPECT_TRUE(outcome.removed());
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(httpservertest::itemsBelow(top), (std::map<std::string, std::string>{}));
  EXPECT_EQ(testsupport::readFile(home.path() + "/outside/kept.txt"), "outside");
}

}  // namespace
