// The learner's folder and the folders below it, made and opened from the home folder with no
// link followed: real folders and links in a test home.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "model/LearnerFolder.h"
#include "platform/foundation/SystemLog.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

bool sameFolder(int fd, const std::string& path) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         S_ISDIR(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

TEST(LearnerFolderTest, TheFoldersAreMadeWhereMissingAndTheLastIsOpened) {
  testsupport::TempHome home;
  const std::string path = LearnerFolder::pathFor(1234);
  EXPECT_EQ(path, home.path() + "/Documents/1234");
  EXPECT_FALSE(fs::exists(home.path() + "/Documents")) << "named, not made";
  for (const std::string& folder : {path, path + "/110000_2014_9001", path + "//a/./b/"}) {
    SCOPED_TRACE(folder);
    platform::Error error;
    platform::Descriptor opened = LearnerFolder::open(folder, &error);
    ASSERT_TRUE(opened) << error.localizedDescription();
    EXPECT_TRUE(sameFolder(opened.get(), folder));
  }
  EXPECT_TRUE(LearnerFolder::open(home.path()));
}

// Whatever stands in for a folder on the way, or a path that leaves the home folder, is
// refused with the system's error, named in the failure reason and the log, and left as it is.
TEST(LearnerFolderTest, ALinkAFileOrAWayOutIsRefusedAndLeftAsItIs) {
  testsupport::TempHome home;
  const std::string documents = home.path() + "/Documents";
  const std::string inside = home.path() + "/inside";
  const std::string outName = fs::path(home.path()).filename().string() + "-out";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string path;
    std::string refused;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"a link to a folder inside the home folder at Documents",
       [&] {
         fs::remove(documents);
         fs::create_symlink(inside, documents);
       },
       documents + "/7",
       documents,
       {ELOOP, ENOTDIR}},
      {"a link at the last step",
       [&] { fs::create_symlink(inside, documents + "/7"); },
       documents + "/7",
       documents + "/7",
       {ELOOP, ENOTDIR}},
      {"a dangling link",
       [&] { fs::create_symlink(inside + "/none", documents + "/7"); },
       documents + "/7/x",
       documents + "/7",
       {ELOOP, ENOTDIR}},
      {"a file",
       [&] { testsupport::writeFile(documents + "/7", "x"); },
       documents + "/7/x",
       documents + "/7",
       {ENOTDIR}},
      {"a way out by ..",
       [] {},
       documents + "/../../" + outName,
       documents + "/../../" + outName,
       {EXDEV}},
      {"a folder beside the home folder",
       [] {},
       home.path() + "-beside/7",
       home.path() + "-beside/7",
       {EXDEV}},
      {"a relative path", [] {}, "Documents/7", "Documents/7", {EXDEV}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(documents);
    fs::remove_all(inside);
    fs::create_directories(inside);
    fs::create_directories(documents);
    c.plant();
    platform::ScopedSystemLogCapture log;
    platform::Error error;
    EXPECT_FALSE(LearnerFolder::open(c.path, &error));
    EXPECT_EQ(error.domain(), platform::kPOSIXErrorDomain);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), error.code()), c.codes.end())
        << error.code();
    const platform::Value* reason =
        platform::find(error.userInfo(), platform::kLocalizedFailureReasonKey);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->stringValue().find("\"" + c.refused + "\""), std::string::npos)
        << reason->stringValue();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("LearnerFolder: " + reason->stringValue()), std::string::npos)
        << log.lines()[0];
    EXPECT_TRUE(fs::is_empty(inside)) << "nothing made through the link";
    EXPECT_FALSE(fs::exists(home.path() + "-beside"));
    EXPECT_FALSE(fs::exists(home.path() + "-out"));
  }
  // The link is left as it was.
  fs::remove_all(documents);
  fs::create_symlink(inside, documents);
  EXPECT_FALSE(LearnerFolder::open(documents + "/7"));
  EXPECT_EQ(fs::read_symlink(documents), inside);
}

}  // namespace
