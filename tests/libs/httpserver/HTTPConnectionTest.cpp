// The connection's request road over a real socket on loopback, checked byte for byte with a
// raw client: head limits, keep-alive, pipelining, the fixed error replies and the mapping of
// request paths to files under a temporary root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>

#include "HttpServerTestSupport.h"
#include "httpserver/core/DocumentRoot.h"
#include "httpserver/core/HTTPConnection.h"
#include "httpserver/core/HTTPServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;
using httpservertest::Reply;
using testsupport::writeFile;

class HTTPConnectionTest : public ::testing::Test {
 public:
  static std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }

 protected:
  void SetUp() override {
    documents = platform::Paths::documents();
    root = documents + "/7";
    std::filesystem::create_directories(root + "/1_2024_55");
    writeFile(root + "/1_2024_55/index.m3u8", "#EXTM3U\n");
    writeFile(root + "/x.ts", "x-bytes");
    writeFile(root + "/a b.ts", "a b");
    writeFile(root + "/empty.ts", "");
    std::filesystem::create_directories(root + "/dir");
    writeFile(root + "/dir/index.htm", "htm");
    std::filesystem::create_directories(root + "/both");
    writeFile(root + "/both/index.html", "html");
    writeFile(root + "/both/index.htm", "htm");
    std::filesystem::create_directories(root + "/bare");
    std::filesystem::create_directories(root + "/fake");
    std::filesystem::create_directories(root + "/fake/index.html");  // a folder, not a page
    std::filesystem::create_directories(documents + "/77");
    writeFile(documents + "/77/secret", "secret");
    std::filesystem::create_directories(documents + "/6");
    writeFile(documents + "/6/x", "six");
    std::filesystem::create_symlink(root + "/x.ts", root + "/link.ts");
    std::filesystem::create_symlink("x.ts", root + "/near.ts");
    std::filesystem::create_symlink(root + "/dir", root + "/linkdir");
    std::filesystem::create_symlink(documents + "/77/secret", root + "/out.ts");
    std::filesystem::create_symlink("../77/secret", root + "/up.ts");
    std::filesystem::create_symlink(documents + "/6", root + "/outdir");
    std::filesystem::create_symlink("/proc/self/root", root + "/procroot");
    std::filesystem::create_directories(root + "/trap");
    std::filesystem::create_symlink(documents + "/77/secret", root + "/trap/index.html");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    ASSERT_TRUE(httpservertest::placeUnixSocket(root + "/sock"));
    server = httpservertest::startServer(root);
    ASSERT_TRUE(server);
    port = server->listeningPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    if (server) server->stop();
  }

  testsupport::TempHome home;
  std::string documents;
  std::string root;
  std::shared_ptr<HTTPServer> server;
  std::uint16_t port = 0;
};

TEST_F(HTTPConnectionTest, ServesAFileWithTheCommonHeadersAndKeepsTheConnection) {
  RawClient client(port);
  client.send(get("/1_2024_55/index.m3u8"));
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->body, "#EXTM3U\n");
  EXPECT_EQ(reply->header("Content-Length"), "8");
  EXPECT_EQ(reply->header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(reply->header("Content-Type"));
  ASSERT_TRUE(reply->header("Date"));
  EXPECT_TRUE(std::regex_match(*reply->header("Date"),
                               std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                          "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT")))
      << *reply->header("Date");
  EXPECT_EQ(reply->headers.size(), 3u);

  client.send(get("/x.ts"));
  reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "x-bytes");
  EXPECT_EQ(server->numberOfHTTPConnections(), 1u);
}

// --- Only this device ----------------------------------------------------------------------

