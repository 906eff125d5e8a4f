// What clearing the removals an ended process left costs in memory: a learner's folder holding
// thousands of hidden leftovers, on real files in a test home, the heap counted by the program's
// own operator new (HeapCounter).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "download/StoredLecture.h"
#include "platform/foundation/Descriptor.h"
#include "support/ResidentSize.h"
#include "support/TempHome.h"
#include "support/heap/HeapCounter.h"

namespace {

namespace fs = std::filesystem;
using platform::Descriptor;
using testsupport::HeapCounter;

// The most the heap may grow while the leftovers are cleared, however many there are: a buffer
// of entries and one removal's state, never the hidden names.
constexpr std::size_t kHeapBound = 128 * 1024;
// Leftovers; the sanitizers' builds are slower, so they take fewer, still past the bound when
// their names are kept.
constexpr int kLeftovers = testsupport::kSanitizedBuild ? 1000 : 5000;

std::size_t hiddenIn(const std::string& path) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(path)) {
    const std::string name = entry.path().filename().string();
    count += name.compare(0, std::strlen(StoredLecture::kRemovedPrefix),
                          StoredLecture::kRemovedPrefix) == 0;
  }
  return count;
}

// A removal clears every hidden leftover of the learner's folder beside its own copy, with the
// heap grown by at most a small fixed amount; the learner's other files stay. Kept as a list,
// the hidden names took memory in proportion to how many there were.
TEST(StoredLectureMemoryTest, ThousandsOfLeftoversAreClearedWithinASmallBound) {
  testsupport::TempHome home;
  const std::string learner = home.path() + "/learner";
  fs::create_directories(learner + "/lecture/part");
  fs::create_directories(learner + "/kept");
  Descriptor folder(::open(learner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  char name[128];
  for (int i = 0; i < kLeftovers; ++i) {
    std::snprintf(name, sizeof name, "%sa-lecture-removed-by-a-process-that-ended-%07d-0",
                  StoredLecture::kRemovedPrefix, i);
    ASSERT_EQ(::mknodat(folder.get(), name, S_IFREG | 0600, 0), 0) << name;
  }
  // The queue made and started before the count begins: its own state is not the removal's.
  StoredLecture::removals()->sync([] {});

  const std::size_t before = HeapCounter::live();
  HeapCounter::resetPeak();
  StoredLecture::remove(std::move(folder), "lecture");
  StoredLecture::removals()->sync([] {});
  const std::size_t grown = HeapCounter::peak() - before;

  EXPECT_EQ(hiddenIn(learner), 0u);
  EXPECT_FALSE(fs::exists(learner + "/lecture"));
  EXPECT_TRUE(fs::is_directory(learner + "/kept"));
  EXPECT_LT(grown, kHeapBound) << grown << " bytes";
}

}  // namespace
