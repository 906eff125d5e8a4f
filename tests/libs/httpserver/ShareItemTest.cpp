// What the share's items promise, through the real server on loopback by both walks: COPY and
// MOVE settle by what their two names lead to (never removing anything when one lies in the
// other, or both are one item) and replace a destination only once the new item is whole beside
// it; nothing a COPY opens is waited on; a link inside the share is deleted, copied, moved and
// listed as the link it is, the folder it names left as it was; an upload that fails leaves the
// old file; names as long as the file system takes are stored. And, on the items themselves, two
// whose overlap cannot be settled count as overlapping.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "HttpServerTestSupport.h"
#include "httpserver/core/DocumentRoot.h"
#include "httpserver/webdav/DAVConnection.h"
#include "httpserver/webdav/ShareItem.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"
#include "support/ChildTest.h"
#include "support/DescriptorLimit.h"
#include "support/Files.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using httpservertest::itemsBelow;
using httpservertest::RawClient;
using httpservertest::Reply;
using testsupport::writeFile;

using Contents = std::map<std::string, std::string>;

class ShareItemTest : public ::testing::TestWithParam<DocumentRoot::Walk> {
 protected:
  void SetUp() override {
    root = platform::Paths::documents() + "/5";
    outside = platform::Paths::documents() + "/outside";
    fs::create_directories(root);
    fs::create_directories(outside + "/folder");
    writeFile(outside + "/victim.txt", "outside");
    writeFile(outside + "/folder/inner.txt", "outside");
    server = httpservertest::startServerWalking(
        root, GetParam(), &HTTPConnection::initWithAsyncSocket<DAVConnection>);
    ASSERT_TRUE(server);
  }
  void TearDown() override {
    if (server) server->stop();
  }

  std::optional<Reply> ask(const std::string& method, const std::string& target,
                           const std::string& headers = "", const std::string& body = "") {
    RawClient client(server->listeningPort());
    client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return client.readReply();
  }
  int status(const std::string& method, const std::string& target, const std::string& headers = "",
             const std::string& body = "") {
    std::optional<Reply> reply = ask(method, target, headers, body);
    return reply ? reply->status() : 0;
  }
  static std::string to(const std::string& destination) {
    return "Depth: infinity\r\nDestination: http://127.0.0.1" + destination + "\r\n";
  }

  testsupport::TempHome home;
  std::string root;
  std::string outside;
  std::shared_ptr<HTTPServer> server;
};

// --- COPY and MOVE by identity ----------------------------------------------------------------

// Each destination is the source, holds it, or lies in it, once what its name leads to is known:
// refused, and nothing anywhere is gone or changed. Removing the destination first (Overwrite
// is "T" unless said otherwise) lost the folder with its source, the file, or the folder below.
TEST_P(ShareItemTest, ADestinationThatIsTheSourceHoldsItOrLiesInItIsRefusedWithNothingLost) {
  fs::create_directories(root + "/pdir");
  writeFile(root + "/pdir/x.txt", "x");
  fs::create_directories(root + "/pdir2");
  writeFile(root + "/pdir2/y.txt", "y");
  writeFile(root + "/c.txt", "c");
  fs::create_symlink(".", root + "/lself");
  fs::create_directories(root + "/dir/sub2");
  writeFile(root + "/dir/sub2/z.txt", "z");
  fs::create_symlink("dir", root + "/lin");
  const Contents before = itemsBelow(root);
  struct Case {
    const char* method;
    const char* source;
    const char* destination;
  };
  const Case cases[] = {
      {"COPY", "/pdir/x.txt", "/pdir"},        {"MOVE", "/pdir2/y.txt", "/pdir2"},
      {"MOVE", "/c.txt", "/lself/c.txt"},      {"COPY", "/c.txt", "/lself/c.txt"},
      {"MOVE", "/dir", "/lin/sub2"},           {"COPY", "/dir", "/lin/sub2"},
      {"COPY", "/dir", "/lself/dir/sub2/new"}, {"COPY", "/dir/sub2/z.txt", "/lin/sub2"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.method) + " " + c.source + " -> " + c.destination;
    EXPECT_EQ(status(c.method, c.source, to(c.destination)), 403) << name;
    EXPECT_EQ(itemsBelow(root), before) << name;
  }
}