// A page in the learner's browser whose name was rebound to 127.0.0.1 sends that name: refused
// 403 and closed, whatever the method or path, before anything else is looked at. Answered 200
// with the bytes, the page was same-origin with the server and read every file it could name.
// What this device's clients send is answered: the loopback by address or as "localhost", with
// or without a port, and no "Host" at all (a browser always sends one; a program leaving it out
// could send any it liked).
TEST_F(HTTPConnectionTest, OnlyRequestsNamingThisDeviceAreAnswered) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string request;
    bool answered;
  };
  const Case cases[] = {
      {"GET /x.ts HTTP/1.1\r\nHost: attacker.test\r\n\r\n", false},
      {"GET /x.ts HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", false},
      {"GET /missing HTTP/1.1\r\nHost: 127.0.0.1.evil.test\r\n\r\n", false},
      {"POST /x.ts HTTP/1.1\r\nHost: attacker.test\r\nContent-Length: 0\r\n\r\n", false},
      {"GET /ws HTTP/1.1\r\nHost: attacker.test\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       false},
      {"GET /x.ts HTTP/1.0\r\nHost: attacker.test\r\nConnection: Keep-Alive\r\n\r\n", false},
      {"GET /x.ts HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", true},
      {"GET /x.ts HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", true},
      {"GET /x.ts HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n", true},
      {"GET /x.ts HTTP/1.1\r\nHost: [::1]:" + p + "\r\n\r\n", true},
      {"GET /x.ts HTTP/1.0\r\n\r\n", true},
      {"GET /x.ts HTTP/1.1\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    client.send(c.request);
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status(), c.answered ? 200 : 403) << c.request;
    EXPECT_EQ(reply->body, c.answered ? "x-bytes" : "") << c.request;
    if (!c.answered) {
      EXPECT_EQ(reply->header("Connection"), "close") << c.request;
      EXPECT_TRUE(client.closedByServer()) << c.request;
    }
  }
  // A name rebound for curl itself, as a browser's would be, and this device's own name.
  const std::string status = "curl -s -o /dev/null -w '%{http_code}' --ipv4 ";
  EXPECT_EQ(httpservertest::run(status + "--resolve attacker.test:" + p +
                                ":127.0.0.1 http://attacker.test:" + p + "/x.ts")
                .output,
            "403");
  EXPECT_EQ(httpservertest::run(status + "http://localhost:" + p + "/x.ts").output, "200");
}

// A connection keeps the "Date" text of the last second it wrote; a clock moved either way must
// show in the next reply on that connection.
TEST_F(HTTPConnectionTest, EachReplyIsDatedByTheClockEvenWhenTheClockIsSetBack) {
  platform::ScopedManualClock clock;  // starts at Thu, 01 Jan 2026 00:00:00 GMT
  server->stop();
  server = httpservertest::startServer(root);
  ASSERT_TRUE(server);
  const platform::Date start = clock->now();
  struct Step {
    const char* what;
    std::chrono::milliseconds sinceStart;
    const char* date;
  };
  const Step steps[] = {
      {"first reply", std::chrono::milliseconds(0), "Thu, 01 Jan 2026 00:00:00 GMT"},
      {"within the same second", std::chrono::milliseconds(900), "Thu, 01 Jan 2026 00:00:00 GMT"},
      {"the next second", std::chrono::milliseconds(1000), "Thu, 01 Jan 2026 00:00:01 GMT"},
      {"set back a day", -std::chrono::hours(24), "Wed, 31 Dec 2025 00:00:00 GMT"},
      {"set back within a second", std::chrono::milliseconds(-86399500),
       "Wed, 31 Dec 2025 00:00:00 GMT"},
      {"forward again", std::chrono::milliseconds(1000), "Thu, 01 Jan 2026 00:00:01 GMT"},
  };
  RawClient client(server->listeningPort());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock->setDate(start + step.sinceStart);
    client.send(get("/x.ts"));
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Date"), std::string(step.date));
  }
  EXPECT_EQ(server->numberOfHTTPConnections(), 1u);
}

TEST_F(HTTPConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient client(port);
  client.send(get("/x.ts") + "HEAD /a%20b.ts HTTP/1.1\r\n\r\n" + get("/missing") + get("/dir/"));
  auto first = client.readReply();
  auto second = client.readReply(true);
  auto third = client.readReply();
  auto fourth = client.readReply();
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(first->body, "x-bytes");
  EXPECT_EQ(second->status(), 200);
  EXPECT_EQ(second->header("Content-Length"), "3");
  EXPECT_EQ(third->status(), 404);
  EXPECT_EQ(fourth->body, "htm");
}

