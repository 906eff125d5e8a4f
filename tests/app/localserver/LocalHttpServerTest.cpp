// The application's wrapper: the user's download folder as root, the port from the
// environment (or a free one when another program holds it), loopback only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "httpserver/HttpServerTestSupport.h"
#include "httpserver/core/HTTPServer.h"
#include "localserver/LocalHttpServer.h"
#include "logging/LoggingTestSupport.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/HeldPort.h"
#include "support/MainLoop.h"
#include "support/TcpTable.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;

class LocalHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CHENGHENG_MEDIA_PORT", "0", 1);
    GlobalModel::sharedModel()->setUserId(1234);
  }
  void TearDown() override {
    unsetenv("CHENGHENG_MEDIA_PORT");
    GlobalModel::sharedModel()->setUserId(0);
  }
  testsupport::TempHome home;
};

// The body `server` answers a GET of `target` with; absent when no reply came.
std::optional<std::string> bodyServed(LocalHttpServer& server, const std::string& target) {
  RawClient client(server.listeningPort());
  client.send("GET " + target + " HTTP/1.1\r\n\r\n");
  auto reply = client.readReply();
  return reply ? std::optional<std::string>(reply->body) : std::nullopt;
}

// The local addresses of the listening TCP sockets on `port`, as the kernel lists them (hex).
std::vector<std::string> listeningAddresses(std::uint16_t port) {
  std::vector<std::string> addresses;
  for (const testsupport::TcpSocket& socket : testsupport::tcpSockets())
    if (socket.state == "0A" && socket.localPort == port) addresses.push_back(socket.localAddress);
  return addresses;
}

TEST_F(LocalHttpServerTest, ServesTheUsersDownloadFolderOnLoopbackOnly) {
  std::string folder = platform::Paths::documents() + "/1234/110000_2014_9001";
  std::filesystem::create_directories(folder);
  testsupport::writeFile(folder + "/index.m3u8", "#EXTM3U\n");

  LocalHttpServer server;
  EXPECT_EQ(server.httpServer()->documentRoot(), platform::Paths::documents() + "/1234");
  EXPECT_EQ(server.httpServer()->type(), "_http._tcp.");
  EXPECT_FALSE(server.isRunning());
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  std::uint16_t port = server.httpServer()->listeningPort();
  ASSERT_NE(port, 0);

  // 127.0.0.1 and ::1, nothing else.
  auto addresses = listeningAddresses(port);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"00000000000000000000000001000000", "0100007F"}));

  for (bool ipv6 : {false, true}) {
    RawClient client(port, ipv6);
    ASSERT_TRUE(client.connected()) << ipv6;
    client.send("GET /110000_2014_9001/index.m3u8 HTTP/1.1\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "#EXTM3U\n");
  }
  // A reply can reach the client just before the server hears its last byte went out.
  EXPECT_TRUE(testsupport::runUntilWatching([&] { return server.requestsServed() == 2; }));
  server.stop();
  EXPECT_FALSE(server.isRunning());
  server.stop();
  EXPECT_EQ(server.requestsServed(), 2u) << "kept over a stop";
}

// A web page in the learner's browser whose name is rebound to 127.0.0.1 asks for a stored
// lecture's notes page by its key: the request carries the page's own name and is refused, so
// the page reads nothing; this device's names are answered.
TEST_F(LocalHttpServerTest, APageWhoseNameIsReboundToThisDeviceReadsNoLecture) {
  const std::string key = "110000_2014_9001";
  std::filesystem::create_directories(platform::Paths::documents() + "/1234/" + key);
  testsupport::writeFile(platform::Paths::documents() + "/1234/" + key + "/leture.htm", "notes");
  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  const std::string port = std::to_string(server.listeningPort());
  const std::string path = "/" + key + "/leture.htm";

  for (const std::string& host : {std::string("attacker.test"), "evil.example:" + port}) {
    RawClient client(server.listeningPort());
    client.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply) << host;
    EXPECT_EQ(reply->status(), 403) << host;
    EXPECT_EQ(reply->body, "") << host;
  }
  const std::string resolve = " --resolve attacker.test:" + port + ":127.0.0.1";
  auto rebound = httpservertest::run("curl -s -w ' %{http_code}'" + resolve +
                                     " http://attacker.test:" + port + path);
  EXPECT_EQ(rebound.output, " 403");
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    auto answered =
        httpservertest::run("curl -s -w ' %{http_code}' --ipv4 http://" + host + ":" + port + path);
    EXPECT_EQ(answered.output, "notes 200") << host;
  }
  server.stop();
}

