// The WebDAV share through the real server on loopback, by both walks, with a link put where it
// would lead out of the served folder: at the root's name before the first request, inside the
// root to a folder outside, and at a folder above the root. No method writes, removes, makes,
// moves, copies, reads or lists anything outside. Each case sets the folders up first, then
// asks: no race decides the outcome.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
using testsupport::readFile;
using testsupport::writeFile;

// What lies outside the share, by name; no request may bring it back or change it.
constexpr const char* kOutsideContent = "outside content";

struct Request {
  std::string method;
  std::string target;
  std::string headers;
  std::string body;
};

class ShareBeneathRootTest : public ::testing::TestWithParam<DocumentRoot::Walk> {
 protected:
  void SetUp() override {
    documents = platform::Paths::documents();
    outside = documents + "/outside/share";
    makeOutside();
  }
  void TearDown() override {
    if (server) server->stop();
  }

  void serve(const std::string& root) {
    server = httpservertest::startServerWalking(
        root, GetParam(), &HTTPConnection::initWithAsyncSocket<DAVConnection>);
    ASSERT_TRUE(server);
  }

  // The folder outside, made afresh.
  void makeOutside() {
    fs::remove_all(outside);
    fs::create_directories(outside + "/folder");
    writeFile(outside + "/victim.txt", kOutsideContent);
    writeFile(outside + "/folder/inner.txt", kOutsideContent);
  }

  // Every method, each on items reached through `through` (the request path's part that leads
  // through the link) and each with the folder outside made afresh: each is refused, the folder
  // outside stays as it was, and no answer carries a name or a byte from it.
  void expectNothingDoneOutside(const std::string& through) {
    const std::string destination = "Destination: http://127.0.0.1" + through;
    const std::string lock =
        "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/>"
        "</D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>";
    const std::vector<Request> requests = {
        {"PUT", through + "/new.txt", "", "new"},
        {"PUT", through + "/victim.txt", "", "overwritten"},
        {"DELETE", through + "/victim.txt", "", ""},
        {"DELETE", through + "/folder", "", ""},
        {"MKCOL", through + "/made", "", ""},
        {"MOVE", through + "/victim.txt", destination + "/moved.txt\r\n", ""},
        {"MOVE", through + "/victim.txt", "Destination: http://127.0.0.1/taken.txt\r\n", ""},
        {"COPY", through + "/folder", "Depth: infinity\r\n" + destination + "/copied\r\n", ""},
        {"COPY", "/mine.txt", "Depth: infinity\r\n" + destination + "/mine.txt\r\n", ""},
        {"LOCK", through + "/locked.txt", "Depth: 0\r\n", lock},
        {"PROPFIND", through + "/", "Depth: 1\r\n", ""},
        {"PROPFIND", through + "/victim.txt", "Depth: 0\r\n", ""},
        {"GET", through + "/victim.txt", "", ""},
    };
    const std::map<std::string, std::string> before = itemsBelow(outside);
    RawClient client(server->listeningPort());
    for (const Request& request : requests) {
      makeOutside();
      const std::string name = request.method + " " + request.target;
      client.send(name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + request.headers + "Content-Length: " +
                  std::to_string(request.body.size()) + "\r\n\r\n" + request.body);
      std::optional<Reply> reply = client.readReply();
      ASSERT_TRUE(reply) << name;
      EXPECT_GE(reply->status(), 400) << name;
      EXPECT_EQ(reply->body.find("victim"), std::string::npos) << name;
      EXPECT_EQ(reply->body.find(kOutsideContent), std::string::npos) << name;
      EXPECT_EQ(itemsBelow(outside), before) << name;
    }
  }

  testsupport::TempHome home;
  std::string documents;
  std::string outside;
  std::shared_ptr<HTTPServer> server;
};

// The learner's folder does not exist when the server starts, and a link to a folder outside is
// put at its name before the first request.
TEST_P(ShareBeneathRootTest, ALinkAtTheRootsNameLeadsNoMethodOutside) {
  const std::string root = documents + "/8";
  serve(root);
  fs::create_symlink(outside, root);
  expectNothingDoneOutside("");
}

// A link inside the root to a folder outside it.
TEST_P(ShareBeneathRootTest, ALinkInsideTheRootToAFolderOutsideLeadsNoMethodOutside) {
  const std::string root = documents + "/7";
  fs::create_directories(root);
  writeFile(root + "/mine.txt", "mine");
  fs::create_symlink(outside, root + "/out");
  serve(root);
  expectNothingDoneOutside("/out");
  EXPECT_EQ(itemsBelow(root), (std::map<std::string, std::string>{{"mine.txt", "mine"},
                                                                  {"out", "link to " + outside}}));
}

// A folder above the root (W/p of W/p/share) swapped with a link whose "share" is outside.
TEST_P(ShareBeneathRootTest, AFolderAboveTheRootSwappedWithALinkLeadsNoMethodOutside) {
  const std::string above = documents + "/W/p";
  fs::create_directories(above + "/share");
  writeFile(above + "/share/mine.txt", "mine");
  serve(above + "/share");
  fs::rename(above, documents + "/W/away");
  fs::create_symlink(documents + "/outside", above);
  expectNothingDoneOutside("");
  EXPECT_EQ(itemsBelow(documents + "/W/away"),
            (std::map<std::string, std::string>{{"share", "folder"}, {"share/mine.txt", "mine"}}));
}

// The share still acts inside the root where a link stays inside it: a folder reached through
// such a link takes uploads and lists them.
TEST_P(ShareBeneathRootTest, ALinkThatStaysInsideTheRootIsFollowed) {
  const std::string root = documents + "/7";
  fs::create_directories(root + "/real");
  fs::create_symlink("real", root + "/alias");
  serve(root);
  RawClient client(server->listeningPort());
  client.send("PUT /alias/up.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nup");
  std::optional<Reply> put = client.readReply();
  client.send("PROPFIND /alias/ HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 1\r\n\r\n");
  std::optional<Reply> listing = client.readReply();
  ASSERT_TRUE(put && listing);
  EXPECT_EQ(put->status(), 201);
  EXPECT_EQ(readFile(root + "/real/up.txt"), "up");
  EXPECT_EQ(listing->status(), 207);
  EXPECT_NE(listing->body.find("<D:href>/alias/up.txt</D:href>"), std::string::npos)
      << listing->body;
}

INSTANTIATE_TEST_SUITE_P(BothWalks, ShareBeneathRootTest,
                         ::testing::Values(DocumentRoot::Walk::Beneath,
                                           DocumentRoot::Walk::Stepwise),
                         httpservertest::walkName);

}  // namespace