struct HeadCase {
  const char* name;
  std::string request;
  std::string statusLine;  // empty: no reply at all
  bool closes;             // the server closes the connection afterwards
  std::optional<std::string> connectionHeader;
};

TEST_F(HTTPConnectionTest, HeadsAreAnsweredOrRefusedAsTheirKindRequires) {
  const std::string longTarget = "/" + std::string(8190 - 16, 'a');  // "GET " + " HTTP/1.1\r\n"
  std::string manyHeaders;
  for (int i = 0; i < 99; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  const HeadCase cases[] = {
      {"line of 8190 bytes", "GET " + longTarget + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found",
       false, std::nullopt},
      {"line of 8191 bytes", "GET " + longTarget + "b HTTP/1.1\r\n\r\n", "", true, std::nullopt},
      {"101 lines", "GET /x.ts HTTP/1.1\r\n" + manyHeaders + "\r\n", "HTTP/1.1 200 OK", false,
       std::nullopt},
      {"102 lines", "GET /x.ts HTTP/1.1\r\n" + manyHeaders + "X-100: v\r\n\r\n", "", true,
       std::nullopt},
      {"HTTP/1.0 closes", "GET /x.ts HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true, std::nullopt},
      {"HTTP/1.0 keep-alive", "GET /x.ts HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK", false, std::nullopt},
      {"HTTP/1.1 close", get("/x.ts", "Connection: Close\r\n"), "HTTP/1.1 200 OK", true,
       std::nullopt},
      {"HTTP/2.0", "GET /x.ts HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false,
       std::nullopt},
      {"GET with a body length", get("/x.ts", "Content-Length: 5\r\n"), "HTTP/1.1 400 Bad Request",
       true, "close"},
      {"GET with a zero length", get("/x.ts", "Content-Length: 0\r\n"), "HTTP/1.1 200 OK", false,
       std::nullopt},
      {"GET with length -1", get("/x.ts", "Content-Length: -1\r\n"), "HTTP/1.1 400 Bad Request",
       true, "close"},
      {"GET with length 12abc", get("/x.ts", "Content-Length: 12abc\r\n"),
       "HTTP/1.1 400 Bad Request", true, "close"},
      {"DELETE", "DELETE /x.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", true, "close"},
      {"POST with a length", "POST /x.ts HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 405 Method Not Allowed", true, "close"},
      {"POST chunked", "POST /x.ts HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", true, "close"},
      {"POST without a length", "POST /x.ts HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true,
       "close"},
      {"POST with length -1", "POST /x.ts HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request", true, "close"},
      {"malformed", "GET /x.ts HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request", true,
       "close"},
      {"bare LF", "GET /x.ts HTTP/1.1\n\r\n", "HTTP/1.1 400 Bad Request", true, "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    client.send(c.request);
    if (c.statusLine.empty()) {
      EXPECT_EQ(client.readToEnd(), "");
      continue;
    }
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, c.statusLine);
    EXPECT_EQ(reply->header("Connection"), c.connectionHeader);
    if (reply->status() != 200) {
      EXPECT_EQ(reply->header("Content-Length"), "0");
      EXPECT_EQ(reply->header("Accept-Ranges"), "bytes");
      EXPECT_TRUE(reply->header("Date"));
    }
    if (c.closes) {
      EXPECT_TRUE(client.closedByServer());
    } else {
      client.send(get("/x.ts"));
      auto next = client.readReply();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "x-bytes");
    }
  }
}

struct PathCase {
  std::string target;
  int status;
  std::string body;
};

// Every road out of the root, lexical or through links, in the request or on disk.
void expectPathsMapToRegularFilesUnderTheRootOnly(std::uint16_t port,
                                                  const std::string& documents) {
  httpservertest::DeepFile deep(documents + "/7", "deep");
  const std::string& deepPath = deep.relativePath();
  ASSERT_FALSE(deepPath.empty());
  const PathCase cases[] = {
      {"/1_2024_55/index.m3u8", 200, "#EXTM3U\n"},
      {"/x.ts", 200, "x-bytes"},
      {"/x.ts?t=1", 200, "x-bytes"},
      {"/x.ts#frag", 200, "x-bytes"},
      {"/a%20b.ts", 200, "a b"},
      {"/%61%20b.ts", 200, "a b"},
      {"/./dir/../x.ts", 200, "x-bytes"},
      {"//x.ts", 200, "x-bytes"},
      {"x.ts", 200, "x-bytes"},
      {"http://127.0.0.1:1/x.ts", 200, "x-bytes"},
      {"/link.ts", 200, "x-bytes"},  // symbolic links inside the root are followed
      {"/near.ts", 200, "x-bytes"},
      {"/linkdir/", 200, "htm"},
      {"/linkdir/index.htm", 200, "htm"},
      {"/dir/", 200, "htm"},
      {"/dir", 200, "htm"},
      {"/both/", 200, "html"},
      {"/bare/", 404, ""},
      {"/fake/", 404, ""},  // an index name that is a folder does not count
      {"/", 404, ""},
      {"/empty.ts", 200, ""},
      {"/missing.ts", 404, ""},
      {"/../x", 404, ""},
      {"/../6/x", 404, ""},
      {"/../77/secret", 404, ""},
      {"/..%2f77/secret", 404, ""},
      {"/dir%2f..%2f..%2f77%2fsecret", 404, ""},
      {"/%2e%2e/6/x", 404, ""},
      {"/..%00x", 404, ""},
      {"/x.ts%00.m3u8", 404, ""},
      {"/x%2", 404, ""},
      {"/x%zz.ts", 404, ""},
      {"/%ff.ts", 404, ""},
      {"/fifo", 404, ""},
      {"/sock", 404, ""},             // a unix socket cannot be opened, now or later
      {"/" + deepPath, 200, "deep"},  // longer than PATH_MAX with the root's path
      {"mailto:x", 404, ""},
      {"/out.ts", 404, ""},  // links leading out of the root, absolute or relative
      {"/up.ts", 404, ""},
      {"/outdir/x", 404, ""},
      {"/trap/", 404, ""},                                // an index page that leads out
      {"/procroot" + documents + "/77/secret", 404, ""},  // through a link of /proc
  };
  RawClient client(port);
  for (const auto& c : cases) {
    client.send(HTTPConnectionTest::get(c.target));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << c.target.substr(0, 80);
    EXPECT_EQ(reply->status(), c.status) << c.target.substr(0, 80);
    EXPECT_EQ(reply->body, c.body) << c.target.substr(0, 80);
  }
}

TEST_F(HTTPConnectionTest, RequestPathsMapToRegularFilesUnderTheRootOnly) {
  expectPathsMapToRegularFilesUnderTheRootOnly(port, documents);
}

// Where the kernel refuses the confined walk, items are opened by our own walk, one component
// at a time: the same answers.
TEST_F(HTTPConnectionTest, RequestPathsOpenedStepwiseMapToRegularFilesUnderTheRootOnly) {
  server->stop();
  server = httpservertest::startServerWalking(root, DocumentRoot::Walk::Stepwise);
  ASSERT_TRUE(server);
  expectPathsMapToRegularFilesUnderTheRootOnly(server->listeningPort(), documents);
}

// Whatever becomes of the root's folder, each request is answered from the folder that bears its
// name then, by either walk, on one kept-alive connection.
void expectTheFolderThatBearsTheRootsNameServed(std::uint16_t port, const std::string& documents,
                                                const std::string& root) {
  RawClient client(port);
  client.send(HTTPConnectionTest::get("/x.ts"));
  auto before = client.readReply();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->body, "x-bytes");

  // Removed and made again.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  writeFile(root + "/x.ts", "new bytes");
  client.send(HTTPConnectionTest::get("/x.ts") + HTTPConnectionTest::get("/missing.ts"));
  auto after = client.readReply();
  auto missing = client.readReply();
  ASSERT_TRUE(after && missing);
  EXPECT_EQ(after->status(), 200);
  EXPECT_EQ(after->body, "new bytes");
  EXPECT_EQ(missing->status(), 404);

  // Moved away and replaced: nothing of the folder moved away, all of the new one.
  std::filesystem::rename(root, documents + "/moved");
  std::filesystem::create_directories(root);
  writeFile(root + "/b.ts", "b");
  client.send(HTTPConnectionTest::get("/x.ts") + HTTPConnectionTest::get("/b.ts"));
  auto moved = client.readReply();
  auto replaced = client.readReply();
  ASSERT_TRUE(moved && replaced);
  EXPECT_EQ(moved->status(), 404);
  EXPECT_EQ(replaced->body, "b");

  // Gone.
  std::filesystem::remove_all(root);
  client.send(HTTPConnectionTest::get("/b.ts") + HTTPConnectionTest::get("/"));
  auto gone = client.readReply();
  auto goneRoot = client.readReply();
  ASSERT_TRUE(gone && goneRoot);
  EXPECT_EQ(gone->status(), 404);
  EXPECT_EQ(goneRoot->status(), 404);
}

