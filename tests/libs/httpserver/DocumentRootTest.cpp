// The served folder: items below it open, items reached through a way out of it do not, by
// either walk, whatever is swapped on disk meanwhile; the folder served is the one that bears the
// root's name at each request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "HttpServerTestSupport.h"
#include "httpserver/core/DocumentRoot.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

using testsupport::writeFile;

struct ItemCase {
  std::string relativePath;
  int error;       // 0: opens
  bool directory;  // when it opens
};

// The whole content of an opened item.
std::string contentOf(const DocumentRoot::Item& item) {
  std::string content(static_cast<std::size_t>(item.attributes.st_size), '\0');
  ssize_t got = ::pread(item.fd.get(), content.data(), content.size(), 0);
  content.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return content;
}

class DocumentRootTest : public ::testing::TestWithParam<DocumentRoot::Walk> {
 protected:
  void SetUp() override {
    documents = platform::Paths::documents();
    root = documents + "/7";
    std::filesystem::create_directories(root + "/dir/sub");
    writeFile(root + "/x.ts", "x-bytes");
    writeFile(documents + "/secret", "secret");
    std::filesystem::create_symlink(root + "/x.ts", root + "/inside.ts");
    std::filesystem::create_symlink("dir", root + "/near");
    std::filesystem::create_symlink("near/back", root + "/chain");
    std::filesystem::create_symlink("../x.ts", root + "/dir/back");
    std::filesystem::create_symlink("../../x.ts", root + "/dir/sub/back");
    std::filesystem::create_symlink("sub/../../../secret", root + "/dir/escape");
    std::filesystem::create_symlink("dir/", root + "/slash");
    std::filesystem::create_symlink("x.ts/", root + "/fileslash");
    std::filesystem::create_symlink("loop", root + "/loop");
    std::filesystem::create_symlink(documents + "/secret", root + "/out.ts");
    std::filesystem::create_symlink("../secret", root + "/up.ts");
    std::filesystem::create_symlink("/proc/self/root", root + "/procroot");
  }

  std::shared_ptr<const DocumentRoot> openRoot() { return DocumentRoot::open(root, GetParam()); }

  testsupport::TempHome home;
  std::string documents;
  std::string root;
};

TEST_P(DocumentRootTest, ItemsOpenBelowTheFolderAndNowhereElse) {
  ASSERT_TRUE(httpservertest::placeUnixSocket(root + "/sock"));
  httpservertest::DeepFile deep(root, "x-bytes");
  const std::string& longPath = deep.relativePath();
  ASSERT_FALSE(longPath.empty());
  auto folder = openRoot();
  const std::string throughProc = "procroot" + documents + "/secret";
  const ItemCase cases[] = {
      {"x.ts", 0, false},
      {"", 0, true},
      {"dir", 0, true},
      {"inside.ts", 0, false},  // an absolute link that points back inside
      {"near", 0, true},
      {"near/back", 0, false},
      {"chain", 0, false},
      {"dir/sub/back", 0, false},
      {"slash", 0, true},
      {"fileslash", ENOTDIR, false},
      {"missing.ts", ENOENT, false},
      {"x.ts/y", ENOTDIR, false},
      {"loop", ELOOP, false},
      {"sock", ENXIO, false},
      {"out.ts", EXDEV, false},
      {"up.ts", EXDEV, false},
      {"dir/escape", EXDEV, false},
      {"near/escape", EXDEV, false},
      {throughProc, EXDEV, false},
      // The root's path and this one make more than PATH_MAX: both walks take it all the same.
      {longPath, 0, false},
      {std::string(PATH_MAX, 'a'), ENAMETOOLONG, false},
      {std::string(NAME_MAX + 1, 'a'), ENAMETOOLONG, false},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.relativePath.substr(0, 80));
    int error = -1;
    std::optional<DocumentRoot::Item> item = folder->openItem(c.relativePath, &error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(item.has_value(), c.error == 0);
    if (!item) continue;
    EXPECT_EQ(S_ISDIR(item->attributes.st_mode), c.directory);
    if (!c.directory) {
      EXPECT_EQ(contentOf(*item), "x-bytes");
    }
  }
}

