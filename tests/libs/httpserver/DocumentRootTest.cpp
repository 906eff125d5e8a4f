// The served folder: items below it open, items reached through a way out of it do not, by
// either walk, whatever is swapped on disk meanwhile; the folder served is the one that bears the
// root's name at each request.

#include <fcntl.h>
#include <gtest/gtest.h>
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

// The whole content of an opened item, closing it.
std::string contentOf(DocumentRoot::Item item) {
  std::string content(static_cast<std::size_t>(item.attributes.st_size), '\0');
  ssize_t got = ::pread(item.fd, content.data(), content.size(), 0);
  ::close(item.fd);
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
  ASSERT_TRUE(folder->isOpen());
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
    if (c.directory) {
      ::close(item->fd);
    } else {
      EXPECT_EQ(contentOf(*item), "x-bytes");
    }
  }
}

TEST_P(DocumentRootTest, AFolderMissingWhenOpenedIsServedOnceItExists) {
  auto folder = DocumentRoot::open(documents + "/8", GetParam());
  EXPECT_FALSE(folder->isOpen());
  int error = 0;
  EXPECT_FALSE(folder->openItem("x.ts", &error));
  EXPECT_EQ(error, ENOENT);
  std::filesystem::create_directories(documents + "/8");
  writeFile(documents + "/8/x.ts", "eight");
  std::optional<DocumentRoot::Item> item = folder->openItem("x.ts", &error);
  ASSERT_TRUE(item);
  EXPECT_EQ(contentOf(*item), "eight");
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

// A folder inside the root swapped again and again with a link to a folder outside, while its
// file is opened: the file inside, or nothing, never the one outside.
TEST_P(DocumentRootTest, AFolderSwappedWithALinkOutsideNeverLeadsOut) {
  std::filesystem::create_directories(root + "/box");
  writeFile(root + "/box/f.ts", "inside");
  std::filesystem::create_directories(documents + "/out");
  writeFile(documents + "/out/f.ts", "secret");
  std::filesystem::create_symlink("../out", root + "/swap");
  const std::string box = root + "/box";
  const std::string swap = root + "/swap";
  auto folder = openRoot();

  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!done.load()) {
      if (::renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0) break;
      swaps.fetch_add(1);
    }
  });
  int inside = 0;
  int outside = 0;
  for (int i = 0; i < 4000; ++i) {
    int error = 0;
    if (std::optional<DocumentRoot::Item> item = folder->openItem("box/f.ts", &error)) {
      (contentOf(*item) == "inside" ? inside : outside) += 1;
    }
  }
  done = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 0) << "the folder was never swapped";
  EXPECT_EQ(outside, 0) << "served from outside the root; inside " << inside;
}

INSTANTIATE_TEST_SUITE_P(BothWalks, DocumentRootTest,
                         ::testing::Values(DocumentRoot::Walk::Beneath,
                                           DocumentRoot::Walk::Stepwise),
                         [](const ::testing::TestParamInfo<DocumentRoot::Walk>& info) {
                           return info.param == DocumentRoot::Walk::Beneath ? "Beneath"
                                                                            : "Stepwise";
                         });

}  // namespace
