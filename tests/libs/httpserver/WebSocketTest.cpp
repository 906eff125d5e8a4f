// WebSocket endpoints over loopback: the upgrade from a connection, the RFC 6455 accept key and
// frames of every length form, masking, empty frames, the frames that end an endpoint, the
// message cap, the old drafts with the draft 76 challenge, and the bound on output a peer leaves
// unread, alone and as the resident size of a process after rounds of such peers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "HttpServerTestSupport.h"
#include "httpserver/core/HTTPConnection.h"
#include "httpserver/core/HTTPServer.h"
#include "httpserver/core/WebSocket.h"
#include "platform/foundation/Paths.h"
#include "support/ChildTest.h"
#include "support/MainLoop.h"
#include "support/ResidentSize.h"
#include "support/TempHome.h"

namespace {

using httpservertest::RawClient;

// A message of one byte, echoed as one.
constexpr const char* kTinyMessage = ".";
// One-byte messages asked of each client that never reads in a flood: far more than the kernel
// takes for it and the bound lets wait.
constexpr int kTinyRequests = 250000;

// Echoes every message; "size:N" is answered with N bytes of "x".
class EchoSocket : public WebSocket {
  CH_SHARED_OBJECT(EchoSocket)

 public:
  static std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex());
    return log();
  }
  static void reset() {
    std::lock_guard<std::mutex> lock(mutex());
    log().clear();
    mostQueued() = 0;
    wholeTinyFloods().store(0);
    settled().store(0);
  }
  // The endpoints that have either answered `burstsToSettle()` "burst:" requests or ended.
  static std::atomic<std::size_t>& settled() {
    static std::atomic<std::size_t> count{0};
    return count;
  }
  static std::atomic<int>& burstsToSettle() {
    static std::atomic<int> count{0};
    return count;
  }
  // The endpoints that echoed all kTinyRequests "." messages sent to them (which are counted,
  // not recorded: a flood of them would fill the record).
  static std::atomic<std::size_t>& wholeTinyFloods() {
    static std::atomic<std::size_t> count{0};
    return count;
  }
  // The most bytes any endpoint's socket held queued for writing just after a message was sent.
  static std::size_t mostQueuedForWriting() {
    std::lock_guard<std::mutex> lock(mutex());
    return mostQueued();
  }

 protected:
  using WebSocket::WebSocket;
  std::size_t maxMessageLength() override { return 1000; }
  void didOpen() override {
    record("open");
    WebSocket::didOpen();
  }
  void didReceiveMessage(const std::string& msg) override {
    if (msg == kTinyMessage) {
      sendMessage(msg);
      if (++tinyEchoes_ == kTinyRequests) wholeTinyFloods().fetch_add(1);
      return;
    }
    if (msg.rfind("burst:", 0) == 0) {
      // "burst:N*K": K replies of N bytes each, counted rather than recorded (the record of a
      // wide flood would weigh more than its replies).
      const std::string reply(std::stoul(msg.substr(6)), 'x');
      for (unsigned long i = std::stoul(msg.substr(msg.find('*') + 1)); i > 0; --i)
        sendMessage(reply);
      if (++bursts_ == burstsToSettle().load()) settle();
      return;
    }
    record("message:" + msg);
    if (msg.rfind("size:", 0) == 0) {
      sendMessage(std::string(std::stoul(msg.substr(5)), 'x'));
    } else {
      sendMessage(msg);
    }
    // Only this queue sends, so the count is highest just after a send.
    const std::size_t queued = asyncSocket->bytesQueuedForWriting();
    std::lock_guard<std::mutex> lock(mutex());
    mostQueued() = std::max(mostQueued(), queued);
  }
  void didClose() override {
    record("close");
    settle();
    WebSocket::didClose();
  }

 private:
  // Never destroyed: an endpoint the server closes as the process ends may still record its
  // close from a worker thread after static destructors have run.
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<std::string>& log() {
    static auto* entries = new std::vector<std::string>;
    return *entries;
  }
  // Only this endpoint's queue counts.
  int tinyEchoes_ = 0;
  int bursts_ = 0;
  bool settled_ = false;
  void settle() {
    if (!settled_) settled().fetch_add(1);
    settled_ = true;
  }
  static std::size_t& mostQueued() {
    static std::size_t most = 0;
    return most;
  }
  static void record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex());
    log().push_back(entry);
  }
};