// A COPY over a destination that cannot be made whole (the source holds a named pipe or a
// socket, which is never copied) leaves the destination as it was, and no part of the copy
// beside it; a COPY of the pipe or the socket itself is refused, not waited on.
TEST_P(ShareItemTest, ACopyThatFailsLeavesTheDestinationItWouldHaveReplaced) {
  for (const std::string& kind : {std::string("pipe"), std::string("socket")}) {
    SCOPED_TRACE(kind);
    fs::remove_all(root + "/t");
    fs::create_directories(root + "/t/src");
    writeFile(root + "/t/src/a.txt", "a");
    const std::string special = root + "/t/src/" + kind;
    if (kind == "pipe") {
      ASSERT_EQ(::mkfifo(special.c_str(), 0644), 0);
    } else {
      ASSERT_TRUE(httpservertest::placeUnixSocket(special));
    }
    fs::create_directories(root + "/t/dst");
    writeFile(root + "/t/dst/kept.txt", "kept");
    writeFile(root + "/t/file.txt", "file");
    const Contents before = itemsBelow(root);
    EXPECT_EQ(status("COPY", "/t/src", to("/t/dst")), 403);
    EXPECT_EQ(itemsBelow(root), before);
    EXPECT_EQ(status("COPY", "/t/src", to("/t/file.txt")), 403);
    EXPECT_EQ(status("COPY", "/t/src/" + kind, to("/t/file.txt")), 403);
    EXPECT_EQ(status("COPY", "/t/src/" + kind, to("/t/new")), 403);
    EXPECT_EQ(itemsBelow(root), before);
  }
}

// An overwrite in every pairing of file and folder: the destination becomes the source, whole,
// with nothing of the old one and nothing hidden left beside it.
TEST_P(ShareItemTest, AnOverwriteReplacesTheDestinationWithTheWholeSource) {
  struct Case {
    const char* method;
    bool sourceIsFolder;
    bool destinationIsFolder;
  };
  for (const Case c :
       {Case{"COPY", false, false}, Case{"COPY", false, true}, Case{"COPY", true, false},
        Case{"COPY", true, true}, Case{"MOVE", false, false}, Case{"MOVE", false, true},
        Case{"MOVE", true, false}, Case{"MOVE", true, true}}) {
    const std::string name = std::string(c.method) + (c.sourceIsFolder ? " folder" : " file") +
                             " over " + (c.destinationIsFolder ? "folder" : "file");
    fs::remove_all(root + "/t");
    fs::create_directories(root + "/t/in");
    if (c.sourceIsFolder) {
      fs::create_directories(root + "/t/s/deep");
      writeFile(root + "/t/s/deep/new.txt", "new");
    } else {
      writeFile(root + "/t/s", "new");
    }
    if (c.destinationIsFolder) {
      fs::create_directories(root + "/t/in/d/old");
      writeFile(root + "/t/in/d/old/old.txt", "old");
    } else {
      writeFile(root + "/t/in/d", "old");
    }
    Contents expected =
        c.sourceIsFolder
            ? Contents{{"d", "folder"}, {"d/deep", "folder"}, {"d/deep/new.txt", "new"}}
            : Contents{{"d", "new"}};
    EXPECT_EQ(status(c.method, "/t/s", to("/t/in/d")), 204) << name;
    EXPECT_EQ(itemsBelow(root + "/t/in"), expected) << name;
    EXPECT_EQ(fs::exists(fs::symlink_status(root + "/t/s")), c.method == std::string("COPY"))
        << name;
  }
}

// A COPY whose source is swapped again and again with a named pipe: each is answered (the pipe
// is refused, the file copied), none waits on the pipe, which would hold the queue every
// connection of the share is served on. Opened for reading as it is looked at, the pipe was met
// within a few dozen COPYs.
constexpr int kSwappedCopies = 400;

