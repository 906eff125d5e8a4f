// Removing an item beneath a folder's descriptor: real folders, files and links in a test home,
// and a thread swapping links in while the removal runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "platform/foundation/ConfinedRemoval.h"
#include "platform/foundation/Descriptor.h"
#include "support/DescriptorLimit.h"
#include "support/Files.h"
#include "support/ResidentSize.h"
#include "support/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The files below `folder` with their contents, links by their text.
std::map<std::string, std::string> contentsOf(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (entry.is_symlink()) {
      contents[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      contents[path] = readFile(path);
    } else {
      contents[path] = "folder";
    }
  }
  return contents;
}

Descriptor openFolder(const std::string& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

class ConfinedRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top = home.path() + "/top";
    outside = home.path() + "/outside";
    fs::create_directories(top);
    fs::create_directories(outside + "/item/a");
    writeFile(outside + "/item/0.ts", "outside");
    writeFile(outside + "/item/a/1.ts", "outside too");
    writeFile(outside + "/file", "a file outside");
    before = contentsOf(outside);
    folder = openFolder(top);
    ASSERT_TRUE(folder);
  }
  // The item "item" in the top folder: files, folders within folders, and links of every kind
  // to what lies outside.
  void makeItem() const {
    const std::string item = top + "/item";
    fs::create_directories(item + "/a/b/c");
    writeFile(item + "/0.ts", "0");
    writeFile(item + "/a/1.ts", "1");
    writeFile(item + "/a/b/c/2.ts", "2");
    fs::create_directory(item + "/empty");
    fs::create_symlink(outside + "/item", item + "/to-folder");
    fs::create_symlink(outside + "/file", item + "/a/to-file");
    fs::create_symlink("../../../../outside/item", item + "/a/b/up-and-out");
    fs::create_symlink(outside + "/none", item + "/dangling");
    ASSERT_EQ(::mkfifo((item + "/a/fifo").c_str(), 0600), 0);
  }

  testsupport::TempHome home;
  std::string top, outside;
  std::map<std::string, std::string> before;
  Descriptor folder;
};

TEST_F(ConfinedRemovalTest, AnItemGoesWithAllItHoldsAndLinksGoAsLinks) {
  makeItem();
  writeFile(top + "/beside", "stays");
  EXPECT_EQ(ConfinedRemoval::remove(folder.get(), "item"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(top + "/item")));
  EXPECT_EQ(readFile(top + "/beside"), "stays");
  EXPECT_EQ(contentsOf(outside), before);

  // An item that is itself a link, a file or nothing at all.
  fs::create_symlink(outside + "/item", top + "/link");
  writeFile(top + "/file", "x");
  for (const char* name : {"link", "file", "none"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ConfinedRemoval::remove(folder.get(), name), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top + "/" + name)));
  }
  EXPECT_EQ(contentsOf(outside), before);
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", {"a\0b", 3}})
    EXPECT_EQ(ConfinedRemoval::remove(folder.get(), name), EINVAL) << name;
  EXPECT_EQ(readFile(top + "/beside"), "stays");
}

// A chain of 300 folders, a file in each, under a limit of 64 descriptors: the walk holds two
// at any depth.
TEST_F(ConfinedRemovalTest, AChainOf300FoldersGoesUnderALimitOf64Descriptors) {
  constexpr int kDepth = 300;
  fs::create_directory(top + "/item");
  Descriptor here = openFolder(top + "/item");
  for (int level = 0; level < kDepth && here; ++level) {
    ASSERT_EQ(::mkdirat(here.get(), "d", 0700), 0);
    Descriptor file(::openat(here.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    here.reset(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(here);
  here.reset();
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    held += std::stoi(entry.path().filename().string()) < 64 ? 1 : 0;
  ASSERT_LT(held, 60) << "too many descriptors held to lower the limit to 64";
  {
    testsupport::DescriptorLimit limit(64);
    ASSERT_TRUE(limit.lowered());
    EXPECT_EQ(ConfinedRemoval::remove(folder.get(), "item"), 0);
  }
  EXPECT_FALSE(fs::exists(top + "/item"));
}

// The item, and a folder deep in it, swapped for links to a folder outside again and again while
// the removal runs: whatever it removes, nothing outside is touched, and the links it meets go
// as links.
TEST_F(ConfinedRemovalTest, LinksSwappedInWhileItRunsLeadItNowhereOutside) {
  constexpr int kRounds = testsupport::kSanitizedBuild ? 40 : 120;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(top);
    fs::create_directories(top);
    folder = openFolder(top);
    makeItem();
    // The item itself on even rounds, a folder two deep in it on odd ones.
    const std::string swapped = round % 2 == 0 ? top + "/item" : top + "/item/a/b";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      std::error_code ignored;
      while (!stop) {
        fs::rename(swapped, swapped + ".real", ignored);
        fs::create_symlink(outside + "/item", swapped, ignored);
        std::this_thread::yield();
        fs::remove(swapped, ignored);
        fs::rename(swapped + ".real", swapped, ignored);
      }
    });
    const int error = ConfinedRemoval::remove(folder.get(), "item");
    stop = true;
    swapper.join();
    EXPECT_TRUE(error == 0 || error == EAGAIN) << std::strerror(error);
    ASSERT_EQ(contentsOf(outside), before);
  }
}

}  // namespace
}  // namespace platform