TEST_F(HTTPConnectionTest, ARootFolderRemovedAndMadeAgainIsServedAnew) {
  RawClient client(port);
  client.send(get("/x.ts"));
  auto before = client.readReply();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->body, "x-bytes");
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  writeFile(root + "/x.ts", "new bytes");
  client.send(get("/x.ts") + get("/missing.ts"));
  auto after = client.readReply();
  auto missing = client.readReply();
  ASSERT_TRUE(after && missing);
  EXPECT_EQ(after->status(), 200);
  EXPECT_EQ(after->body, "new bytes");
  EXPECT_EQ(missing->status(), 404);
}

TEST_F(HTTPConnectionTest, EachRequestIsServedFromTheFolderThatBearsTheRootsName) {
  expectTheFolderThatBearsTheRootsNameServed(port, documents, root);
}

TEST_F(HTTPConnectionTest, EachRequestOpenedStepwiseIsServedFromTheFolderThatBearsTheRootsName) {
  server->stop();
  server = httpservertest::startServerWalking(root, DocumentRoot::Walk::Stepwise);
  ASSERT_TRUE(server);
  expectTheFolderThatBearsTheRootsNameServed(server->listeningPort(), documents, root);
}

// The statuses of the requests for `targets`, sent one after the other on one connection.
std::vector<int> statusesOf(std::uint16_t port, const std::vector<std::string>& targets) {
  RawClient client(port);
  std::vector<int> statuses;
  for (const std::string& target : targets) {
    client.send(HTTPConnectionTest::get(target));
    auto reply = client.readReply();
    statuses.push_back(reply ? reply->status() : 0);
  }
  return statuses;
}