TEST_P(ShareItemTest, ACopyWhoseSourceIsSwappedForANamedPipeIsAnsweredAndHoldsNothing) {
  writeFile(root + "/f.txt", "file");
  const std::string pipe = root + "/other";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping.load())
      ::renameat2(AT_FDCWD, (root + "/f.txt").c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
  });
  int answered = 0;
  RawClient client(server->listeningPort());
  while (answered < kSwappedCopies) {
    client.send("COPY /f.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + to("/copy.txt") +
                "Content-Length: 0\r\n\r\n");
    std::optional<Reply> reply = client.readReply();
    if (!reply) break;
    EXPECT_TRUE(reply->status() == 201 || reply->status() == 204 || reply->status() == 403 ||
                reply->status() == 404)
        << reply->statusLine;
    ++answered;
  }
  swapping = false;
  swapper.join();
  // Were the server waiting on the pipe, a writer lets it go, so the test ends either way.
  for (const std::string& name : {root + "/f.txt", pipe}) {
    int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(answered, kSwappedCopies) << "one was left waiting";
  std::optional<Reply> after = ask("COPY", "/f.txt", to("/after.txt"));
  ASSERT_TRUE(after);
  const Contents contents = itemsBelow(root);
  EXPECT_TRUE(contents.count("f.txt") && contents.count("other"));
  for (const auto& [name, content] : contents)
    EXPECT_TRUE(content == "file" || content == "pipe") << name << ": " << content;
}

// --- Links acted on as links ------------------------------------------------------------------

// A link inside the share to a folder outside, and one to a folder inside: DELETE takes the link
// away, COPY makes a link like it, MOVE moves it, PROPFIND of it lists nothing of what it names.
// The folders they name stay as they were.
TEST_P(ShareItemTest, ALinkIsDeletedCopiedAndMovedAsTheLinkItIsAndWhatItNamesStays) {
  fs::create_directories(root + "/real/sub");
  writeFile(root + "/real/sub/mine.txt", "mine");
  const Contents outsideBefore = itemsBelow(outside);
  for (const std::string& target : {outside, std::string("real")}) {
    SCOPED_TRACE(target);
    fs::create_symlink(target, root + "/link");
    const Contents realBefore = itemsBelow(root + "/real");

    EXPECT_EQ(status("COPY", "/link", to("/copied")), 201);
    EXPECT_EQ(status("MOVE", "/copied", to("/moved")), 201);
    EXPECT_EQ(status("COPY", "/link", to("/real/sub")), 204) << "over a folder";
    EXPECT_EQ(fs::read_symlink(root + "/moved"), target);
    EXPECT_EQ(fs::read_symlink(root + "/real/sub"), target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/copied")));
    EXPECT_EQ(status("DELETE", "/link"), 200);
    EXPECT_EQ(status("DELETE", "/moved"), 200);
    EXPECT_EQ(status("DELETE", "/real/sub"), 200);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/link")));
    EXPECT_EQ(itemsBelow(outside), outsideBefore);

    fs::create_symlink(target, root + "/link");
    std::optional<Reply> listing = ask("PROPFIND", "/link", "Depth: 1\r\n");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->body.find("victim"), std::string::npos) << listing->body;
    EXPECT_EQ(listing->body.find("inner"), std::string::npos) << listing->body;
    fs::remove(root + "/link");
    fs::create_directories(root + "/real/sub");
    writeFile(root + "/real/sub/mine.txt", "mine");
    EXPECT_EQ(itemsBelow(root + "/real"), realBefore);
  }
}

// --- Uploads ----------------------------------------------------------------------------------

// Files may grow no further than `bytes` while the limit lives. The test sets no signal's action:
// the server's start has set SIGXFSZ aside (else the write past the limit would end the process).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
};

