// Long request heads through the application's media server give their memory back: the resident
// size after many of them, ended or not, comes back near where it started, without the
// allocator being asked to trim.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

#include "httpserver/HttpServerTestSupport.h"
#include "httpserver/core/HTTPServer.h"
#include "localserver/LocalHttpServer.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Paths.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/ResidentSize.h"
#include "support/TcpTable.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;

constexpr bool kSanitized = testsupport::kSanitizedBuild;
constexpr const char* kResidentSizeSaysNothing =
    "the sanitizer's allocator holds freed memory back on purpose: the resident size says "
    "nothing of ours";

constexpr int kClients = 200;
// Heads sent on connections that close, in each of two rounds. The figures in
// docs/PERFORMANCE.md were taken with 2,000 (25-30 s in all); the suite sends fewer, which still
// shows heads kept (the first part alone held 673 MB when they were), in a third of the time.
constexpr int kClosedHeads = 400;
// How far above where it started the resident size may end.
constexpr long kAllowedGrowth = 64L << 20;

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
    return testsupport::runUntilWatching(
        [&] { return server.httpServer()->numberOfHTTPConnections() == 0; }, 60);
  }

  // Starts `server` and has it answer short heads, so that its threads and first buffers exist
  // before a figure is taken: its port, 0 when it did not start.
  std::uint16_t startWarm(LocalHttpServer& server);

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

std::uint16_t LocalHttpServerMemoryTest::startWarm(LocalHttpServer& server) {
  server.setDocumeentRoot();
  server.start();
  const std::uint16_t port = server.listeningPort();
  if (port == 0) return 0;
  {
    auto clients = connect(port, kClients);
    askWithLongHeads(clients, "GET /x.ts HTTP/1.1\r\n");
  }
  return allConnectionsEnded(server) ? port : 0;
}