// A root missing when opened is served once a real folder bears its name; a link put there
// first, whatever it leads to, finds nothing, and does not stand in for the folder later.
TEST_P(DocumentRootTest, AFolderMissingWhenOpenedIsServedOnlyOnceARealFolderIsThere) {
  const std::string unseen = documents + "/8";
  auto folder = DocumentRoot::open(unseen, GetParam());
  int error = 0;
  EXPECT_FALSE(folder->openItem("x.ts", &error));
  EXPECT_EQ(error, ENOENT);
  for (const std::string& target : {std::string("/"), root}) {
    SCOPED_TRACE(target);
    std::filesystem::create_symlink(target, unseen);
    for (const char* item : {"etc/passwd", "x.ts", ""}) {
      EXPECT_FALSE(folder->openItem(item, &error)) << item;
      EXPECT_EQ(error, ENOENT) << item;
    }
    std::filesystem::remove(unseen);
  }
  std::filesystem::create_directories(unseen);
  writeFile(unseen + "/x.ts", "eight");
  std::optional<DocumentRoot::Item> item = folder->openItem("x.ts", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "eight");
}

// A root whose parent is missing too when opened: the parent appearing as a link to a folder
// that holds a folder of the root's name serves nothing; made as real folders, both are served.
TEST_P(DocumentRootTest, AMissingParentThatAppearsAsALinkLeadsNowhere) {
  auto folder = DocumentRoot::open(documents + "/new/8", GetParam());
  std::filesystem::create_directories(documents + "/elsewhere/8");
  writeFile(documents + "/elsewhere/8/x.ts", "elsewhere");
  std::filesystem::create_symlink("elsewhere", documents + "/new");
  int error = 0;
  EXPECT_FALSE(folder->openItem("x.ts", &error));
  EXPECT_EQ(error, ENOENT);
  std::filesystem::remove(documents + "/new");
  std::filesystem::create_directories(documents + "/new/8");
  writeFile(documents + "/new/8/x.ts", "new");
  std::optional<DocumentRoot::Item> item = folder->openItem("x.ts", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "new");
}

// A folder above the root replaced by a link, to "/" or to the very folder moved away: the
// root's path leads through it no more, and nothing is found until a real folder is back.
TEST_P(DocumentRootTest, AFolderAboveTheRootReplacedByALinkLeadsNowhere) {
  const std::string above = documents + "/W/p";
  std::filesystem::create_directories(above + "/etc");
  writeFile(above + "/etc/passwd", "inside");
  auto folder = DocumentRoot::open(above + "/etc", GetParam());
  int error = 0;
  std::optional<DocumentRoot::Item> item = folder->openItem("passwd", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "inside");
  const std::string away = documents + "/W/away";
  std::filesystem::rename(above, away);
  for (const std::string& target : {std::string("/"), away}) {
    SCOPED_TRACE(target);
    std::filesystem::create_symlink(target, above);
    for (const char* name : {"passwd", ""}) {
      EXPECT_FALSE(folder->openItem(name, &error)) << name;
      EXPECT_EQ(error, ENOENT) << name;
    }
    std::filesystem::remove(above);
  }
  std::filesystem::rename(away, above);
  item = folder->openItem("passwd", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "inside");
}