// Records what a plain endpoint tells its delegate.
class RecordingDelegate : public WebSocketDelegate {
 public:
  void webSocketDidOpen(const std::shared_ptr<WebSocket>&) override { add("open"); }
  void webSocketDidReceiveMessage(const std::shared_ptr<WebSocket>& ws,
                                  const std::string& msg) override {
    add("message:" + msg);
    ws->sendMessage("got " + msg);
  }
  void webSocketDidClose(const std::shared_ptr<WebSocket>&) override { add("close"); }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

std::shared_ptr<RecordingDelegate>& theDelegate() {
  static std::shared_ptr<RecordingDelegate> recorder;
  return recorder;
}
std::shared_ptr<WebSocket>& lastPlainSocket() {
  static std::shared_ptr<WebSocket> ws;
  return ws;
}

// Every endpoint a test made, so that the test ends only once they are gone: an endpoint still
// alive could record its close after the next test has begun.
class Endpoints {
 public:
  static void add(const std::shared_ptr<WebSocket>& ws) {
    std::lock_guard<std::mutex> lock(mutex());
    list().push_back(ws);
  }
  static bool allGone() {
    std::lock_guard<std::mutex> lock(mutex());
    for (const auto& ws : list())
      if (!ws.expired()) return false;
    list().clear();
    return true;
  }

 private:
  static std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::vector<std::weak_ptr<WebSocket>>& list() {
    static auto* endpoints = new std::vector<std::weak_ptr<WebSocket>>;
    return *endpoints;
  }
};

class WebSocketConnection : public HTTPConnection {
  CH_SHARED_OBJECT(WebSocketConnection)

 protected:
  using HTTPConnection::HTTPConnection;
  std::shared_ptr<WebSocket> webSocketForURI(const std::string& path) override {
    if (path == "/plain") {
      std::shared_ptr<WebSocket> ws = WebSocket::initWithRequest(request.get(), asyncSocket);
      ws->setDelegate(theDelegate());
      lastPlainSocket() = ws;
      Endpoints::add(ws);
      return ws;
    }
    if (path != "/ws") return nullptr;
    std::shared_ptr<WebSocket> ws =
        WebSocket::initWithRequest<EchoSocket>(request.get(), asyncSocket);
    Endpoints::add(ws);
    return ws;
  }
};

std::string maskedFrame(std::uint8_t first, const std::string& payload,
                        const std::string& key = "\x37\xfa\x21\x3d") {
  std::string frame(1, static_cast<char>(first));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EchoSocket::reset();
    server = httpservertest::startServer(platform::Paths::documents(),
                                         &HTTPConnection::initWithAsyncSocket<WebSocketConnection>);
    ASSERT_TRUE(server);
    port = server->listeningPort();
  }
  void TearDown() override {
    if (server) server->stop();
    // Stopping ends the endpoints on their own queues; the next test must not hear of them.
    lastPlainSocket().reset();
    EXPECT_TRUE(testsupport::runUntilWatching([] { return Endpoints::allGone(); }))
        << "an endpoint outlived its test";
  }