TEST_F(LocalHttpServerMemoryTest, LongHeadsGiveTheirMemoryBack) {
  if (kSanitized) GTEST_SKIP() << kResidentSizeSaysNothing;
  LocalHttpServer server;
  const std::uint16_t port = startWarm(server);
  ASSERT_NE(port, 0);
  const long start = testsupport::residentBytes();
  auto expectNearStart = [&](const char* after) {
    ASSERT_TRUE(allConnectionsEnded(server)) << after;
    const long now = testsupport::residentBytes();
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

// The sockets on `port` (either side) with bytes still in a queue of the kernel's: a byte sent
// and not yet acknowledged, or received and not yet read, or a connection not yet accepted.
int socketsWithQueuedBytes(std::uint16_t port) {
  int busy = 0;
  for (const testsupport::TcpSocket& socket : testsupport::tcpSockets()) {
    if ((socket.localPort == port || socket.remotePort == port) &&
        socket.queues != "00000000:00000000")
      ++busy;
  }
  return busy;
}

// 200 connections each holding a whole long head, its blank line never sent: each costs about
// what its fields take, kept once. The head read held them a second time, in its buffer, until
// the head ended: 1,549 KiB a connection for a head of 784,000 bytes.
TEST_F(LocalHttpServerMemoryTest, AHeldLongHeadIsKeptOnce) {
  if (kSanitized) GTEST_SKIP() << kResidentSizeSaysNothing;
  LocalHttpServer server;
  const std::uint16_t port = startWarm(server);
  ASSERT_NE(port, 0);
  const long start = testsupport::residentBytes();
  auto clients = connect(port, kClients);
  for (auto& client : clients) client->send(lines);
  // Every byte sent has been read by the server: the kernel's socket queues, emptied by the
  // server's own reading queue, which tells the main loop nothing.
  ASSERT_TRUE(testsupport::runUntilWatching([&] { return socketsWithQueuedBytes(port) == 0; }, 60));
  const double perConnection = static_cast<double>(testsupport::residentBytes() - start) / kClients;
  std::printf("a held head of %zu bytes: %.0f KiB a connection\n", lines.size(),
              perConnection / 1024);
  EXPECT_LT(perConnection, 1.3 * static_cast<double>(lines.size()));
  clients.clear();
  server.stop();
}

// --- A fresh process, round after round -------------------------------------------------------

constexpr const char* kServeChild = "CHENGHENG_MEMORY_SERVE_CHILD";
// Connections in each round, each sending the start of a long head and then closing.
constexpr int kRoundConnections = 2000;
// 12 lines of 8,000 bytes: the head is read in pieces and parsed line by line, never finished.
constexpr std::size_t kPartialHeadLength = 12 * 8000;
constexpr int kRounds = 6;
// How far above the first round's figure a later round may settle: flat, not climbing.
constexpr long kAllowedClimb = 16L << 20;

std::string readLine(int fd) {
  std::string line;
  char byte;
  while (::read(fd, &byte, 1) == 1 && byte != '\n') line += byte;
  return line;
}

void writeLine(int fd, const std::string& text) {
  const std::string line = text + "\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// The server's side of the test below, in a process of its own started for it: the application's
// server, whose resident size is then that process's alone. It answers its port, then the
// resident size it settles at after each round (every connection ended), until its input ends.
TEST_F(LocalHttpServerMemoryTest, ServeForTheRoundsInAChildProcess) {
  const char* fds = std::getenv(kServeChild);
  if (!fds) GTEST_SKIP() << "run by the tests of rounds in a fresh process below";
  int in = -1;
  int out = -1;
  ASSERT_EQ(std::sscanf(fds, "%d,%d", &in, &out), 2);
  LocalHttpServer server;
  server.setDocumeentRoot();
  server.start();
  ASSERT_TRUE(server.isRunning());
  writeLine(out, std::to_string(server.listeningPort()) + " " +
                     std::to_string(testsupport::residentBytes()));
  ASSERT_EQ(::fcntl(in, F_SETFL, O_NONBLOCK), 0);
  for (;;) {
    char command = 0;
    ssize_t got = -1;
    // The parent's pipe is nothing the main loop hears of: looked at again and again.
    testsupport::runUntilWatching(
        [&] {
          got = ::read(in, &command, 1);
          return got >= 0 || errno != EAGAIN;
        },
        300);
    if (got != 1) break;
    ASSERT_TRUE(allConnectionsEnded(server));
    writeLine(out, std::to_string(testsupport::residentBytes()));
  }
  server.stop();
}

// The application's server in a process of its own, started for a test below, whose resident
// size is then that process's alone: it serves the rounds the test sends and tells, after each,
// the resident size it settles at once every connection has ended.
class ServingChild {
 public:
  ServingChild() {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's ends, inherited under the same numbers.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], toChild[0]);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], fromChild[1]);
    std::string childFds = std::string(kServeChild) + "=" + std::to_string(toChild[0]) + "," +
                           std::to_string(fromChild[1]);
    std::string filter =
        "--gtest_filter=LocalHttpServerMemoryTest.ServeForTheRoundsInAChildProcess";
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    std::vector<char*> envp = {childFds.data()};
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    const int spawned =
        posix_spawn(&child_, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
    int port = 0;
    if (spawned != 0 || std::sscanf(readLine(fromChild_).c_str(), "%d %ld", &port, &start_) != 2) {
      child_ = 0;
      return;
    }
    port_ = static_cast<std::uint16_t>(port);
  }
  ~ServingChild() { end(); }
  ServingChild(const ServingChild&) = delete;
  ServingChild& operator=(const ServingChild&) = delete;

  // 0 when the child did not start.
  std::uint16_t port() const { return port_; }
  long start() const { return start_; }
  // The resident size after the round just sent; 0 when the child has ended.
  long settled() {
    writeLine(toChild_, "settle");
    const std::string line = readLine(fromChild_);
    return line.empty() ? 0 : std::stol(line);
  }
  // Ends the child; whether it ended well.
  bool end() {
    if (toChild_ >= 0) ::close(toChild_);
    toChild_ = -1;
    int status = -1;
    if (child_ > 0 && ::waitpid(child_, &status, 0) != child_) status = -1;
    child_ = 0;
    if (fromChild_ >= 0) ::close(fromChild_);
    fromChild_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t child_ = 0;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::uint16_t port_ = 0;
  long start_ = 0;
};

// Each client sends `head` and ends its stream; the server closes each connection whose head
// ends unfinished, so each is read to its end. Sent from `senders` threads side by side.
void sendAndEnd(std::vector<std::unique_ptr<RawClient>>& clients, std::size_t first,
                std::size_t count, const std::string& head, int senders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < senders; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = first + static_cast<std::size_t>(t); i < first + count;
           i += static_cast<std::size_t>(senders)) {
        clients[i]->send(head);
        clients[i]->endSending();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// Every client of a round has been read to its end and let go: the resident size the server
// settled at once all its connections ended, printed; 0 when it has ended itself.
long settleRound(ServingChild& child, std::vector<std::unique_ptr<RawClient>>& clients, int round) {
  for (auto& client : clients) EXPECT_EQ(client->readToEnd(), "");
  clients.clear();
  const long now = child.settled();
  if (now == 0) return 0;
  std::printf("resident after round %d: %.1f MB (start %.1f MB)\n", round, now / 1e6,
              child.start() / 1e6);
  return now;
}

// 2,000 clients each send the start of a long head and end their stream, six rounds, through the
// application's server in a fresh process: the resident size it settles at after each round
// stays within 64 MB of where it started (about 15 MB), and within 16 MB of where the first
// round left it, without the test asking the allocator for anything. Buffers of many kilobytes
// that each connection grows (its head, its read-ahead) freed among blocks still in use kept the
// heap at 65-105 MB above the start after one round, and growing, with 1.5 MB of it in use.
TEST_F(LocalHttpServerMemoryTest, RoundAfterRoundOfClosedHeadsTheResidentSizeStaysFlat) {
  if (std::getenv(kServeChild)) GTEST_SKIP() << "the child's own run";
  if (kSanitized) GTEST_SKIP() << kResidentSizeSaysNothing;
  ServingChild child;
  ASSERT_NE(child.port(), 0);
  const std::string partial = lines.substr(0, kPartialHeadLength);
  long firstRound = 0;
  for (int round = 0; round < kRounds; ++round) {
    // All at once: the server holds every one of them mid-head.
    auto clients = connect(child.port(), kRoundConnections);
    sendAndEnd(clients, 0, clients.size(), partial, 1);
    const long now = settleRound(child, clients, round + 1);
    ASSERT_NE(now, 0) << "the serving process ended";
    EXPECT_LT(now - child.start(), kAllowedGrowth) << "round " << round + 1;
    if (round == 0) firstRound = now;
    EXPECT_LT(now - firstRound, kAllowedClimb) << "round " << round + 1;
  }
  EXPECT_TRUE(child.end());
}

// Rounds of heads of the longest shape a head may have (98 lines of 8,000 bytes, 784,000 bytes):
// 2,000 clients connect at once, 192 of them send a whole long head from eight threads side by
// side, the others the request line alone, and every one ends its stream. What all the
// connections held is given back once they have ended: after each of three rounds the resident
// size is within 16 MB of where it started. With 2,000 connections at once the heap was left
// holding what they had used, 20-40 MB free (1.5 MB in use) in the arenas of the pool's threads,
// more after some rounds than after others.
constexpr int kLongHeadRounds = 3;
// Scaled down under a sanitizer (the resident size says nothing of ours there): the rounds still
// run, for the server's giving memory back under its eye.
constexpr int kLongHeadsARound = kSanitized ? 16 : 192;
constexpr int kLongHeadConnections = kSanitized ? 200 : kRoundConnections;
constexpr int kLongHeadSenders = 8;
constexpr long kAllowedAfterLongHeads = 16L << 20;

TEST_F(LocalHttpServerMemoryTest, WhatConnectionsHeldIsGivenBackOnceTheyHaveEnded) {
  if (std::getenv(kServeChild)) GTEST_SKIP() << "the child's own run";
  ServingChild child;
  ASSERT_NE(child.port(), 0);
  for (int round = 0; round < kLongHeadRounds; ++round) {
    auto clients = connect(child.port(), kLongHeadConnections);
    sendAndEnd(clients, 0, kLongHeadsARound, lines, kLongHeadSenders);
    sendAndEnd(clients, kLongHeadsARound, clients.size() - kLongHeadsARound,
               "GET /x.ts HTTP/1.1\r\n", 1);
    const long now = settleRound(child, clients, round + 1);
    ASSERT_NE(now, 0) << "the serving process ended";
    if (!kSanitized) {
      EXPECT_LT(now - child.start(), kAllowedAfterLongHeads) << "round " << round + 1;
    }
  }
  EXPECT_TRUE(child.end());
}

}  // namespace