// The folder served is the one that bears the root's name now: never the one held open before.
TEST_P(DocumentRootTest, TheFolderServedIsTheOneThatBearsTheRootsNameNow) {
  writeFile(root + "/a.txt", "old a");
  auto folder = openRoot();
  int error = 0;
  std::optional<DocumentRoot::Item> item = folder->openItem("a.txt", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "old a");

  // Moved away and replaced.
  std::filesystem::rename(root, documents + "/old");
  std::filesystem::create_directories(root);
  writeFile(root + "/b.txt", "new b");
  EXPECT_FALSE(folder->openItem("a.txt", &error));
  EXPECT_EQ(error, ENOENT);
  item = folder->openItem("b.txt", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "new b");

  // Gone: nothing is found, the folder held open included.
  std::filesystem::remove_all(root);
  EXPECT_FALSE(folder->openItem("b.txt", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(folder->openItem("", &error));
  EXPECT_EQ(error, ENOENT);

  // Made again.
  std::filesystem::create_directories(root);
  writeFile(root + "/b.txt", "third b");
  item = folder->openItem("b.txt", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "third b");
}

// Exchanges two names again and again on a thread of its own (`renameat2` RENAME_EXCHANGE, or a
// plain rename of the first to the second and back when `exchange` is false) until it goes.
class Swapper {
 public:
  Swapper(std::string first, std::string second, bool exchange = true)
      : first_(std::move(first)), second_(std::move(second)), exchange_(exchange) {
    thread_ = std::thread([this] { run(); });
  }
  ~Swapper() {
    done_ = true;
    thread_.join();
  }

  // Waits until the first swap is done; false when the swapper could not swap at all.
  bool waitForFirstSwap() {
    while (swaps_.load() == 0 && !failed_.load()) std::this_thread::yield();
    return swaps_.load() > 0;
  }
  // Whether every swap tried so far succeeded.
  bool swapping() const { return !failed_.load(); }

 private:
  void run() {
    bool back = false;
    while (!done_.load()) {
      const std::string& from = back && !exchange_ ? second_ : first_;
      const std::string& to = back && !exchange_ ? first_ : second_;
      const unsigned flags = exchange_ ? RENAME_EXCHANGE : 0;
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
        failed_ = true;
        return;
      }
      back = !back;
      swaps_.fetch_add(1);
    }
  }

  const std::string first_;
  const std::string second_;
  const bool exchange_;
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// Opens `relativePath` `times` times while `swapper` runs (from its first swap on): how many
// opens gave `inside`, and how many something else.
struct Served {
  int inside = 0;
  int outside = 0;
};
Served openWhileSwapping(const DocumentRoot& folder, Swapper& swapper,
                         const std::string& relativePath, const std::string& inside, int times) {
  Served served;
  EXPECT_TRUE(swapper.waitForFirstSwap()) << "the swapper never swapped";
  for (int i = 0; i < times; ++i) {
    int error = 0;
    if (std::optional<DocumentRoot::Item> item = folder.openItem(relativePath, &error))
      (contentOf(*item) == inside ? served.inside : served.outside) += 1;
  }
  EXPECT_TRUE(swapper.swapping()) << "the swapper stopped swapping";
  return served;
}

// A folder inside the root swapped again and again with a link to a folder outside, while its
// file is opened: the file inside, or nothing, never the one outside.
TEST_P(DocumentRootTest, AFolderSwappedWithALinkOutsideNeverLeadsOut) {
  std::filesystem::create_directories(root + "/box");
  writeFile(root + "/box/f.ts", "inside");
  std::filesystem::create_directories(documents + "/out");
  writeFile(documents + "/out/f.ts", "secret");
  std::filesystem::create_symlink("../out", root + "/swap");
  auto folder = openRoot();
  Swapper swapper(root + "/box", root + "/swap");
  Served served = openWhileSwapping(*folder, swapper, "box/f.ts", "inside", 4000);
  EXPECT_EQ(served.outside, 0) << "served from outside the root; inside " << served.inside;
}

// A link put at the root's name is never followed, whatever it leads to (the folder served
// included), until the folder is back.
TEST_P(DocumentRootTest, ALinkPutAtTheRootsNameLeadsNowhere) {
  auto folder = openRoot();
  int error = 0;
  ASSERT_TRUE(folder->openItem("x.ts", &error));
  const std::string away = documents + "/away";
  std::filesystem::rename(root, away);
  for (const std::string& target : {std::string("/"), documents, away}) {
    SCOPED_TRACE(target);
    std::filesystem::create_symlink(target, root);
    for (const char* item : {"etc/passwd", "secret", "x.ts", ""}) {
      EXPECT_FALSE(folder->openItem(item, &error)) << item;
      EXPECT_EQ(error, ENOENT);
    }
    std::filesystem::remove(root);
  }
  std::filesystem::rename(away, root);
  std::optional<DocumentRoot::Item> item = folder->openItem("x.ts", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "x-bytes");
}

// A root named by a link serves the folder the link led to when the root was opened, whatever
// the link leads to later; that folder replaced by a link is no folder either.
TEST_P(DocumentRootTest, ARootGivenAsALinkKeepsItsFolder) {
  const std::string named = documents + "/current";
  std::filesystem::create_symlink(root, named);
  auto folder = DocumentRoot::open(named, GetParam());
  EXPECT_EQ(folder->folderPath(), std::filesystem::canonical(root).string());
  int error = 0;
  std::optional<DocumentRoot::Item> item = folder->openItem("x.ts", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "x-bytes");

  std::filesystem::remove(named);
  std::filesystem::create_symlink(documents, named);
  EXPECT_FALSE(folder->openItem("secret", &error));
  EXPECT_EQ(error, ENOENT);
  item = folder->openItem("x.ts", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "x-bytes");

  std::filesystem::rename(root, documents + "/away");
  std::filesystem::create_symlink(documents + "/away", root);
  EXPECT_FALSE(folder->openItem("x.ts", &error));
  EXPECT_EQ(error, ENOENT);
}

// The root's folder swapped again and again with a link to a folder outside: its own file, or
// nothing, never the one outside.
TEST_P(DocumentRootTest, TheRootSwappedWithALinkOutsideNeverLeadsOut) {
  std::filesystem::create_directories(documents + "/out");
  writeFile(documents + "/out/x.ts", "secret");
  const std::string trap = documents + "/trap";
  std::filesystem::create_symlink("out", trap);
  auto folder = openRoot();
  Swapper swapper(root, trap);
  Served served = openWhileSwapping(*folder, swapper, "x.ts", "x-bytes", 4000);
  EXPECT_EQ(served.outside, 0) << "served from outside the root; inside " << served.inside;
}

// Whether the kernel's confined walk of `relativePath` below `folder` gives up now (EAGAIN).
bool kernelWalkGivesUp(int folder, const std::string& relativePath) {
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, folder, relativePath.c_str(), &how, sizeof how));
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == EAGAIN;
}