  // Upgrades `client` with an RFC 6455 handshake and checks the answer.
  void upgrade(RawClient& client) {
    client.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://example.com\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n");
    auto reply = client.readReply(true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, "HTTP/1.1 101 Web Socket Protocol Handshake");
    EXPECT_EQ(reply->header("Upgrade"), "WebSocket");
    EXPECT_EQ(reply->header("Connection"), "Upgrade");
    EXPECT_EQ(reply->header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(reply->header("WebSocket-Origin"), "http://example.com");
    EXPECT_EQ(reply->header("WebSocket-Location"),
              "ws://127.0.0.1:" + std::to_string(port) + "/ws");
  }

  bool endpointsGone() {
    return testsupport::runUntilWatching(
        [&] { return server->numberOfWebSocketConnections() == 0; });
  }

  testsupport::TempHome home;
  std::shared_ptr<HTTPServer> server;
  std::uint16_t port = 0;
};

TEST(WebSocketKeyTest, TheAcceptValueOfTheRFCExample) {
  EXPECT_EQ(WebSocket::acceptValueForKey("dGhlIHNhbXBsZSBub25jZQ=="),
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WebSocketTest, AnUpgradeHandsTheSocketToAnEndpointThatEchoesMaskedAndUnmaskedFrames) {
  RawClient client(port);
  upgrade(client);
  EXPECT_TRUE(
      testsupport::runUntilWatching([&] { return server->numberOfWebSocketConnections() == 1; }));
  EXPECT_TRUE(
      testsupport::runUntilWatching([&] { return server->numberOfHTTPConnections() == 0; }));

  client.send(maskedFrame(0x81, "hello"));
  EXPECT_EQ(client.readBytes(7), std::string("\x81\x05hello"));
  client.send(std::string("\x81\x03", 2) + "abc");  // unmasked: taken as it comes
  EXPECT_EQ(client.readBytes(5), std::string("\x81\x03", 2) + "abc");
}

TEST_F(WebSocketTest, MessagesOfEveryLengthFormAreFramedByTheirLength) {
  RawClient client(port);
  upgrade(client);
  struct Case {
    std::size_t length;
    std::string head;
  };
  const Case cases[] = {
      {125, std::string("\x81\x7d", 2)},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, std::string("\x81\x7e\xff\xff", 4)},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    client.send(maskedFrame(0x81, "size:" + std::to_string(c.length)));
    EXPECT_EQ(client.readBytes(c.head.size()), c.head) << c.length;
    EXPECT_EQ(client.readBytes(c.length), std::string(c.length, 'x')) << c.length;
  }
  // A client frame with a 16-bit length comes in whole.
  const std::string long126(300, 'y');
  client.send(maskedFrame(0x81, long126));
  EXPECT_EQ(client.readBytes(4), std::string("\x81\x7e\x01\x2c", 4));
  EXPECT_EQ(client.readBytes(300), long126);
}

TEST_F(WebSocketTest, AnEmptyTextFrameIsDeliveredAndReadingGoesOn) {
  RawClient client(port);
  upgrade(client);
  client.send(maskedFrame(0x81, "") + std::string("\x81\x00", 2) + maskedFrame(0x81, "after"));
  EXPECT_EQ(client.readBytes(2), std::string("\x81\x00", 2));
  EXPECT_EQ(client.readBytes(2), std::string("\x81\x00", 2));
  EXPECT_EQ(client.readBytes(7), std::string("\x81\x05"
                                             "after"));
  EXPECT_EQ(EchoSocket::received(),
            (std::vector<std::string>{"open", "message:", "message:", "message:after"}));
}

TEST_F(WebSocketTest, FramesOtherThanTextEndTheEndpoint) {
  struct Case {
    const char* name;
    std::string frame;
  };
  const Case cases[] = {
      {"empty close", maskedFrame(0x88, "")},
      {"unmasked empty close", std::string("\x88\x00", 2)},
      {"close with reason", maskedFrame(0x88, "\x03\xe8")},
      {"ping", maskedFrame(0x89, "?")},
      {"binary", maskedFrame(0x82, "b")},
      {"reserved bit", maskedFrame(0xC1, "r")},
      {"reserved opcode", maskedFrame(0x83, "r")},
      {"64-bit length", std::string("\x81\x7f\x00\x00\x00\x00\x00\x00\x00\x01x", 11)},
      {"above the cap", maskedFrame(0x81, std::string(1001, 'z'))},
  };
  for (const Case& c : cases) {
    EchoSocket::reset();
    RawClient client(port);
    upgrade(client);
    ASSERT_TRUE(
        testsupport::runUntilWatching([&] { return server->numberOfWebSocketConnections() == 1; }));
    client.send(c.frame);
    EXPECT_TRUE(endpointsGone()) << c.name;
    std::vector<std::string> received = EchoSocket::received();
    ASSERT_FALSE(received.empty()) << c.name;
    EXPECT_EQ(received.back(), "close") << c.name;
    // Closed without a close frame (a reset when the frame was not read whole).
    EXPECT_EQ(client.readToEnd(), "") << c.name;
  }
}

// What a client that never reads asks for: `count` replies of `length` bytes each.
std::string requestsForReplies(int count, std::size_t length) {
  std::string requests;
  for (int i = 0; i < count; ++i) requests += maskedFrame(0x81, "size:" + std::to_string(length));
  return requests;
}

// A reply's frame: the payload and a 64-bit length.
constexpr std::size_t kLongReply = 256 * 1024;
constexpr std::size_t kLongReplyFrame = kLongReply + 10;
// 32 MiB asked for: several times the limit and what the kernel holds for a peer that never reads.
constexpr int kUnreadReplies = 128;

TEST_F(WebSocketTest, APeerThatNeverReadsIsClosedOnceItsQueuedOutputPassesTheLimit) {
  RawClient client(port);
  upgrade(client);
  client.send(requestsForReplies(kUnreadReplies, kLongReply));
  EXPECT_TRUE(endpointsGone()) << "queued: " << EchoSocket::mostQueuedForWriting();
  std::vector<std::string> received = EchoSocket::received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), "close");
  EXPECT_LT(received.size(), static_cast<std::size_t>(kUnreadReplies) + 2) << "all were answered";
  // Closed for what it left unread, and no frame was queued past the limit.
  EXPECT_GT(EchoSocket::mostQueuedForWriting(), WebSocket::kMaxQueuedOutput);
  EXPECT_LE(EchoSocket::mostQueuedForWriting(), WebSocket::kMaxQueuedOutput + kLongReplyFrame);
}

