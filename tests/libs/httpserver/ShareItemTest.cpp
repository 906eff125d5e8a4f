// What the share's items promise, through the real server on loopback by both walks: COPY and
// MOVE settle by what their two names lead to (never removing anything when one lies in the
// other, or both are one item) and replace a destination only once the new item is whole beside
// it; nothing a COPY opens is waited on; a link inside the share is deleted, copied, moved and
// listed as the link it is, the folder it names left as it was; an upload that fails leaves the
// old file; names as long as the file system takes are stored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "HttpServerTestSupport.h"
#include "httpserver/core/DocumentRoot.h"
#include "httpserver/webdav/DAVConnection.h"
#include "platform/foundation/Paths.h"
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

INSTANTIATE_TEST_SUITE_P(BothWalks, ShareItemTest,
                         ::testing::Values(DocumentRoot::Walk::Beneath,
                                           DocumentRoot::Walk::Stepwise),
                         httpservertest::walkName);

}  // namespace