// Files renamed elsewhere while walks take "..": the kernel gives such a walk up (EAGAIN), and
// the item is opened all the same. The opens go on until the kernel's walk, tried after each,
// has given up often enough that a server which passed that on could not have been spared.
TEST_P(DocumentRootTest, AWalkThroughDotDotOpensWhileSomethingElseIsRenamed) {
  constexpr int kGivenUp = 50;
  constexpr int kMostOpens = 20000;
  std::string deep = "lecture";
  for (int i = 0; i < 16; ++i) deep += "/d";
  std::filesystem::create_directories(root + "/" + deep);
  std::string up = "..";
  for (int i = 0; i < 16; ++i) up += "/..";
  std::filesystem::create_symlink(up, root + "/" + deep + "/up");
  std::filesystem::create_directories(documents + "/elsewhere");
  writeFile(documents + "/elsewhere/a", "a");
  auto folder = openRoot();
  const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  const std::string path = deep + "/up/x.ts";
  Swapper renamer(documents + "/elsewhere/a", documents + "/elsewhere/b", false);
  ASSERT_TRUE(renamer.waitForFirstSwap()) << "the renamer never renamed";
  int opens = 0;
  int givenUp = 0;
  int failed = 0;
  int lastError = 0;
  while (opens < kMostOpens && givenUp < kGivenUp) {
    ++opens;
    int error = 0;
    std::optional<DocumentRoot::Item> item = folder->openItem(path, &error);
    if (!item) {
      ++failed;
      lastError = error;
    } else if (contentOf(*item) != "x-bytes") {
      ++failed;
    }
    if (kernelWalkGivesUp(rootFd, path)) ++givenUp;
  }
  ::close(rootFd);
  EXPECT_TRUE(renamer.swapping()) << "the renamer stopped renaming";
  EXPECT_EQ(failed, 0) << "of " << opens << " opens, the last error " << lastError
                       << "; the kernel gave up " << givenUp << " walks";
}

INSTANTIATE_TEST_SUITE_P(BothWalks, DocumentRootTest,
                         ::testing::Values(DocumentRoot::Walk::Beneath,
                                           DocumentRoot::Walk::Stepwise),
                         [](const ::testing::TestParamInfo<DocumentRoot::Walk>& info) {
                           return info.param == DocumentRoot::Walk::Beneath ? "Beneath"
                                                                            : "Stepwise";
                         });

// A link that climbs 700 folders back up: both walks take it, ours with each ".." one step (a
// walk back from the root at each would pass its bound on steps). One tree for both walks: its
// folders take the disk a few milliseconds each to make and remove.
TEST(DocumentRootWalksTest, ALinkClimbingSevenHundredFoldersOpensByBothWalks) {
  testsupport::TempHome home;
  const std::string root = platform::Paths::documents() + "/7";
  std::filesystem::create_directories(root);
  writeFile(root + "/x.ts", "x-bytes");
  std::string deep;
  std::string up;
  // Made by descriptor: a path this deep takes the file system library quadratic time.
  int here = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 700 && here >= 0; ++i) {
    deep += "d/";
    up += "../";
    ::mkdirat(here, "d", 0700);
    int next = ::openat(here, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(here);
    here = next;
  }
  ASSERT_GE(here, 0);
  ASSERT_EQ(::symlinkat((up + "x.ts").c_str(), here, "top.ts"), 0);
  ::close(here);
  for (DocumentRoot::Walk walk : {DocumentRoot::Walk::Beneath, DocumentRoot::Walk::Stepwise}) {
    SCOPED_TRACE(walk == DocumentRoot::Walk::Beneath ? "Beneath" : "Stepwise");
    int error = 0;
    std::optional<DocumentRoot::Item> item =
        DocumentRoot::open(root, walk)->openItem(deep + "top.ts", &error);
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(item);
    EXPECT_EQ(contentOf(*item), "x-bytes");
  }
}

}  // namespace