// A link put at the root's name, to "/" or back to the very folder moved away, is never
// followed: nothing is found until the folder is back.
TEST_F(HTTPConnectionTest, ALinkPutAtTheRootsNameServesNothing) {
  EXPECT_EQ(statusesOf(port, {"/x.ts"}), std::vector<int>{200});
  const std::string away = documents + "/away";
  std::filesystem::rename(root, away);
  for (const std::string& target : {std::string("/"), away}) {
    SCOPED_TRACE(target);
    std::filesystem::create_symlink(target, root);
    EXPECT_EQ(statusesOf(port, {"/etc/passwd", "/x.ts", "/"}), (std::vector<int>{404, 404, 404}));
    std::filesystem::remove(root);
  }
  std::filesystem::rename(away, root);
  EXPECT_EQ(statusesOf(port, {"/x.ts"}), std::vector<int>{200});
}

// A root given as a link serves the folder it led to when the server was given it, whatever the
// link leads to later.
TEST_F(HTTPConnectionTest, ARootGivenAsALinkServesOnlyTheFolderItLedTo) {
  const std::string current = documents + "/current";
  std::filesystem::create_symlink("7", current);
  auto linked = httpservertest::startServer(current);
  ASSERT_TRUE(linked);
  const std::uint16_t linkedPort = linked->listeningPort();
  EXPECT_EQ(statusesOf(linkedPort, {"/x.ts"}), std::vector<int>{200});
  std::filesystem::remove(current);
  std::filesystem::create_symlink("77", current);
  EXPECT_EQ(statusesOf(linkedPort, {"/secret", "/x.ts"}), (std::vector<int>{404, 200}));
  linked->stop();
}

