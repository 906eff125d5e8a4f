// Long request heads through the application's media server give their memory back: the resident
// size after many of them, ended or not, comes back near where it started, without the
// allocator being asked to trim.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "httpserver/HttpServerTestSupport.h"
#include "httpserver/core/HTTPServer.h"
#include "localserver/LocalHttpServer.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kClients = 200;
// Heads sent on connections that close, in each of two rounds. The figures in DESIGN.md were
// taken with 2,000 (25-30 s in all); the suite sends fewer, which still shows heads kept (the
// first part alone held 673 MB when they were), in a third of the time.
constexpr int kClosedHeads = 400;
// How far above where it started the resident size may end.
constexpr long kAllowedGrowth = 64L << 20;

long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// 98 lines of 8,000 bytes after the request line, each within every limit; without the blank
// line that ends it.
std::string longHeadLines() {
  std::string head = "GET /x.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 98; ++i) {
    std::string name = "X-Long-" + std::to_string(i) + ": ";
    head += name + std::string(8000 - name.size() - 2, 'v') + "\r\n";
  }
  return head;
}

class LocalHttpServerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CHENGHENG_MEDIA_PORT", "0", 1);
    GlobalModel::sharedModel()->setUserId(1234);
    std::filesystem::create_directories(platform::Paths::documents() + "/1234");
    testsupport::writeFile(platform::Paths::documents() + "/1234/x.ts", "x-bytes");
  }
  void TearDown() override {
    unsetenv("CHENGHENG_MEDIA_PORT");
    GlobalModel::sharedModel()->setUserId(0);
  }

  // Every connection of the server has ended.
  bool allConnectionsEnded(LocalHttpServer& server) {
    return testsupport::runUntil(
        [&] { return server.httpServer()->numberOfHTTPConnections() == 0; }, 60);
  }

  testsupport::TempHome home;
  const std::string lines = longHeadLines();
};

std::vector<std::unique_ptr<RawClient>> connect(std::uint16_t port, int count) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<RawClient>(port));
  return clients;
}

// Each client sends a whole long head and gets its answer.
void askWithLongHeads(std::vector<std::unique_ptr<RawClient>>& clients, const std::string& lines) {
  for (auto& client : clients) client->send(lines + "\r\n");
  for (auto& client : clients) {
    auto reply = client->readReply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status(), 200);
  }
}

TEST_F(LocalHttpServerMemoryTest, LongHeadsGiveTheirMemoryBack) {
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose: the resident "
                    "size says nothing of ours";
  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  const std::uint16_t port = server.listeningPort();
  {
    // The server's threads and first buffers exist before the start is measured.
    auto clients = connect(port, kClients);
    askWithLongHeads(clients, "GET /x.ts HTTP/1.1\r\n");
  }
  ASSERT_TRUE(allConnectionsEnded(server));
  const long start = residentBytes();
  auto expectNearStart = [&](const char* after) {
    ASSERT_TRUE(allConnectionsEnded(server)) << after;
    const long now = residentBytes();
    std::printf("resident after %s: %.1f MB (start %.1f MB)\n", after, now / 1e6, start / 1e6);
    EXPECT_LT(now - start, kAllowedGrowth) << after;
  };

  {
    // Four long heads on each of 200 kept-alive connections...
    auto clients = connect(port, kClients);
    for (int round = 0; round < 4; ++round) askWithLongHeads(clients, lines);
  }
  // ...and four rounds of 200 that never end: the server closes each once a line passes the
  // limit, all the long lines before it read and parsed.
  for (int round = 0; round < 4; ++round) {
    auto clients = connect(port, kClients);
    for (auto& client : clients) client->send(lines + std::string(8190, 'v'));
    for (auto& client : clients) client->readToEnd();
  }
  expectNearStart("200 clients x 4 ended and 4 unfinished heads");

  for (int twice = 0; twice < 2; ++twice) {
    for (int batch = 0; batch < kClosedHeads / kClients; ++batch) {
      auto clients = connect(port, kClients);
      askWithLongHeads(clients, lines);
    }
    expectNearStart(twice == 0 ? "heads on connections then closed"
                               : "as many heads more, then closed");
  }
  server.stop();
}

}  // namespace