TEST_F(WebSocketTest, AMessageLongerThanTheLimitGoesWholeToAPeerThatReads) {
  RawClient client(port);
  upgrade(client);
  const std::size_t length = 2 * WebSocket::kMaxQueuedOutput;
  client.send(requestsForReplies(1, length));
  EXPECT_EQ(client.readBytes(10), std::string("\x81\x7f\x00\x00\x00\x00\x00\x80\x00\x00", 10));
  EXPECT_EQ(client.skipBytes(length), length);
  // Still open: a message sent once the long one is out goes too.
  client.send(requestsForReplies(1, 3));
  EXPECT_EQ(client.readBytes(5), std::string("\x81\x03xxx", 5));
}

// --- Peers that never read, round after round, in a fresh process ------------------------------

constexpr bool kSanitized = testsupport::kSanitizedBuild;

constexpr const char* kFloodChild = "CHENGHENG_WEBSOCKET_FLOOD_CHILD";
constexpr int kFloodClients = 8;
constexpr int kFloodRounds = 3;
// Rounds of one-byte messages: each takes the server seconds to read.
constexpr int kTinyFloodRounds = 2;
constexpr int kTinyFloodClients = 4;
// How far above where it started the resident size may be after a round.
constexpr long kAllowedGrowth = 64L << 20;

std::size_t messagesReceived() {
  std::vector<std::string> received = EchoSocket::received();
  return static_cast<std::size_t>(std::count_if(
      received.begin(), received.end(), [](auto& e) { return e.rfind("message:", 0) == 0; }));
}

