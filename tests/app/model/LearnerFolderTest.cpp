// The learner's folder and the folders below it, made and opened from the home folder with no
// link followed: real folders and links in a test home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A user the tests never run as.
constexpr uid_t kOtherUser = 65534;

// Gives the folder at `path` to `owner`, on its descriptor; false when this process may not (it
// is not root).
bool giveAway(const std::string& path, uid_t owner) {
  platform::Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  return folder && ::fchown(folder.get(), owner, static_cast<gid_t>(-1)) == 0;
}

// The learner's folder, or a lecture folder below it, made beforehand by another user or left
// writable by group or others: refused with EPERM, named in the reason and the log, nothing
// made inside and the folder left as it is. `Documents` is only walked through. The learner's
// own folders of mode 0755 and 0700 are taken.
TEST(LearnerFolderTest, AFolderOfAnotherUserOrWritableByOthersIsRefusedAndLeftAsItIs) {
  testsupport::TempHome home;
  const std::string learner = LearnerFolder::pathFor(7);
  const std::string lecture = learner + "/110000_2014_9001";
  struct Case {
    const char* name;
    std::string folder;  // made beforehand, then given away or opened up
    uid_t owner;
    mode_t mode;
    bool taken;
  };
  const uid_t me = ::geteuid();
  // Those of another user last: only root can make them.
  const Case cases[] = {
      {"the learner's folder of mode 0777", learner, me, 0777, false},
      {"the learner's folder writable by its group", learner, me, 0775, false},
      {"a lecture folder writable by others", lecture, me, 0757, false},
      {"the learner's own folder of mode 0700", learner, me, 0700, true},
      {"Documents writable by its group", home.path() + "/Documents", me, 0775, true},
      {"the learner's folder of another user", learner, kOtherUser, 0755, false},
      {"a lecture folder of another user", lecture, kOtherUser, 0755, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() + "/Documents");
    fs::create_directories(lecture);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    if (c.owner != me && !giveAway(c.folder, c.owner)) {
      GTEST_SKIP() << "only root may give a folder to another user";
    }
    platform::ScopedSystemLogCapture log;
    platform::Error error;
    platform::Descriptor opened = LearnerFolder::open(lecture + "/inside", &error);
    EXPECT_EQ(static_cast<bool>(opened), c.taken) << error.localizedDescription();
    struct stat after {};
    ASSERT_EQ(::lstat(c.folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner) << "left as it was";
    EXPECT_EQ(after.st_mode & 07777, c.mode) << "left as it was";
    if (c.taken) {
      EXPECT_TRUE(fs::is_directory(lecture + "/inside"));
      continue;
    }
    EXPECT_FALSE(fs::exists(lecture + "/inside")) << "nothing made inside";
    EXPECT_EQ(error.code(), EPERM);
    const platform::Value* reason =
        platform::find(error.userInfo(), platform::kLocalizedFailureReasonKey);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->stringValue().find("\"" + c.folder + "\""), std::string::npos)
        << reason->stringValue();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("LearnerFolder: " + reason->stringValue()), std::string::npos)
        << log.lines()[0];
  }
}

// A folder only looked at is not made: missing, it is ENOENT and nothing is logged; a link in
// its place is refused as when making it.
TEST(LearnerFolderTest, AFolderOnlyLookedAtIsNotMade) {
  testsupport::TempHome home;
  const std::string lecture = LearnerFolder::pathFor(7) + "/110000_2014_9001";
  platform::ScopedSystemLogCapture log;
  platform::Error error;
  EXPECT_FALSE(LearnerFolder::open(lecture, &error, LearnerFolder::Missing::Refused));
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_FALSE(fs::exists(home.path() + "/Documents/7"));
  EXPECT_TRUE(log.lines().empty());
  fs::create_directories(home.path() + "/elsewhere");
  fs::create_directories(home.path() + "/Documents/7");
  fs::create_symlink(home.path() + "/elsewhere", lecture);
  EXPECT_FALSE(LearnerFolder::open(lecture, &error, LearnerFolder::Missing::Refused));
  EXPECT_NE(error.code(), ENOENT);
  EXPECT_EQ(log.lines().size(), 1u);
  fs::remove(lecture);
  fs::create_directories(lecture);
  EXPECT_TRUE(LearnerFolder::open(lecture, &error, LearnerFolder::Missing::Refused));
}

}  // namespace
