// What the share's readings of wide folders cost in memory: a COPY of a folder of many names and
// the start-up sweep of a share top holding many, on real folders in a test home, the heap
// counted by the program's own operator new (HeapCounter).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "httpserver/core/DocumentRoot.h"
#include "httpserver/webdav/ShareItem.h"
#include "platform/foundation/Descriptor.h"
#include "support/ResidentSize.h"
#include "support/TempHome.h"
#include "support/heap/HeapCounter.h"

namespace {

namespace fs = std::filesystem;
using platform::Descriptor;
using testsupport::HeapCounter;

// The most the heap may grow while a wide folder is read, whatever it holds: a buffer of entries
// and, for a copy, the buffer one file's bytes go through; never the names of a folder.
constexpr std::size_t kHeapBound = 512 * 1024;
// Names in the wide folder; the sanitizers' builds are slower, so they take fewer, still well
// past the bound when kept.
constexpr int kWidth = testsupport::kSanitizedBuild ? 12000 : 60000;

// `count` members of the folder at `path`, with names long enough that together they outweigh
// the bound: symbolic links (to nothing), the cheapest members to make and to copy, so what is
// measured is the width alone.
void fill(const std::string& path, int count) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "a-member-of-a-very-wide-folder-%07d", i);
    ASSERT_EQ(::symlinkat("nowhere", folder.get(), name), 0) << name;
  }
}

std::size_t membersOf(const std::string& path) {
  std::size_t count = 0;
  for (auto it = fs::directory_iterator(path); it != fs::directory_iterator(); ++it) ++count;
  return count;
}

// The heap's growth at its peak while `work` runs.
template <class Work>
std::size_t heapGrowthOf(Work work) {
  const std::size_t before = HeapCounter::live();
  HeapCounter::resetPeak();
  work();
  return HeapCounter::peak() - before;
}

// A folder of many names is copied whole, with a folder and a file in it besides, the heap grown
// by at most a small fixed amount. Read whole, a level's names were all held while it was copied.
TEST(ShareItemMemoryTest, AWideFolderIsCopiedWithinASmallBound) {
  testsupport::TempHome home;
  const std::string top = home.path() + "/share";
  fs::create_directories(top + "/wide/inner");
  fill(top + "/wide", kWidth);
  ASSERT_EQ(::symlinkat("nowhere", AT_FDCWD, (top + "/wide/inner/link").c_str()), 0);
  { Descriptor file(::open((top + "/wide/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }
  auto root = DocumentRoot::open(top);
  ASSERT_TRUE(root);
  auto source = ShareItem::open(*root, "wide");
  auto destination = ShareItem::open(*root, "copy");
  ASSERT_TRUE(source && destination);

  bool copied = false;
  const std::size_t grown = heapGrowthOf([&] { copied = source->copyTo(*destination); });

  EXPECT_TRUE(copied);
  EXPECT_EQ(membersOf(top + "/copy"), static_cast<std::size_t>(kWidth) + 2);
  EXPECT_TRUE(fs::is_symlink(top + "/copy/inner/link"));
  EXPECT_TRUE(fs::is_regular_file(top + "/copy/file"));
  EXPECT_EQ(membersOf(top), 2u);  // no hidden copy left beside
  EXPECT_LT(grown, kHeapBound) << grown << " bytes";
}

// A share top of many names, a few of them work left unfinished, is swept with the heap grown by
// at most a small fixed amount: the hidden items go, every other name stays. Read whole, the
// top's names were all held while the sweep ran.
TEST(ShareItemMemoryTest, AWideShareTopIsSweptWithinASmallBound) {
  testsupport::TempHome home;
  const std::string top = home.path() + "/share";
  fs::create_directories(top + "/.share-0123456789abcdef/part");
  fill(top, kWidth);
  { Descriptor file(::open((top + "/.share-FEDCBA9876543210").c_str(), O_WRONLY | O_CREAT, 0644)); }
  auto root = DocumentRoot::open(top);
  ASSERT_TRUE(root);

  const std::size_t grown = heapGrowthOf([&] { ShareItem::sweepHiddenItems(*root); });

  EXPECT_FALSE(fs::exists(top + "/.share-0123456789abcdef"));
  EXPECT_FALSE(fs::exists(top + "/.share-FEDCBA9876543210"));
  EXPECT_EQ(membersOf(top), static_cast<std::size_t>(kWidth));
  EXPECT_LT(grown, kHeapBound) << grown << " bytes";
}

}  // namespace