// A client that ends its stream after its requests (a half-close) gets every answer it asked
// for, a long one going out long after the end was read included; a request it did not finish
// is not answered. Then the connection closes.
TEST_F(HTTPConnectionTest, AClientThatEndsItsStreamGetsEveryAnswerItAskedFor) {
  constexpr std::size_t kLongLength = std::size_t{256} << 20;
  // Fewer bytes than wait at a client that does not read once the server can send no more.
  constexpr std::size_t kFilledConnection = 64 * 1024;
  {
    // A sparse file: its zeros cost neither disk nor time.
    int fd = ::open((root + "/long.ts").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLongLength)), 0);
    ::close(fd);
  }
  struct Case {
    std::string requests;
    std::vector<std::size_t> lengths;  // of the answers' bodies, in order
    // The client ends its stream only once the answer has filled the connection, the server's
    // write side included: its end is read while the server cannot write.
    bool endsWhileTheAnswerWaits = false;
  };
  const Case cases[] = {
      {get("/long.ts") + get("/x.ts"), {kLongLength, 7}},
      {get("/long.ts"), {kLongLength}, true},
      {get("/x.ts"), {7}},
      {"GET /x.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requests);
    RawClient client(port);
    client.send(c.requests);
    if (c.endsWhileTheAnswerWaits) {
      ASSERT_TRUE(client.waitUntilFull(kFilledConnection));
    }
    client.endSending();
    if (c.endsWhileTheAnswerWaits) {
      // Still not reading, so that the server finds the end while it can write nothing.
      ASSERT_TRUE(client.waitUntilFull(kFilledConnection));
    }
    for (std::size_t length : c.lengths) {
      auto head = client.readReply(true);
      ASSERT_TRUE(head);
      EXPECT_EQ(head->status(), 200);
      EXPECT_EQ(head->header("content-length"), std::to_string(length));
      EXPECT_EQ(client.skipBytes(length), length);
    }
    EXPECT_TRUE(client.closedByServer());
  }
}

TEST_F(HTTPConnectionTest, AFifoDoesNotHoldUpOtherConnections) {
  RawClient fifoClient(port);
  fifoClient.send(get("/fifo"));
  RawClient other(port);
  other.send(get("/x.ts"));
  auto reply = other.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "x-bytes");
  auto fifoReply = fifoClient.readReply();
  ASSERT_TRUE(fifoReply);
  EXPECT_EQ(fifoReply->status(), 404);
}

TEST_F(HTTPConnectionTest, ARootGivenWithATrailingSeparatorServesTheSameFolder) {
  auto other = httpservertest::startServer(root + "/");
  ASSERT_TRUE(other);
  RawClient client(other->listeningPort());
  client.send(get("/x.ts") + get("/../77/secret"));
  auto served = client.readReply();
  auto refused = client.readReply();
  ASSERT_TRUE(served && refused);
  EXPECT_EQ(served->body, "x-bytes");
  EXPECT_EQ(refused->status(), 404);
  other->stop();
}

TEST_F(HTTPConnectionTest, WithoutADocumentRootNothingIsFound) {
  auto other = HTTPServer::create();
  other->setInterface(std::string("127.0.0.1"));
  ASSERT_TRUE(other->start());
  RawClient client(other->listeningPort());
  client.send(get("/x.ts"));
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 404);
  other->stop();
}

}  // namespace

// --- Heads arriving in pieces ----------------------------------------------------------------