bool fileSizeSignalIgnored() {
  struct sigaction action {};
  return ::sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// An upload whose bytes cannot all be written (the file may not grow past 4 KiB) is refused for
// want of room (507) and leaves the old file whole, with nothing beside it; written in place it
// left 4 KiB of the new.
TEST_P(ShareItemTest, AnUploadCutShortLeavesTheOldFile) {
  ASSERT_TRUE(fileSizeSignalIgnored()) << "a write past the limit would end the process";
  writeFile(root + "/kept.txt", "the old content");
  std::optional<Reply> reply;
  {
    FileSizeLimit limit(4096);
    reply = ask("PUT", "/kept.txt", "", std::string(20000, 'n'));
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 507);
  EXPECT_EQ(itemsBelow(root), (Contents{{"kept.txt", "the old content"}}));
}

// Names of 255 bytes, the most a file system takes: stored by PUT, made by COPY and MOVE.
TEST_P(ShareItemTest, NamesAsLongAsTheFileSystemTakesAreStored) {
  const std::string longest(255, 'n');
  const std::string other = std::string(254, 'o') + "2";
  EXPECT_EQ(status("PUT", "/" + longest, "", "long"), 201);
  EXPECT_EQ(status("PUT", "/" + longest, "", "longer"), 200);
  EXPECT_EQ(status("COPY", "/" + longest, to("/" + other)), 201);
  EXPECT_EQ(status("COPY", "/" + longest, to("/" + other)), 204);
  fs::create_directories(root + "/f");
  EXPECT_EQ(status("MOVE", "/" + other, to("/f/" + longest)), 201);
  EXPECT_EQ(itemsBelow(root),
            (Contents{{longest, "longer"}, {"f", "folder"}, {"f/" + longest, "longer"}}));
}

// The climb from one item's folder up to "/" cannot be finished (here no descriptor is left for
// its step up): the two items count as overlapping, so nothing is copied or moved on a guess.
TEST(ShareItemOverlapTest, AClimbThatCannotBeFinishedCountsAsOverlapping) {
  testsupport::TempHome home;
  const std::string root = platform::Paths::documents() + "/5";
  fs::create_directories(root + "/folder");
  fs::create_directories(root + "/other");
  auto served = DocumentRoot::open(root);
  ASSERT_TRUE(served);
  std::optional<ShareItem> folder = ShareItem::open(*served, "folder");
  std::optional<ShareItem> beside = ShareItem::open(*served, "other/new");
  ASSERT_TRUE(folder && beside);
  EXPECT_FALSE(folder->overlaps(*beside)) << "apart, once the climb reaches \"/\"";
  // The lowest free descriptor is the only one left: the climb opens where it starts there.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  testsupport::DescriptorLimit limit(static_cast<rlim_t>(lowestFree) + 1);
  ASSERT_TRUE(limit.lowered());
  EXPECT_TRUE(folder->overlaps(*beside)) << "a climb cut short was taken for items apart";
}

// --- Deleting folders -------------------------------------------------------------------------

// A folder holding a chain of 300 folders, one in the other, with a file at the bottom: removed
// whole (200), nothing of it left. Walked with a descriptor held a level, the removal stopped at
// 256 levels, took the rest away and answered 404: the folder stood for good.
TEST_P(ShareItemTest, AFolderHoldingAChainOfThreeHundredFoldersIsDeletedWhole) {
  std::string chain = root + "/chain";
  for (int level = 0; level < 300; ++level) chain += "/d";
  fs::create_directories(chain);
  writeFile(chain + "/bottom.txt", "bottom");
  writeFile(root + "/kept.txt", "kept");
  EXPECT_EQ(status("DELETE", "/chain"), 200);
  EXPECT_EQ(itemsBelow(root), (Contents{{"kept.txt", "kept"}}));
}

// Makes the file at `path` one that cannot be removed, as another owner's or the system's would
// be: immutable for root (who passes every permission), its folder not writable otherwise.
bool makeUnremovable(const std::string& path, bool unremovable) {
  if (::geteuid() != 0)
    return ::chmod(fs::path(path).parent_path().c_str(), unremovable ? 0555 : 0755) == 0;
  platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = unremovable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A member that cannot be removed is named in a 207 with its own status, and the folders above
// it stay (they still hold it); everything else is gone, so the client can see to that one and
// delete again. Answered 404, the client was told the folder was not there when most of it had
// gone and it still stood. The member itself, asked for alone, is a 403.
TEST_P(ShareItemTest, AMemberThatCannotBeRemovedIsNamedAndTheRestGoes) {
  fs::create_directories(root + "/tree/a/b");
  fs::create_directories(root + "/tree/c/d");
  writeFile(root + "/tree/x.txt", "x");
  writeFile(root + "/tree/a/y.txt", "y");
  writeFile(root + "/tree/a/b/keep me.txt", "keep");
  writeFile(root + "/tree/a/b/z.txt", "z");
  writeFile(root + "/tree/c/d/w.txt", "w");
  const std::string kept = root + "/tree/a/b/keep me.txt";
  if (!makeUnremovable(kept, true)) GTEST_SKIP() << "no file can be made unremovable here";
  std::optional<Reply> reply = ask("DELETE", "/tree");
  EXPECT_EQ(status("DELETE", "/tree/a/b/keep%20me.txt"), 403);
  makeUnremovable(kept, false);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 207);
  EXPECT_EQ(reply->header("Content-Type"), "application/xml; charset=\"utf-8\"");
  EXPECT_EQ(reply->body,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:multistatus xmlns:D=\"DAV:\">\n"
            "<D:response><D:href>/tree/a/b/keep%20me.txt</D:href>"
            "<D:status>HTTP/1.1 403 Forbidden</D:status></D:response>\n</D:multistatus>");
  EXPECT_EQ(itemsBelow(root), (Contents{{"tree", "folder"},
                                        {"tree/a", "folder"},
                                        {"tree/a/b", "folder"},
                                        {"tree/a/b/keep me.txt", "keep"}}));
  EXPECT_EQ(status("DELETE", "/tree"), 200);
  EXPECT_EQ(itemsBelow(root), Contents{});
}

// --- Work left unfinished ---------------------------------------------------------------------

// A server that ended during a COPY or a PUT leaves the new content under its hidden name at the
// top of the share (here made as it would be: part of a copied folder, a file cut short). The
// next server removes it before it answers anything, and no listing shows a hidden name, nor is
// one served or written, wherever it lies; a name that only begins like one is the learner's.
// Left alone, the copy stayed for good, listed to every client.
TEST_P(ShareItemTest, WorkLeftUnfinishedIsSweptAtStartAndNeverListed) {
  server->stop();
  fs::create_directories(root + "/.share-0123456789ABCDEF/part");
  writeFile(root + "/.share-0123456789ABCDEF/part/copied.txt", "copied");
  writeFile(root + "/.share-FEDCBA9876543210", "cut sh");
  fs::create_directories(root + "/sub");
  writeFile(root + "/sub/.share-00112233445566AA", "older");
  writeFile(root + "/.share-notes.txt", "mine");
  writeFile(root + "/kept.txt", "kept");
  server = httpservertest::startServerWalking(root, GetParam(),
                                              &HTTPConnection::initWithAsyncSocket<DAVConnection>);
  ASSERT_TRUE(server);

  for (const char* folder : {"/", "/sub"}) {
    std::optional<Reply> listing = ask("PROPFIND", folder, "Depth: 1\r\n");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->status(), 207);
    EXPECT_EQ(listing->body.find(".share-0"), std::string::npos) << listing->body;
    EXPECT_EQ(listing->body.find(".share-F"), std::string::npos) << listing->body;
    EXPECT_EQ(listing->body.find(".share-00"), std::string::npos) << listing->body;
  }
  EXPECT_NE(ask("PROPFIND", "/", "Depth: 1\r\n")->body.find("/.share-notes.txt"),
            std::string::npos);
  EXPECT_EQ(status("GET", "/sub/.share-00112233445566AA"), 404);
  EXPECT_EQ(status("PROPFIND", "/sub/.share-00112233445566AA", "Depth: 0\r\n"), 404);
  EXPECT_EQ(status("PUT", "/.share-0123456789ABCDEF", "", "new"), 404);
  EXPECT_EQ(status("COPY", "/kept.txt", to("/.share-0123456789ABCDEF")), 403);
  EXPECT_EQ(status("GET", "/.share-notes.txt"), 200);

  Contents left = itemsBelow(root);
  left.erase("sub/.share-00112233445566AA");
  EXPECT_EQ(left,
            (Contents{{".share-notes.txt", "mine"}, {"kept.txt", "kept"}, {"sub", "folder"}}));
}