// The test below, in a process of its own started for it, where the resident size is the server's
// and its clients' alone (a client that never reads holds nothing of the process's memory: what
// waits for it is in the kernel). It writes the resident size at the start and after each round,
// measured once the server has settled: every endpoint ended, or every request answered. Its
// clients ask for long replies, or ("tiny:") send one-byte messages.
TEST_F(WebSocketTest, FloodRoundsInAChildProcess) {
  const char* variable = std::getenv(kFloodChild);
  if (!variable) GTEST_SKIP() << "run by the WebSocketMemoryTest tests";
  const std::string value = variable;
  const bool tiny = value.rfind("tiny:", 0) == 0;
  const char* pipe = variable + value.find(':') + 1;
  {
    // The server's threads and first buffers exist before the start is measured.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kFloodClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      upgrade(*clients.back());
      clients.back()->send(maskedFrame(0x81, "hi"));
      ASSERT_EQ(clients.back()->readBytes(4), std::string("\x81\x02hi", 4));
    }
  }
  ASSERT_TRUE(endpointsGone());
  std::string said = std::to_string(testsupport::residentBytes());
  const std::string requests =
      tiny ? std::string() : requestsForReplies(kUnreadReplies, kLongReply);
  std::string tinyRequests;
  for (int i = 0; tiny && i < kTinyRequests; ++i) tinyRequests += maskedFrame(0x81, kTinyMessage);
  for (int round = 0; round < (tiny ? kTinyFloodRounds : kFloodRounds); ++round) {
    const int count = tiny ? kTinyFloodClients : kFloodClients;
    EchoSocket::reset();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      upgrade(*clients.back());
    }
    // Sent side by side, so each is queued for while the others are.
    std::vector<std::thread> senders;
    for (auto& client : clients) {
      senders.emplace_back([&, raw = client.get()] { raw->send(tiny ? tinyRequests : requests); });
    }
    for (std::thread& sender : senders) sender.join();
    // Settled: every endpoint ended or answered all it was sent (the kernel may take all of a
    // peer's answers).
    testsupport::runUntilWatching([&] {
      const std::size_t open = server->numberOfWebSocketConnections();
      if (tiny) return open == EchoSocket::wholeTinyFloods().load();
      return open == 0 || messagesReceived() == static_cast<std::size_t>(count) * kUnreadReplies;
    });
    said += " " + std::to_string(testsupport::residentBytes());
    clients.clear();
    ASSERT_TRUE(endpointsGone());
  }
  const int out = std::atoi(pipe);
  ASSERT_EQ(::write(out, said.data(), said.size()), static_cast<ssize_t>(said.size()));
}

// The resident sizes a flood child (`test`, run with `variable`=`mode`) wrote: the start first.
std::vector<long> childFigures(const std::string& test, const char* variable,
                               const std::string& mode = "") {
  testsupport::ChildSaid said = testsupport::runTestInChild(test, variable, mode);
  EXPECT_TRUE(WIFEXITED(said.status) && WEXITSTATUS(said.status) == 0) << said.text;
  std::vector<long> figures;
  std::istringstream text(said.text);
  for (long figure = 0; text >> figure;) figures.push_back(figure);
  return figures;
}

// The rounds of a flood child (`mode` "long" or "tiny") and the resident size after each: within
// 64 MB of where it started.
void expectFloodRoundsFlat(const std::string& mode, int rounds) {
  const std::vector<long> figures =
      childFigures("WebSocketTest.FloodRoundsInAChildProcess", kFloodChild, mode);
  ASSERT_EQ(figures.size(), static_cast<std::size_t>(rounds) + 1);
  const long start = figures[0];
  for (int round = 1; round <= rounds; ++round) {
    const long now = figures[static_cast<std::size_t>(round)];
    std::printf("resident after round %d: %.1f MB (start %.1f MB)\n", round, now / 1e6,
                start / 1e6);
    EXPECT_LT(now - start, kAllowedGrowth) << "round " << round;
  }
}

// Three rounds of eight clients that each ask for 32 MiB of replies and read none, through a
// server in a fresh process. With the output left unbounded each round held what the kernel did
// not take, about 28 MiB a client.
TEST(WebSocketMemoryTest, RoundAfterRoundOfPeersThatNeverReadTheResidentSizeStaysFlat) {
  if (std::getenv(kFloodChild)) GTEST_SKIP() << "the child's own run";
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose: the resident "
                    "size says nothing of ours";
  expectFloodRoundsFlat("long", kFloodRounds);
}