namespace {

void expectClosedWithoutReply(RawClient& client) {
  EXPECT_EQ(client.readToEnd(), "");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(HTTPConnectionTest, AHeadInPiecesIsCheckedLineByLineAsThePiecesCome) {
  {
    SCOPED_TRACE("a head sent a byte at a time is answered as a whole one is");
    RawClient client(port);
    for (char byte : get("/x.ts")) client.send(std::string(1, byte));
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "x-bytes");
  }
  {
    SCOPED_TRACE("a malformed line is refused once it ends, before the head does");
    RawClient client(port);
    client.send("GET /x.ts HTTP/1.1\r\nBad Header\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    SCOPED_TRACE("a line that reaches the limit unended closes the connection");
    RawClient client(port);
    // Exactly the limit, so that the server has read every byte when it closes (unread bytes
    // would turn the close into a reset).
    client.send("GET /" + std::string(8190 - 5, 'a'));
    expectClosedWithoutReply(client);
  }
  {
    SCOPED_TRACE("the 101st unfinished line closes the connection");
    RawClient client(port);
    client.send("GET /x.ts HTTP/1.1\r\n");
    for (int i = 0; i < 100; ++i) client.send("X-" + std::to_string(i) + ": v\r\n");
    expectClosedWithoutReply(client);
  }
}

}  // namespace

// Tells, after each piece of a head, how many of its lines the connection has taken.
class HeadLineCountingConnection : public HTTPConnection {
  CH_SHARED_OBJECT(HeadLineCountingConnection)

 public:
  static inline std::atomic<std::uint32_t> lines{0};

  void socketDidReadPartialDataOfLength(const std::shared_ptr<DispatchSocket>& sock,
                                        std::size_t partialLength, long tag) override {
    HTTPConnection::socketDidReadPartialDataOfLength(sock, partialLength, tag);
    lines = numHeaderLines;
  }

 protected:
  using HTTPConnection::HTTPConnection;
};

namespace {

TEST_F(HTTPConnectionTest, EachHeadLineHasThirtySecondsOfItsOwn) {
  platform::ScopedManualClock clock;
  server->stop();
  server = httpservertest::startServer(
      root, &HTTPConnection::initWithAsyncSocket<HeadLineCountingConnection>);
  ASSERT_TRUE(server);
  HeadLineCountingConnection::lines = 0;
  {
    SCOPED_TRACE("lines 20 s apart make a head of 40 s");
    RawClient client(server->listeningPort());
    client.send("GET /x.ts HTTP/1.1\r\n");
    ASSERT_TRUE(
        testsupport::runUntilWatching([] { return HeadLineCountingConnection::lines == 1; }));
    clock->advanceSeconds(20);
    client.send("Host: 127.0.0.1\r\n");
    ASSERT_TRUE(
        testsupport::runUntilWatching([] { return HeadLineCountingConnection::lines == 2; }));
    clock->advanceSeconds(20);
    client.send("\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << "each line came within 30 s of the one before";
    EXPECT_EQ(reply->body, "x-bytes");
  }
  {
    SCOPED_TRACE("a line that does not come within 30 s closes the connection");
    HeadLineCountingConnection::lines = 0;
    RawClient client(server->listeningPort());
    client.send("GET /x.ts HTTP/1.1\r\n");
    // Counted on the connection's own queue, which tells the main loop nothing.
    ASSERT_TRUE(
        testsupport::runUntilWatching([] { return HeadLineCountingConnection::lines == 1; }));
    clock->advanceSeconds(31);
    expectClosedWithoutReply(client);
  }
}

}  // namespace

// --- Small replies on a kept-alive connection ---------------------------------------------------

// Counts the socket writes its replies took, and reads the accepted socket's TCP_NODELAY.
class WriteCountingConnection : public HTTPConnection {
  CH_SHARED_OBJECT(WriteCountingConnection)

 public:
  static inline std::atomic<int> writes{0};
  static inline std::atomic<int> noDelay{-1};

  void socketDidWriteDataWithTag(const std::shared_ptr<DispatchSocket>& sock, long tag) override {
    if (writes++ == 0) {
      sock->performBlock([&] {
        int value = -1;
        socklen_t length = sizeof value;
        if (getsockopt(sock->socketFD(), IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0)
          noDelay = value;
      });
    }
    HTTPConnection::socketDidWriteDataWithTag(sock, tag);
  }

 protected:
  using HTTPConnection::HTTPConnection;
};

// Records, from inside the socket's own queue, whether that queue is the connection's.
class QueueSharingConnection : public HTTPConnection {
  CH_SHARED_OBJECT(QueueSharingConnection)

 public:
  static inline std::atomic<int> shared{-1};

