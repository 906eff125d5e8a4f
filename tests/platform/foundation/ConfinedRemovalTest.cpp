// Removing an item beneath a folder's descriptor: real folders, files and links in a test home,
// and a thread swapping links in while the removal runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <utility>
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

using Failures = std::vector<std::pair<std::string, int>>;

// The failures an outcome lists, as (path, error) pairs.
Failures failuresOf(const ConfinedRemoval::Outcome& outcome) {
  Failures failures;
  for (const ConfinedRemoval::Failure& failure : outcome.failures)
    failures.emplace_back(failure.path, failure.error);
  EXPECT_EQ(outcome.failureCount, failures.size());
  EXPECT_TRUE(outcome.finished);
  return failures;
}

// The descriptors this process holds numbered below `limit`.
int descriptorsBelow(int limit) {
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    held += std::stoi(entry.path().filename().string()) < limit ? 1 : 0;
  return held;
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
  EXPECT_EQ(failuresOf(ConfinedRemoval::remove(folder.get(), "item")), Failures{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(top + "/item")));
  EXPECT_EQ(readFile(top + "/beside"), "stays");
  EXPECT_EQ(contentsOf(outside), before);

  // An item that is itself a link, a file or nothing at all.
  fs::create_symlink(outside + "/item", top + "/link");
  writeFile(top + "/file", "x");
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ConfinedRemoval::remove(folder.get(), name).removed());
    EXPECT_FALSE(fs::exists(fs::symlink_status(top + "/" + name)));
  }
  // Nothing of that name is the item's own failure.
  EXPECT_EQ(failuresOf(ConfinedRemoval::remove(folder.get(), "none")), (Failures{{"", ENOENT}}));
  EXPECT_EQ(contentsOf(outside), before);
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", {"a\0b", 3}})
    EXPECT_EQ(failuresOf(ConfinedRemoval::remove(folder.get(), name)), (Failures{{"", EINVAL}}))
        << name;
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
  ASSERT_LT(descriptorsBelow(64), 60) << "too many descriptors held to lower the limit to 64";
  {
    testsupport::DescriptorLimit limit(64);
    ASSERT_TRUE(limit.lowered());
    EXPECT_TRUE(ConfinedRemoval::remove(folder.get(), "item").removed());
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
    const ConfinedRemoval::Outcome outcome = ConfinedRemoval::remove(folder.get(), "item");
    stop = true;
    swapper.join();
    EXPECT_TRUE(outcome.finished);
    // The item gone for a moment, or the tree moving through every try.
    for (const ConfinedRemoval::Failure& failure : outcome.failures)
      EXPECT_TRUE(failure.error == ENOENT || failure.error == ESTALE)
          << failure.path << ": " << std::strerror(failure.error);
    ASSERT_EQ(contentsOf(outside), before);
  }
}