TEST_F(LocalHttpServerTest, TheDocumentRootFollowsTheCurrentUser) {
  GlobalModel::sharedModel()->setUserId(0);
  LocalHttpServer server;
  EXPECT_EQ(server.httpServer()->documentRoot(), platform::Paths::documents() + "/0");
  GlobalModel::sharedModel()->setUserId(77);
  server.setDocumeentRoot();
  EXPECT_EQ(server.httpServer()->documentRoot(), platform::Paths::documents() + "/77");
}

TEST_F(LocalHttpServerTest, ThePlayersRoadStartsOnceAndStopsOnClose) {
  LocalHttpServer server;
  for (int play = 0; play < 2; ++play) {
    if (!server.isRunning()) {
      server.setDocumeentRoot();
      server.start();
    }
    ASSERT_TRUE(server.isRunning());
    std::uint16_t port = server.httpServer()->listeningPort();
    // A second start while running is skipped by the caller; were it made, it would fail
    // inside and leave the server as it is.
    server.start();
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(server.httpServer()->listeningPort(), port);
    server.stop();
    EXPECT_FALSE(server.isRunning());
  }
}

TEST_F(LocalHttpServerTest, AHeldPortIsPassedOverForAFreeOneThePlayerCanAsk) {
  std::string folder = platform::Paths::documents() + "/1234/110000_2014_9001";
  std::filesystem::create_directories(folder);
  testsupport::writeFile(folder + "/index.m3u8", "#EXTM3U\n");
  testsupport::HeldPort held;
  ASSERT_NE(held.port(), 0);
  setenv("CHENGHENG_MEDIA_PORT", std::to_string(held.port()).c_str(), 1);

  LocalHttpServer server;
  EXPECT_EQ(server.listeningPort(), 0) << "not running yet";
  for (int play = 0; play < 2; ++play) {
    SCOPED_TRACE("play " + std::to_string(play));
    server.setDocumeentRoot();
    server.start();
    ASSERT_TRUE(server.isRunning());
    const std::uint16_t port = server.listeningPort();
    EXPECT_NE(port, 0);
    EXPECT_NE(port, held.port());
    EXPECT_EQ(server.httpServer()->port(), held.port()) << "the next start tries it first";
    RawClient client(port, false);
    ASSERT_TRUE(client.connected());
    client.send("GET /110000_2014_9001/index.m3u8 HTTP/1.1\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "#EXTM3U\n");
    server.stop();
    EXPECT_EQ(server.listeningPort(), 0);
  }
}

// A learner who has downloaded nothing yet: the folder is made before the server starts, so it
// is the folder served. A link put at its name afterwards, or at any time before the first
// request, serves nothing from outside; the folder back, it is served again.
TEST_F(LocalHttpServerTest, TheLearnersFolderIsMadeBeforeTheServerStartsAndNoLinkStandsInForIt) {
  const std::string folder = platform::Paths::documents() + "/1234";
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));

  const std::string away = platform::Paths::documents() + "/away";
  std::filesystem::rename(folder, away);
  std::filesystem::create_symlink("/", folder);
  RawClient client(server.listeningPort());
  client.send("GET /etc/passwd HTTP/1.1\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 404);
  EXPECT_TRUE(reply->body.empty()) << reply->body.size() << " bytes";

  std::filesystem::remove(folder);
  std::filesystem::rename(away, folder);
  testsupport::writeFile(folder + "/x.ts", "x");
  client.send("GET /x.ts HTTP/1.1\r\n\r\n");
  reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "x");
  server.stop();
}

// A link put at the learner's folder's name, or at its Documents folder, before the server first
// starts: refused and logged, and the server does not start on it. Taken as a folder already
// there, the link to "/" was the folder served: GET /etc/passwd answered 200. The link gone, the
// folder is made and served.
TEST_F(LocalHttpServerTest, ALinkStandingInForTheLearnersFolderIsRefusedAndNotServed) {
  namespace fs = std::filesystem;
  const std::string documents = home.path() + "/Documents";
  const std::string elsewhere = home.path() + "/elsewhere";
  fs::create_directories(elsewhere + "/1234");
  testsupport::writeFile(elsewhere + "/1234/x.ts", "elsewhere");
  struct Case {
    const char* name;
    std::string link;
    std::string target;
  };
  const Case cases[] = {{"the learner's folder", documents + "/1234", "/"},
                        {"Documents", documents, elsewhere}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(documents);
    fs::create_directories(fs::path(c.link).parent_path());
    fs::create_symlink(c.target, c.link);
    auto logger = logtest::RecordingLogger::create();
    LGLog::addLogger(logger);
    LocalHttpServer server;
    server.setDocumeentRoot();
    server.start();
    if (server.isRunning()) {
      for (const char* target : {"/etc/passwd", "/x.ts"}) {
        RawClient client(server.listeningPort());
        client.send("GET " + std::string(target) + " HTTP/1.1\r\n\r\n");
        auto reply = client.readReply();
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->status(), 200) << target << ": " << reply->body.substr(0, 64);
      }
    }
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.listeningPort(), 0);
    LGLog::flushLog();
    bool logged = false;
    for (const std::string& text : logger->texts())
      logged |= text.rfind("LocalHttpServer: Refusing \"" + c.link, 0) == 0;
    EXPECT_TRUE(logged);
    LGLog::removeAllLoggers();
    EXPECT_EQ(fs::read_symlink(c.link), c.target) << "left as it was";

    fs::remove(c.link);
    server.setDocumeentRoot();
    server.start();
    ASSERT_TRUE(server.isRunning());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(documents + "/1234")));
    testsupport::writeFile(documents + "/1234/x.ts", "mine");
    EXPECT_EQ(bodyServed(server, "/x.ts"), "mine");
    server.stop();
  }
}