// Two rounds of four clients that each send a quarter of a million one-byte messages and read
// none of the echoes. With the bound counting a message's bytes alone, not what its write holds
// in memory, a round held 130-150 MB.
TEST(WebSocketMemoryTest, RoundAfterRoundOfPeersThatNeverReadOneByteMessagesStaysFlat) {
  if (std::getenv(kFloodChild)) GTEST_SKIP() << "the child's own run";
  if (kSanitized)
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory back on purpose: the resident "
                    "size says nothing of ours";
  expectFloodRoundsFlat("tiny", kTinyFloodRounds);
}

// --- Many peers that never read, together ---------------------------------------------------

constexpr const char* kWideChild = "CHENGHENG_WEBSOCKET_WIDE_CHILD";
// Scaled down under a sanitizer, whose allocator makes the resident size say nothing of ours: the
// flood still runs, for the endpoints' stopping each other under its eye.
constexpr int kWideClients = kSanitized ? 16 : 64;
constexpr int kWideRounds = 3;
// Each peer asks for 80 bursts of 16 replies of 4 KiB: 5 MiB, past its own bound (4 MiB) once
// the kernel's small share is full, in few requests (reading them is what takes the server time).
constexpr const char* kWideBurst = "burst:4096*16";
constexpr int kWideBursts = 80;
// The kernel's room for what a peer is sent: small, so the rest waits with the server at once.
constexpr int kWideReceiveBuffer = 4096;
// How far above where it started the resident size may be while the peers hold their replies
// unread: the 8 MiB the server keeps for all its endpoints together, and what the heap keeps of
// frames already dropped, spread over the arenas of the threads that made them. And once they
// have left: what the heap cannot give back of those arenas, pages still partly in use. How many
// arenas there are follows how often threads met at the allocator, so both figures grow with the
// machine's load: 18-26 MB held and 8-11 MB left on a quiet machine, up to 51 and 16 MB beside
// a busy one. The bounds stand well above both and well below what an unbounded sum holds (157 to
// 256 MB, kept after the peers left).
constexpr long kWideHeldGrowth = 100L << 20;
constexpr long kWideLeftGrowth = 40L << 20;

// In a process of its own, as above: 64 peers each ask for 1,280 replies of 4 KiB and read none,
// three rounds. It writes the resident size at the start, then for each round once every
// endpoint has answered all or ended (the peers still there), and once the peers have left.
TEST_F(WebSocketTest, WideFloodRoundsInAChildProcess) {
  const char* variable = std::getenv(kWideChild);
  if (!variable)
    GTEST_SKIP() << "run by WebSocketMemoryTest.SixtyFourPeersThatNeverReadAreBoundTogether";
  {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kWideClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(port, false, kWideReceiveBuffer));
      upgrade(*clients.back());
      clients.back()->send(maskedFrame(0x81, "hi"));
      ASSERT_EQ(clients.back()->readBytes(4), std::string("\x81\x02hi", 4));
    }
  }
  ASSERT_TRUE(endpointsGone());
  std::string said = std::to_string(testsupport::residentBytes());
  std::string requests;
  for (int i = 0; i < kWideBursts; ++i) requests += maskedFrame(0x81, kWideBurst);
  for (int round = 0; round < kWideRounds; ++round) {
    EchoSocket::reset();
    EchoSocket::burstsToSettle() = kWideBursts;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kWideClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(port, false, kWideReceiveBuffer));
      upgrade(*clients.back());
    }
    for (auto& client : clients) client->send(requests);
    // Every endpoint has answered all it was sent, or ended; the endpoints record it on their
    // own queues, which tell the main loop nothing.
    EXPECT_TRUE(testsupport::runUntilWatching(
        [&] { return EchoSocket::settled().load() == static_cast<std::size_t>(kWideClients); }));
    said += " " + std::to_string(testsupport::residentBytes());
    clients.clear();
    ASSERT_TRUE(endpointsGone());
    said += " " + std::to_string(testsupport::residentBytes());
  }
  const int out = std::atoi(variable);
  ASSERT_EQ(::write(out, said.data(), said.size()), static_cast<ssize_t>(said.size()));
}