INSTANTIATE_TEST_SUITE_P(BothWalks, ShareItemTest,
                         ::testing::Values(DocumentRoot::Walk::Beneath,
                                           DocumentRoot::Walk::Stepwise),
                         httpservertest::walkName);

// --- A limit fails the request, not the server ------------------------------------------------

constexpr const char* kFileSizeChild = "CHENGHENG_SHARE_FILE_SIZE_CHILD";
constexpr rlim_t kFileSizeLimit = 1 << 20;
constexpr std::size_t kUploadPastTheLimit = 3 << 20;

// The server's side of the test below, in a process of its own whose files may grow no further
// than 1 MiB, SIGXFSZ at its default action (which ends the process), as a fresh process has it
// whatever this one inherited: a share over a folder with an old file is asked to store 3 MiB
// over it, then for the file. It writes both statuses and whether the old bytes came back.
TEST(ShareFileSizeTest, ServeUnderAFileSizeLimitInAChildProcess) {
  const char* variable = std::getenv(kFileSizeChild);
  if (!variable)
    GTEST_SKIP() << "run by ShareFileSizeTest.AWritePastTheFileSizeLimitFailsItsRequest";
  ASSERT_NE(::signal(SIGXFSZ, SIG_DFL), SIG_ERR);
  testsupport::TempHome home;
  const std::string root = platform::Paths::documents() + "/5";
  fs::create_directories(root);
  writeFile(root + "/kept.bin", "the old content");
  FileSizeLimit limit(kFileSizeLimit);
  std::shared_ptr<HTTPServer> server =
      httpservertest::startServer(root, &HTTPConnection::initWithAsyncSocket<DAVConnection>);
  ASSERT_TRUE(server);
  RawClient uploader(server->listeningPort());
  uploader.send("PUT /kept.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                std::to_string(kUploadPastTheLimit) + "\r\n\r\n" +
                std::string(kUploadPastTheLimit, 'n'));
  std::optional<Reply> put = uploader.readReply();
  RawClient reader(server->listeningPort());
  reader.send("GET /kept.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::optional<Reply> get = reader.readReply();
  server->stop();
  const std::string said = std::to_string(put ? put->status() : 0) + " " +
                           std::to_string(get ? get->status() : 0) + " " +
                           (get && get->body == "the old content" ? "kept" : "lost");
  const int out = std::atoi(variable);
  ASSERT_EQ(::write(out, said.data(), said.size()), static_cast<ssize_t>(said.size()));
}

// A PUT past the process's file-size limit, in a server that sets nothing aside itself beyond
// what its start does: answered 507, the old file whole, and the server answers the next request.
// Before, the server died of SIGXFSZ with every connection, and the test that set the signal
// aside first proved the file kept but not the server.
TEST(ShareFileSizeTest, AWritePastTheFileSizeLimitFailsItsRequest) {
  if (std::getenv(kFileSizeChild)) GTEST_SKIP() << "the child's own run";
  testsupport::ChildSaid said = testsupport::runTestInChild(
      "ShareFileSizeTest.ServeUnderAFileSizeLimitInAChildProcess", kFileSizeChild);
  EXPECT_FALSE(WIFSIGNALED(said.status)) << "ended by " << strsignal(WTERMSIG(said.status));
  EXPECT_TRUE(WIFEXITED(said.status) && WEXITSTATUS(said.status) == 0);
  EXPECT_EQ(said.text, "507 200 kept");
}

}  // namespace