// The learner's folder made beforehand by another user, or left writable by others: refused and
// logged as a link is, and not served; made the learner's own again, it is served.
TEST_F(LocalHttpServerTest, ALearnersFolderOfAnotherUserOrWritableByOthersIsNotServed) {
  namespace fs = std::filesystem;
  const std::string folder = home.path() + "/Documents/1234";
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: the process's own user
  };
  // Another user's last: only root can make it.
  const Case cases[] = {
      {"mode 0777", 0777, 0}, {"writable by its group", 0775, 0}, {"of another user", 0755, 65534}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path() + "/Documents");
    fs::create_directories(folder + "/110000_2014_9001");
    testsupport::writeFile(folder + "/110000_2014_9001/x.ts", "x");
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != 0 && ::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "only root may give a folder to another user";
    }
    auto logger = logtest::RecordingLogger::create();
    LGLog::addLogger(logger);
    LocalHttpServer server;
    server.setDocumeentRoot();
    server.start();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ(server.listeningPort(), 0);
    LGLog::flushLog();
    bool logged = false;
    for (const std::string& text : logger->texts())
      logged |= text.rfind("LocalHttpServer: Refusing \"" + folder, 0) == 0;
    EXPECT_TRUE(logged);
    LGLog::removeAllLoggers();

    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    server.setDocumeentRoot();
    server.start();
    ASSERT_TRUE(server.isRunning());
    EXPECT_EQ(bodyServed(server, "/110000_2014_9001/x.ts"), "x");
    server.stop();
  }
}

// The learner's folder swapped again and again with a link to a folder elsewhere while the server
// is pointed at it: the folder the server settles on is checked to be the one made, so it never
// serves the folder elsewhere (settled through the link, it did within a few hundred tries).
TEST_F(LocalHttpServerTest, TheFolderServedIsTheOneMadeWhileALinkIsSwappedForIt) {
  namespace fs = std::filesystem;
  const std::string folder = platform::Paths::documents() + "/1234";
  const std::string swap = platform::Paths::documents() + "/swap";
  fs::create_directories(folder);
  testsupport::writeFile(folder + "/x.ts", "mine");
  fs::create_directories(home.path() + "/elsewhere/1234");
  testsupport::writeFile(home.path() + "/elsewhere/1234/x.ts", "elsewhere");
  fs::create_symlink(home.path() + "/elsewhere/1234", swap);
  LocalHttpServer server;
  std::atomic<bool> swapping{true};
  std::thread swapper([&] {
    while (swapping.load())
      ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
  });
  int served = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    server.setDocumeentRoot();
    if (!server.isRunning()) server.start();
    if (!server.isRunning()) continue;
    RawClient client(server.listeningPort());
    client.send("GET /x.ts HTTP/1.1\r\n\r\n");
    auto reply = client.readReply();
    ASSERT_TRUE(reply);
    ASSERT_NE(reply->body, "elsewhere") << "attempt " << attempt;
    served += reply->body == "mine";
  }
  swapping = false;
  swapper.join();
  server.stop();
  std::printf("served the folder made %d times\n", served);
}

TEST_F(LocalHttpServerTest, ThePortComesFromTheEnvironmentWhenItHoldsOne) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {nullptr, 12345}, {"0", 0},       {"8080", 8080}, {"65535", 65535},
      {"65536", 12345}, {"abc", 12345}, {"", 12345},    {"-1", 12345},
  };
  for (const auto& [value, port] : cases) {
    if (value) {
      setenv("CHENGHENG_MEDIA_PORT", value, 1);
    } else {
      unsetenv("CHENGHENG_MEDIA_PORT");
    }
    EXPECT_EQ(LocalHttpServer::configuredPort(), port) << (value ? value : "(unset)");
  }
}

}  // namespace