// A chain of 1,000 folders, each holding a file and the next folder, with a link at the bottom
// to a folder outside: removed whole with at most 64 descriptors open in the process, the link
// as the link it is and what it names left as it was. Walked with a descriptor held a level,
// the chain could not be removed at all past the limit.
TEST_F(ConfinedRemovalTest, AChainOfAThousandFoldersGoesUnderALimitOf64Descriptors) {
  constexpr int kDepth = 1000;
  fs::create_directory(top + "/chain");
  Descriptor here = openFolder(top + "/chain");
  for (int level = 0; level < kDepth && here; ++level) {
    Descriptor file(::openat(here.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::mkdirat(here.get(), "d", 0700), 0);
    here.reset(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  ASSERT_TRUE(here);
  ASSERT_EQ(::symlinkat(outside.c_str(), here.get(), "out"), 0);
  here.reset();
  ASSERT_LT(descriptorsBelow(64), 24) << "too many descriptors held to lower the limit to 64";
  ConfinedRemoval::Outcome outcome;
  {
    testsupport::DescriptorLimit limit(64);
    ASSERT_TRUE(limit.lowered());
    outcome = ConfinedRemoval::remove(folder.get(), "chain");
  }
  EXPECT_EQ(failuresOf(outcome), Failures{});
  EXPECT_TRUE(fs::is_empty(top));
  EXPECT_EQ(contentsOf(outside), before);
}

// Makes a folder one whose entries cannot be removed, as another owner's or the system's would
// be, for as long as it lives: immutable for root (who passes every permission), read-only
// otherwise.
class LockedFolder {
 public:
  explicit LockedFolder(const std::string& path) : path_(path) { locked_ = lock(true); }
  ~LockedFolder() {
    if (locked_) lock(false);
  }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  bool locked() const { return locked_; }
  // What removing an entry of it fails with.
  static int refusal() { return ::geteuid() == 0 ? EPERM : EACCES; }

 private:
  bool lock(bool locked) const {
    if (::geteuid() != 0) return ::chmod(path_.c_str(), locked ? 0555 : 0755) == 0;
    Descriptor fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }

  const std::string path_;
  bool locked_ = false;
};

// A member that cannot go is reported once, by its path below the item, and the folders above
// it stay; everything else goes, and the walk ends. Listed again from its start after each
// removal, the folder holding it met it, and reported it, again and again.
TEST_F(ConfinedRemovalTest, AMemberThatCannotGoIsReportedOnceAndTheRestGoes) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the item; "a/locked" is the locked folder
    std::string kept;                // the member reported
    std::vector<std::string> left;   // what stays below the item, folders and files
  };
  const Case cases[] = {
      {"an entry beneath a locked folder",
       {"a/locked/kept.ts", "a/other.ts", "b/c/x.ts", "y.ts"},
       "a/locked/kept.ts",
       {"a", "a/locked", "a/locked/kept.ts"}},
      {"a folder its locked parent holds",
       {"a/locked/sub/inner/z.ts", "a/locked/sub/w.ts", "b/x.ts"},
       "a/locked/sub",
       {"a", "a/locked", "a/locked/sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = top + "/item";
    for (const std::string& file : c.files) {
      fs::create_directories(fs::path(item + "/" + file).parent_path());
      writeFile(item + "/" + file, "content");
    }
    ConfinedRemoval::Outcome outcome;
    {
      LockedFolder locked(item + "/a/locked");
      if (!locked.locked()) GTEST_SKIP() << "no folder can be locked here";
      outcome = ConfinedRemoval::remove(folder.get(), "item");
    }
    EXPECT_EQ(failuresOf(outcome), (Failures{{c.kept, LockedFolder::refusal()}}));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(item))
      left.push_back(fs::relative(entry.path(), item).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_TRUE(ConfinedRemoval::remove(folder.get(), "item").removed());
    EXPECT_TRUE(fs::is_empty(top));
  }
}

// A locked folder of 300 files: each is counted once, the first 256 named, each once.
TEST_F(ConfinedRemovalTest, MembersThatCannotGoAreCountedAndTheFirstOnesNamed) {
  constexpr std::size_t kMembers = 300;
  fs::create_directories(top + "/item/locked");
  for (std::size_t i = 0; i < kMembers; ++i)
    writeFile(top + "/item/locked/" + std::to_string(i), "content");
  ConfinedRemoval::Outcome outcome;
  {
    LockedFolder locked(top + "/item/locked");
    if (!locked.locked()) GTEST_SKIP() << "no folder can be locked here";
    outcome = ConfinedRemoval::remove(folder.get(), "item");
  }
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.failureCount, kMembers);
  ASSERT_EQ(outcome.failures.size(), ConfinedRemoval::kMaxReportedFailures);
  std::set<std::string> named;
  for (const ConfinedRemoval::Failure& failure : outcome.failures) {
    EXPECT_EQ(failure.error, LockedFolder::refusal());
    EXPECT_EQ(failure.path.rfind("locked/", 0), 0u) << failure.path;
    named.insert(failure.path);
  }
  EXPECT_EQ(named.size(), outcome.failures.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(top + "/item/locked"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(kMembers));
}

// A call looks at no more entries than its budget: a tree larger than it is removed over several
// calls, each taking away no more than the budget, none failing, the last one finishing it.
TEST_F(ConfinedRemovalTest, EachCallStaysWithinItsBudgetAndTheNextGoesOn) {
  constexpr std::size_t kBudget = 100;
  fs::create_directories(top + "/item");
  for (const char* sub : {"", "/a", "/a/b", "/c"}) {
    fs::create_directories(top + "/item" + sub);
    for (int i = 0; i < 120; ++i) writeFile(top + "/item" + sub + "/" + std::to_string(i), "");
  }
  const auto entries = [&] {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it)
      ++count;
    return count;
  };
  std::size_t calls = 0;
  for (std::size_t left = entries(); left > 0; left = entries()) {
    ASSERT_LT(++calls, 20u) << "no end in sight";
    const ConfinedRemoval::Outcome outcome = ConfinedRemoval::remove(folder.get(), "item", kBudget);
    EXPECT_EQ(outcome.failureCount, 0u);
    EXPECT_GE(entries() + kBudget, left) << "more than the budget went in one call";
    if (outcome.finished) {
      EXPECT_EQ(entries(), 0u);
    }
  }
  EXPECT_GE(calls, 5u);
}

}  // namespace
}  // namespace platform