  void socketDidReadData(const std::shared_ptr<DispatchSocket>& sock, const SocketData& data,
                         long tag) override {
    sock->performBlock([&] { shared = platform::dispatch::Queue::current() == queue() ? 1 : 0; });
    HTTPConnection::socketDidReadData(sock, data, tag);
  }

 protected:
  using HTTPConnection::HTTPConnection;
};

// A request's steps hop between the socket's queue and the connection's; with one queue for both
// they follow each other on one thread instead of each waking another.
TEST_F(HTTPConnectionTest, AcceptedSocketsRunOnTheConnectionQueue) {
  server->stop();
  server = httpservertest::startServer(
      root, &HTTPConnection::initWithAsyncSocket<QueueSharingConnection>);
  ASSERT_TRUE(server);
  QueueSharingConnection::shared = -1;
  RawClient client(server->listeningPort());
  client.send(get("/x.ts"));
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "x-bytes");
  EXPECT_EQ(QueueSharingConnection::shared, 1);
}

TEST_F(HTTPConnectionTest, EachSmallReplyOnAKeptAliveConnectionIsOneWriteWithoutNagle) {
  server->stop();
  server = httpservertest::startServer(
      root, &HTTPConnection::initWithAsyncSocket<WriteCountingConnection>);
  ASSERT_TRUE(server);
  const std::string page = httpservertest::patternBytes(4096, 9);
  writeFile(root + "/page.css", page);
  WriteCountingConnection::writes = 0;
  WriteCountingConnection::noDelay = -1;

  // Twenty requests one after the other, each sent when the last reply is in: the way a page
  // loads its css, scripts and images over one connection.
  RawClient client(server->listeningPort());
  for (int i = 0; i < 20; ++i) {
    client.send(get("/page.css"));
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->status(), 200) << i;
    ASSERT_TRUE(reply->body == page) << i;
  }
  // The head and the body go out together, and the socket does not hold small writes back for
  // the acknowledgement of the previous one (which a client delays by some 40 ms).
  // The writes are counted on the connection's own queue, which posts nothing to the main loop.
  EXPECT_TRUE(testsupport::runUntilWatching([] { return WriteCountingConnection::writes >= 20; }));
  EXPECT_EQ(WriteCountingConnection::writes, 20);
  EXPECT_EQ(WriteCountingConnection::noDelay, 1);
}

namespace {

// While it lives, the process has no descriptor number left: the soft limit is lowered to just
// above the highest number in use and every free number below it is taken.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorsUsedUp() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Whether a descriptor of this process is open on `path`.
bool isOpenInThisProcess(const std::string& path) {
  std::error_code ignored;
  auto target = std::filesystem::canonical(path, ignored);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) == target) return true;
  }
  return false;
}

}  // namespace

TEST_F(HTTPConnectionTest, AtTheDescriptorLimitAFileRequestIsRefusedWith503BeforeAnyHead) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime probes memory through a pipe of its own when it checks a dynamic
  // type, and with no descriptor left that probe fails and is reported as a bad object.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  RawClient client(port);
  client.send(get("/x.ts"));
  auto before = client.readReply();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status(), 200);
  // The first answer's file is closed once its body is out, on the server's own time: were it
  // closed after the descriptors below are taken, its slot would serve the next open.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (isOpenInThisProcess(root + "/x.ts") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(isOpenInThisProcess(root + "/x.ts")) << "the first answer's file stays open";
  std::optional<Reply> atLimit;
  std::optional<Reply> headAtLimit;
  {
    DescriptorsUsedUp noneLeft;
    client.send(get("/x.ts"));
    atLimit = client.readReply();
    client.send("HEAD /x.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    headAtLimit = client.readReply(true);
  }
  ASSERT_TRUE(atLimit) << "the connection ended instead of answering";
  EXPECT_EQ(atLimit->statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(atLimit->header("content-length"), "0");
  ASSERT_TRUE(headAtLimit);
  EXPECT_EQ(headAtLimit->status(), 503);
  // The same connection serves the file again once descriptors are to be had.
  client.send(get("/x.ts"));
  auto after = client.readReply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status(), 200);
  EXPECT_EQ(after->body, "x-bytes");
}