// 64 peers that never read, three rounds, through a server in a fresh process: while they hold
// their replies unread the resident size stays within 100 MiB of the start, and once they have
// left within 40 MiB, round after round. Each peer kept within its own 4 MiB, nothing bounded the
// sum: 64 peers held up to 256 MiB, which the heap kept after they had left.
TEST(WebSocketMemoryTest, SixtyFourPeersThatNeverReadAreBoundTogether) {
  if (std::getenv(kWideChild)) GTEST_SKIP() << "the child's own run";
  const std::vector<long> figures =
      childFigures("WebSocketTest.WideFloodRoundsInAChildProcess", kWideChild);
  ASSERT_EQ(figures.size(), static_cast<std::size_t>(2 * kWideRounds) + 1);
  // The sanitizer's allocator holds freed memory back on purpose: the figures say nothing of ours.
  if (kSanitized) return;
  const long start = figures[0];
  for (int round = 1; round <= kWideRounds; ++round) {
    const long held = figures[static_cast<std::size_t>(2 * round - 1)];
    const long left = figures[static_cast<std::size_t>(2 * round)];
    std::printf("round %d: resident %.1f MB held, %.1f MB after the peers left (start %.1f MB)\n",
                round, held / 1e6, left / 1e6, start / 1e6);
    EXPECT_LT(held - start, kWideHeldGrowth) << "round " << round;
    EXPECT_LT(left - start, kWideLeftGrowth) << "round " << round;
  }
}

TEST_F(WebSocketTest, OldDraftFramesAndTheDraft76Challenge) {
  RawClient client(port);
  client.send(
      "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: WebSocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
      "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nOrigin: http://example.com\r\n\r\n"
      "^n:ds[4U");
  auto reply = client.readReply(true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Sec-WebSocket-Origin"), "http://example.com");
  EXPECT_EQ(reply->header("Sec-WebSocket-Location"), "ws://localhost/ws");
  EXPECT_EQ(client.readBytes(16), "8jKS'y:G*Co,Wxa-");

  client.send(std::string("\x00hi\xff", 4));
  EXPECT_EQ(client.readBytes(4), std::string("\x00hi\xff", 4));
  client.send("\x80");  // a frame type with the high bit set ends the endpoint
  EXPECT_TRUE(endpointsGone());
}

TEST_F(WebSocketTest, APlainEndpointTellsItsDelegate) {
  theDelegate() = std::make_shared<RecordingDelegate>();
  {
    RawClient client(port);
    client.send(
        "GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(client.readReply(true));
    client.send(maskedFrame(0x81, "hi"));
    EXPECT_EQ(client.readBytes(8), std::string("\x81\x06", 2) + "got hi");
    EXPECT_EQ(lastPlainSocket()->delegate(), theDelegate());
  }
  EXPECT_TRUE(endpointsGone());
  EXPECT_EQ(theDelegate()->events(), (std::vector<std::string>{"open", "message:hi", "close"}));
  lastPlainSocket().reset();
  theDelegate().reset();
}

TEST_F(WebSocketTest, AnUpgradeNobodyTakesIsNotFound) {
  RawClient client(port);
  client.send(
      "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  auto reply = client.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 404);
}

TEST_F(WebSocketTest, StoppingTheServerEndsItsEndpoints) {
  RawClient client(port);
  upgrade(client);
  ASSERT_TRUE(
      testsupport::runUntilWatching([&] { return server->numberOfWebSocketConnections() == 1; }));
  server->stop();
  EXPECT_EQ(server->numberOfWebSocketConnections(), 0u);
  EXPECT_TRUE(client.closedByServer());
  // The endpoint logs on the server's own queue, which tells the main loop nothing.
  EXPECT_TRUE(
      testsupport::runUntilWatching([&] { return EchoSocket::received().back() == "close"; }));
}

}  // namespace
