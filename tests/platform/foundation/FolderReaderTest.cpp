// What a folder's reader hands out: every entry once but "." and "..", across as many buffers as
// the folder takes, a listing that goes on from an entry's offset, and a read refused as an error.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/foundation/Descriptor.h"
#include "platform/foundation/FolderReader.h"
#include "support/TempHome.h"

namespace {

using platform::Descriptor;
using platform::FolderReader;

// Names enough to fill several buffers.
constexpr int kNames = 1500;

class FolderReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = home.path() + "/listed";
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    folder.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (int i = 0; i < kNames; ++i) {
      const std::string name = "member-" + std::to_string(i);
      ASSERT_EQ(::mknodat(folder.get(), name.c_str(), S_IFREG | 0600, 0), 0);
    }
  }

  testsupport::TempHome home;
  Descriptor folder;
};

TEST_F(FolderReaderTest, EveryEntryComesOnceAcrossBuffersWithoutDotAndDotDot) {
  FolderReader reader(folder.get());
  FolderReader::Entry entry;
  std::multiset<std::string> names;
  while (reader.next(&entry)) {
    names.insert(entry.name);
    // What the file system says of it, where it says anything.
    EXPECT_TRUE(entry.type == DT_REG || entry.type == DT_UNKNOWN) << entry.name;
  }
  EXPECT_EQ(reader.error(), 0);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kNames));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(names.count("."), 0u);
  EXPECT_EQ(names.count(".."), 0u);
}

// A listing taken up again from an entry's offset, after the reader read on to its end,
// hands out exactly the entries after it; from 0, all of them again.
TEST_F(FolderReaderTest, AListingGoesOnFromTheOffsetAfterAnEntry) {
  FolderReader reader(folder.get());
  FolderReader::Entry entry;
  for (int i = 0; i < kNames / 2; ++i) ASSERT_TRUE(reader.next(&entry));
  const off_t resume = entry.next;
  std::set<std::string> after;
  while (reader.next(&entry)) after.insert(entry.name);

  ASSERT_TRUE(reader.seek(resume));
  std::set<std::string> again;
  while (reader.next(&entry)) again.insert(entry.name);
  EXPECT_EQ(again, after);
  ASSERT_TRUE(reader.seek(0));
  std::size_t all = 0;
  while (reader.next(&entry)) ++all;
  EXPECT_EQ(all, static_cast<std::size_t>(kNames));
}

TEST_F(FolderReaderTest, ADescriptorThatIsNoFolderIsAnError) {
  Descriptor file(::openat(folder.get(), "member-0", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  FolderReader reader(file.get());
  FolderReader::Entry entry;
  EXPECT_FALSE(reader.next(&entry));
  EXPECT_EQ(reader.error(), ENOTDIR);
}

}  // namespace
