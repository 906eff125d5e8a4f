// What removing a wide or a deep-and-wide folder costs in memory: real folders of empty files in
// a test home, the heap counted by the program's own operator new (HeapCounter).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/foundation/ConfinedRemoval.h"
#include "platform/foundation/Descriptor.h"
#include "support/ResidentSize.h"
#include "support/TempHome.h"
#include "support/heap/HeapCounter.h"

namespace {

namespace fs = std::filesystem;
using platform::Descriptor;
using testsupport::HeapCounter;

// The most the heap may grow while a removal runs, whatever the folder holds: a buffer of
// entries and the way down, never the names of a folder.
constexpr std::size_t kHeapBound = 256 * 1024;

// `count` empty files in the folder `folder`, named so that their names alone outweigh the bound.
void fill(int folder, int count) {
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "member-%07d", i);
    ASSERT_EQ(::mknodat(folder, name, S_IFREG | 0600, 0), 0) << name;
  }
}

struct Shape {
  const char* name;
  int depth;  // folders one in the other, each holding `width` files
  int width;
};

class ConfinedRemovalMemoryTest : public ::testing::TestWithParam<Shape> {};

// A folder of many names, and a chain of folders each holding many, removed with the heap grown
// by at most a small fixed amount. Read whole and kept a level down the walk, the names took
// memory in proportion to the folder's width times the depth.
TEST_P(ConfinedRemovalMemoryTest, TheHeapStaysWithinASmallBoundWhateverTheWidth) {
  const Shape shape = GetParam();
  // The sanitizers' builds are slower: fewer names, still well past the bound when kept.
  const int width = testsupport::kSanitizedBuild ? shape.width / 5 : shape.width;
  testsupport::TempHome home;
  const std::string top = home.path() + "/top";
  fs::create_directories(top + "/item");
  Descriptor here(::open((top + "/item").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < shape.depth && here; ++level) {
    fill(here.get(), width);
    ASSERT_EQ(::mkdirat(here.get(), "d", 0700), 0);
    here.reset(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(here);
  here.reset();
  Descriptor folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);

  const std::size_t before = HeapCounter::live();
  HeapCounter::resetPeak();
  const bool removed = platform::ConfinedRemoval::remove(folder.get(), "item").removed();
  const std::size_t grown = HeapCounter::peak() - before;

  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(top + "/item"));
  EXPECT_LT(grown, kHeapBound) << shape.name << ": " << grown << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConfinedRemovalMemoryTest,
                         ::testing::Values(Shape{"OneWideFolder", 1, 60000},
                                           Shape{"AChainOfWideFolders", 50, 1200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
