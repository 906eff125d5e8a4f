/*
 * Tests URLConnection end to end against loopback servers. `ScriptedServer` builds each reply in a
 * callback, and `RawAnswerServer` and `SilentListener` are defined below. `Recorder` is the
 * delegate: it collects the event sequence, body, byte counts and error, and notes whether every
 * callback ran on the main thread. `Fixture` pairs a recorder with a connection. `start` makes and
 * starts it, and `runToEnd` runs the main loop until it finishes or fails. Paced and gated replies
 * let a test choose when bytes go out, and `ScopedManualClock` lets timeouts be driven without
 * real waiting.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/WorkInFlight.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "support/HeldPort.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"

namespace platform {
namespace {

using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ScriptedServer;

// Records what a connection delivers, and on which thread.
class Recorder : public URLConnectionDelegate {
 public:
  void connectionDidReceiveResponse(URLConnection&, const URLResponse& r) override {
    events.push_back("response");
    response = r;
    checkThread();
  }
  void connectionDidReceiveData(URLConnection&, const Bytes& data) override {
    // Consecutive deliveries merge into one "data" entry, so the event list reads the same however
    // the body was split. `bytes` still counts every byte.
    if (events.empty() || events.back() != "data") events.push_back("data");
    body.append(data.begin(), data.end());
    bytes += data.size();
    checkThread();
    // `onData` runs inside a delivery, so a test can hold the run loop busy from here.
    if (onData) onData();
  }
  void connectionDidSendBodyData(URLConnection&, std::int64_t, std::int64_t total,
                                 std::int64_t expected) override {
    uploaded = total;
    uploadExpected = expected;
  }
  void connectionDidFinishLoading(URLConnection&) override {
    events.push_back("finish");
    checkThread();
  }
  void connectionDidFailWithError(URLConnection&, const Error& e) override {
    events.push_back("fail");
    error = e;
    checkThread();
  }
  // Only a finish or a failure as the last event counts as done.
  bool done() const {
    return !events.empty() && (events.back() == "finish" || events.back() == "fail");
  }
  // Once any callback runs off the main thread, this stays false for good.
  void checkThread() { onMainThread = onMainThread && RunLoop::isMainThread(); }

  std::vector<std::string> events;
  URLResponse response;
  std::string body;
  std::size_t bytes = 0;
  std::optional<Error> error;
  std::int64_t uploaded = 0, uploadExpected = 0;
  bool onMainThread = true;
  std::function<void()> onData;
};

struct Fixture {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<URLConnection> connection;

  void start(URLRequest request) {
    connection = URLConnection::make(std::move(request), recorder);
    connection->start();
  }
  // Returns false if neither end arrived within `seconds` of running the main loop.
  bool runToEnd(double seconds = 20) {
    return testsupport::runUntil([&] { return recorder->done(); }, seconds);
  }
};

TEST(URLConnectionTest, DeliversResponseDataAndFinishOnTheCallersRunLoop) {
  ScriptedServer server([](const ScriptedRequest&) {
    auto reply = ScriptedReply::text(200, "hello", "text/plain; charset=UTF-8");
    // Two headers with one name must come back joined, "one, two", and the lookup must ignore case
    // ("x-thing").
    reply.headers.emplace_back("X-Thing", "one");
    reply.headers.emplace_back("X-Thing", "two");
    return reply;
  });
  Fixture f;
  f.start(URLRequest(server.url("/a?b=c")));
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_TRUE(f.recorder->onMainThread);
  EXPECT_EQ(f.recorder->body, "hello");
  EXPECT_EQ(f.recorder->response.statusCode(), 200);
  // 5 is the length of "hello" as announced by the server.
  EXPECT_EQ(f.recorder->response.expectedContentLength(), 5);
  EXPECT_EQ(f.recorder->response.mimeType(), "text/plain");
  EXPECT_EQ(f.recorder->response.textEncodingName(), "utf-8");
  EXPECT_EQ(f.recorder->response.valueForHTTPHeaderField("x-thing"), "one, two");
  EXPECT_EQ(server.requests().at(0).target, "/a?b=c");
}

TEST(URLConnectionTest, SendsOnlyTheRequestsOwnHeaders) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::text(200, ""); });
  URLRequest request(server.url("/post"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(Bytes(2000, 'x'));
  // The value comes first and the field name second.
  request.setValue("tester", "User-Agent");
  Fixture f;
  f.start(request);
  ASSERT_TRUE(f.runToEnd());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, std::string(2000, 'x'));
  EXPECT_EQ(seen.header("User-Agent"), "tester");
  EXPECT_EQ(seen.header("Content-Length"), "2000");
  // The connection adds none of these: no Accept, no Expect for the 2000-byte body, and no
  // Content-Type.
  EXPECT_FALSE(seen.header("Accept"));
  EXPECT_FALSE(seen.header("Expect"));
  EXPECT_FALSE(seen.header("Content-Type"));
}

TEST(URLConnectionTest, AConnectionCarriesNothingOfTheOnesBeforeIt) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::text(200, "ok"); });
  // Each round sends a busy PUT and then a plain GET. The requests at odd indices 1, 3 and 5 are
  // the plain ones, and none of them may carry the PUT's method, body or header.
  for (int round = 0; round < 3; ++round) {
    URLRequest busy(server.url("/busy"));
    busy.setHTTPMethod("PUT");
    busy.setHTTPBody(Bytes(300, 'b'));
    busy.setValue("one", "X-First");
    {
      Fixture f;
      f.start(busy);
      ASSERT_TRUE(f.runToEnd());
    }
    {
      Fixture f;
      f.start(URLRequest(server.url("/plain")));
      ASSERT_TRUE(f.runToEnd());
      EXPECT_EQ(f.recorder->body, "ok");
    }
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 1; i < 6; i += 2) {
    SCOPED_TRACE(i);
    const auto& plain = seen.at(i);
    EXPECT_EQ(plain.method, "GET");
    EXPECT_EQ(plain.target, "/plain");
    EXPECT_EQ(plain.body, "");
    EXPECT_FALSE(plain.header("X-First"));
    EXPECT_FALSE(plain.header("Content-Length"));
    EXPECT_FALSE(plain.header("Accept"));
  }
}

// More transfers end together than handles are kept for the next ones: the rest are let go (a
// handle lost on the way would show as a leak under the address sanitizer's leak check).
TEST(URLConnectionTest, MoreTransfersAtOnceThanHandlesKeptAllEnd) {
  // Each reply echoes its request's path, so each transfer can check that it got its own answer.
  ScriptedServer server(
      [](const ScriptedRequest& r) { return ScriptedReply::text(200, r.path()); });
  // All 20 are started before the loop runs, so their ends arrive together.
  std::vector<Fixture> transfers(20);
  for (std::size_t i = 0; i < transfers.size(); ++i)
    transfers[i].start(URLRequest(server.url("/" + std::to_string(i))));
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(transfers[i].runToEnd());
    EXPECT_EQ(transfers[i].recorder->body, "/" + std::to_string(i));
  }
  // Destroying every fixture, then running one more transfer, shows the kept and released handles
  // still work.
  transfers.clear();
  Fixture after;
  after.start(URLRequest(server.url("/after")));
  ASSERT_TRUE(after.runToEnd());
  EXPECT_EQ(after.recorder->body, "/after");
}

TEST(URLConnectionTest, EmptyPostSendsZeroLengthAndBodyStreamIsSent) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::text(200, ""); });
  URLRequest empty(server.url("/empty"));
  empty.setHTTPMethod("POST");
  Fixture a;
  a.start(empty);
  ASSERT_TRUE(a.runToEnd());
  // A POST with no body still announces a length of 0.
  EXPECT_EQ(server.requests().at(0).header("Content-Length"), "0");

  URLRequest streamed(server.url("/stream"));
  streamed.setHTTPMethod("PUT");
  // The 70000-byte stream is read in full and sent; the upload callback's running total reaches
  // 70000.
  streamed.setHTTPBodyStream(std::make_shared<std::istringstream>(std::string(70000, 's')));
  Fixture b;
  b.start(streamed);
  ASSERT_TRUE(b.runToEnd());
  EXPECT_EQ(server.requests().at(1).method, "PUT");
  EXPECT_EQ(server.requests().at(1).body, std::string(70000, 's'));
  EXPECT_EQ(b.recorder->uploaded, 70000);
}

// The server answers every path but /final with a 302 to /final, and /final echoes method and
// body. Without `keep` the redirect becomes a GET with no body ("GET:"); with it, the POST and its
// body go again ("POST:a=1").
TEST(URLConnectionTest, FollowsRedirectsKeepingTheMethodWhenAsked) {
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.path() == "/final") return ScriptedReply::text(200, r.method + ":" + r.body);
    ScriptedReply reply = ScriptedReply::text(302, "moved");
    reply.headers.emplace_back("Location", "/final");
    return reply;
  });
  for (bool keep : {false, true}) {
    URLRequest request(server.url("/start"));
    request.setHTTPMethod("POST");
    request.setHTTPBody(Bytes{'a', '=', '1'});
    request.setKeepsMethodOnRedirect(keep);
    Fixture f;
    f.start(request);
    ASSERT_TRUE(f.runToEnd());
    EXPECT_EQ(f.recorder->response.statusCode(), 200);
    EXPECT_EQ(f.recorder->response.url(), server.url("/final"));
    EXPECT_EQ(f.recorder->body, keep ? "POST:a=1" : "GET:");
  }
}

// The final answer's response is delivered as soon as its head has arrived, with no body byte
// yet; the heads curl answers itself (a redirect it follows, a challenge it answers with the
// request's credential) are never delivered.
TEST(URLConnectionTest, TheFinalResponseArrivesWithItsHeadBeforeAnyBodyByte) {
  // /moved redirects, and /guarded answers 401 without Authorization. Every other answer is a
  // paced 200 whose body waits for `allowBodyBytes`.
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.path() == "/moved") {
      ScriptedReply reply = ScriptedReply::text(302, "moved");
      reply.headers.emplace_back("Location", "/final");
      return reply;
    }
    if (r.path() == "/guarded" && !r.header("Authorization")) {
      ScriptedReply reply = ScriptedReply::text(401, "who?");
      reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"pixels\"");
      return reply;
    }
    ScriptedReply reply = ScriptedReply::text(200, "body");
    reply.behaviour = ScriptedReply::Behaviour::Paced;
    return reply;
  });
  struct Case {
    const char* path;
    const char* finalPath;
  };
  for (const Case& c :
       {Case{"/final", "/final"}, Case{"/moved", "/final"}, Case{"/guarded", "/guarded"}}) {
    SCOPED_TRACE(c.path);
    URLRequest request(server.url(c.path));
    // All three requests carry the credential; only the /guarded challenge makes it be sent.
    request.setCredential(Credential{"learner", "secret"});
    Fixture f;
    f.start(request);
    // The body is held back, so the first event can only be the response.
    ASSERT_TRUE(testsupport::runUntil([&] { return !f.recorder->events.empty(); }))
        << "no response while the body waits";
    EXPECT_EQ(f.recorder->events, std::vector<std::string>{"response"});
    EXPECT_EQ(f.recorder->response.statusCode(), 200);
    const std::string url = f.recorder->response.url();
    // For a URL ending "/final", `rfind('/')` finds its last '/', which leaves "/final".
    EXPECT_EQ(url.substr(url.rfind('/')), c.finalPath);
    // Four bytes is the whole of "body".
    server.allowBodyBytes(4);
    ASSERT_TRUE(f.runToEnd());
    EXPECT_EQ(f.recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(f.recorder->body, "body");
  }
}

TEST(URLConnectionTest, TransportFailuresCarryTheirUrlErrorCodes) {
  struct Case {
    ScriptedReply::Behaviour behaviour;
    int code;
  };
  for (auto c : {Case{ScriptedReply::Behaviour::CloseMidBody, kURLErrorNetworkConnectionLost},
                 Case{ScriptedReply::Behaviour::StallAfterHead, kURLErrorTimedOut},
                 Case{ScriptedReply::Behaviour::StallBeforeHead, kURLErrorTimedOut}}) {
    // A fresh server for each case, capturing `c` by reference for its behaviour.
    ScriptedServer server([&](const ScriptedRequest&) {
      auto reply = ScriptedReply::text(200, std::string(1000, 'b'));
      reply.behaviour = c.behaviour;
      return reply;
    });
    URLRequest request(server.url("/x"));
    request.setTimeoutInterval(1);  // the idle limit, on the system clock
    Fixture f;
    f.start(request);
    ASSERT_TRUE(f.runToEnd(20));
    ASSERT_TRUE(f.recorder->error);
    EXPECT_EQ(f.recorder->error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(f.recorder->error->code(), c.code);
    // The failing URL is carried in the error's user info.
    EXPECT_EQ(f.recorder->error->userInfo().at(kURLErrorStringKey), Value(server.url("/x")));
  }
}

// Answers "abcdef" a byte at a time, as the test lets each go.
ScriptedReply trickle(const ScriptedRequest&) {
  auto reply = ScriptedReply::text(200, "abcdef");
  reply.behaviour = ScriptedReply::Behaviour::Paced;
  return reply;
}

// The idle limit restarts with every byte: a trickle never times out, however long it lasts in
// total, and silence does, on the shared clock.
TEST(URLConnectionTest, IdleLimitRestartsWithEveryByteOnTheClock) {
  // The clock moves only through `advanceSeconds`, so the 30-second limit counts only these steps.
  ScopedManualClock clock;
  ScriptedServer server(trickle);
  URLRequest request(server.url("/trickle"));
  request.setTimeoutInterval(30);
  Fixture f;
  f.start(request);
  // Five bytes 20 s apart: 100 s in all, never 30 s without a byte.
  for (std::size_t sent = 1; sent <= 5; ++sent) {
    server.allowBodyBytes(1);
    ASSERT_TRUE(
        testsupport::runUntil([&] { return f.recorder->bytes == sent || f.recorder->done(); }));
    ASSERT_FALSE(f.recorder->error) << "failed after " << sent << " bytes";
    clock->advanceSeconds(20);
  }
  // The sixth byte completes "abcdef" and ends the transfer.
  server.allowBodyBytes(1);
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.recorder->events.back(), "finish");
  EXPECT_EQ(f.recorder->body, "abcdef");

  // Silence as long as the limit fails the transfer, without waiting for real time to pass.
  Fixture silent;
  // Same request again, on a new transfer. After its first byte, 29 + 1 = 30 seconds of silence
  // reaches the limit, and the failure keeps the "a" already delivered.
  silent.start(request);
  server.allowBodyBytes(1);
  ASSERT_TRUE(testsupport::runUntil([&] { return silent.recorder->bytes == 1; }));
  clock->advanceSeconds(29);
  clock->advanceSeconds(1);
  ASSERT_TRUE(silent.runToEnd(20));
  ASSERT_TRUE(silent.recorder->error);
  EXPECT_EQ(silent.recorder->error->code(), kURLErrorTimedOut);
  EXPECT_EQ(silent.recorder->body, "a");
}

// A time limit bounds the whole transfer: a trickle the idle limit lets go on fails once the
// limit has passed since the start, with the bytes that came before it delivered.
TEST(URLConnectionTest, ATimeLimitEndsATrickleTheIdleLimitLetsGoOn) {
  // Bytes arrive at 0, 20 and 40 seconds. The loop advances only after the first two, so the
  // longest silence is 20 seconds, under the idle limit. The final 10 seconds bring the total to
  // 50 since the start.
  ScopedManualClock clock;
  ScriptedServer server(trickle);
  URLRequest request(server.url("/trickle"));
  request.setTimeoutInterval(30);
  request.setTimeLimit(50);
  Fixture f;
  f.start(request);
  // A byte every 20 s, never 30 s of silence.
  for (std::size_t sent = 1; sent <= 3; ++sent) {
    server.allowBodyBytes(1);
    ASSERT_TRUE(
        testsupport::runUntil([&] { return f.recorder->bytes == sent || f.recorder->done(); }));
    ASSERT_FALSE(f.recorder->error) << "failed " << (sent - 1) * 20 << " s in";
    if (sent < 3) clock->advanceSeconds(20);
  }
  clock->advanceSeconds(10);  // 50 s since the start
  ASSERT_TRUE(f.runToEnd());
  ASSERT_TRUE(f.recorder->error);
  EXPECT_EQ(f.recorder->error->code(), kURLErrorTimedOut);
  EXPECT_EQ(f.recorder->body, "abc");
  // Told apart from silence, which the idle limit's failure names.
  EXPECT_EQ(f.recorder->error->userInfo().at(kLocalizedFailureReasonKey).stringValue(),
            "the request took longer than 50.000000 seconds");
}

TEST(URLConnectionTest, AsksForAndDecodesGzipAndDeflate) {
  const std::string json = R"({"resultCode":1,"text":")" + std::string(4000, 'x') + "\"}";
  for (const char* coding : {"gzip", "deflate"}) {
    ScriptedServer server([&](const ScriptedRequest&) {
      // The body is sent coded with `coding` and must be delivered decoded, equal to `json`.
      auto reply = ScriptedReply::text(200, ScriptedReply::encoded(json, coding), "text/json");
      reply.headers.emplace_back("Content-Encoding", coding);
      return reply;
    });
    Fixture f;
    f.start(URLRequest(server.url("/answer")));
    ASSERT_TRUE(f.runToEnd()) << coding;
    EXPECT_EQ(f.recorder->events.back(), "finish") << coding;
    EXPECT_TRUE(f.recorder->body == json) << coding << ": " << f.recorder->body.size() << " bytes";
    // The announced length counts the coded bytes, not those delivered.
    EXPECT_EQ(f.recorder->response.expectedContentLength(), -1) << coding;
    auto asked = server.requests().at(0).header("Accept-Encoding");
    ASSERT_TRUE(asked);
    // The request itself must offer both codings in Accept-Encoding.
    EXPECT_NE(asked->find("gzip"), std::string::npos);
    EXPECT_NE(asked->find("deflate"), std::string::npos);
  }
}

TEST(URLConnectionTest, RefusedConnectionIsCannotConnect) {
  int port;
  {
    ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::text(200, ""); });
    // The server is destroyed at the end of the block, so nothing listens on `port` any more and
    // the connect is refused.
    port = server.port();
  }
  Fixture f;
  f.start(URLRequest("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_TRUE(f.runToEnd());
  ASSERT_TRUE(f.recorder->error);
  EXPECT_EQ(f.recorder->error->code(), kURLErrorCannotConnectToHost);
}

TEST(URLConnectionTest, NothingIsDeliveredAfterCancel) {
  ScriptedServer server([](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(200, "late");
    // Only /held replies wait for `releaseReplies`. The /other request below is answered at once.
    reply.gated = r.path() == "/held";
    return reply;
  });
  Fixture cancelled;
  cancelled.start(URLRequest(server.url("/held")));
  // Cancel only after the server has the request, then let the reply go and wait until it has been
  // written.
  ASSERT_TRUE(server.waitForRequests(1));
  cancelled.connection->cancel();
  server.releaseReplies();
  ASSERT_TRUE(server.waitForReplies(1));
  // A later transfer on the same run loop finishing shows the loop has run past anything the
  // cancelled one could have queued.
  Fixture later;
  later.start(URLRequest(server.url("/other")));
  ASSERT_TRUE(later.runToEnd());
  // The pending queue is drained before the check, so nothing the cancelled transfer queued is
  // still waiting.
  testsupport::runUntil([] { return RunLoop::main()->pendingCount() == 0; });
  EXPECT_TRUE(cancelled.recorder->events.empty());
}

TEST(URLConnectionTest, ATransferCountsInFlightUntilItsEndIsDeliveredOrItIsCancelled) {
  ScriptedServer server([](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(200, "late");
    reply.gated = r.path() == "/held";
    return reply;
  });
  const std::size_t before = URLConnection::transfersInFlight();
  // The platform's one count of work in flight counts transfers alike.
  const std::size_t workBefore = WorkInFlight::count();
  Fixture answered;
  answered.connection = URLConnection::make(URLRequest(server.url("/held")), answered.recorder);
  // Only `start` counts a transfer, and one `cancel` takes it off. A second `cancel` changes
  // nothing.
  EXPECT_EQ(URLConnection::transfersInFlight(), before) << "made, not started";
  answered.connection->start();
  EXPECT_EQ(URLConnection::transfersInFlight(), before + 1);
  EXPECT_EQ(WorkInFlight::count(), workBefore + 1);
  Fixture cancelled;
  cancelled.start(URLRequest(server.url("/held")));
  EXPECT_EQ(URLConnection::transfersInFlight(), before + 2);
  ASSERT_TRUE(server.waitForRequests(2));
  cancelled.connection->cancel();
  EXPECT_EQ(URLConnection::transfersInFlight(), before + 1);
  cancelled.connection->cancel();
  EXPECT_EQ(URLConnection::transfersInFlight(), before + 1) << "counted off once";
  server.releaseReplies();
  ASSERT_TRUE(server.waitForReplies(2));
  // A reply the server has written still counts until its end has been delivered through the loop
  // by `runToEnd`.
  EXPECT_EQ(URLConnection::transfersInFlight(), before + 1) << "answered, not yet delivered";
  EXPECT_EQ(WorkInFlight::count(), workBefore + 1) << "answered, not yet delivered";
  ASSERT_TRUE(answered.runToEnd());
  EXPECT_EQ(URLConnection::transfersInFlight(), before);
  EXPECT_EQ(WorkInFlight::count(), workBefore);

  Fixture refused;  // a failure ends it too
  int port;
  {
    ScriptedServer gone([](const ScriptedRequest&) { return ScriptedReply::text(200, ""); });
    port = gone.port();
  }
  // A refused connect, as in the test above, also takes the transfer off the count once its
  // failure is delivered.
  refused.start(URLRequest("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_TRUE(refused.runToEnd());
  EXPECT_EQ(URLConnection::transfersInFlight(), before);
}

TEST(URLConnectionTest, PausesWhileTheRunLoopIsBehindAndLosesNothing) {
  // 48 MiB; the first delivery blocks the run loop while the server keeps sending.
  const std::size_t total = 48u << 20;
  std::string body(total, 'z');
  ScriptedServer server([&](const ScriptedRequest&) {
    return ScriptedReply::text(200, body, "application/octet-stream");
  });
  Fixture f;
  bool blocked = false;
  std::size_t sentWhileBlocked = 0;
  f.recorder->onData = [&] {
    if (blocked) return;
    blocked = true;
    // The run loop is busy here: the server can only fill our bounded buffer and the sockets.
    server.waitForBodyBytes(32u << 20, 1.0);
    sentWhileBlocked = server.bodyBytesSent();
  };
  f.start(URLRequest(server.url("/big")));
  // 48 MiB through ThreadSanitizer on a busy machine can take a minute; a stuck transfer never
  // ends, so the long limit costs nothing when it works.
  ASSERT_TRUE(f.runToEnd(100));
  EXPECT_LT(sentWhileBlocked, 32u << 20);
  // Every byte still arrives once the loop runs again.
  EXPECT_EQ(f.recorder->bytes, total);
  EXPECT_EQ(f.recorder->events.back(), "finish");
}

TEST(URLConnectionTest, BytesThatArriveWhileTheRunLoopIsBusyComeInOneDelivery) {
  const std::string body(4000, 'q');
  ScriptedServer server([&](const ScriptedRequest&) {
    auto reply = ScriptedReply::text(200, body, "application/octet-stream");
    reply.behaviour = ScriptedReply::Behaviour::Paced;  // one byte per write
    return reply;
  });
  Fixture f;
  int deliveries = 0;
  f.recorder->onData = [&] {
    // Only the first delivery blocks; later ones just count.
    if (++deliveries > 1) return;
    // The run loop is busy here while the rest comes in, byte by byte, and the transfer ends:
    // until then two deliveries are queued behind this one only if the bytes joined one.
    auto loop = RunLoop::main();
    const std::size_t queuedBefore = loop->pendingCount();
    // The remaining 3999 bytes are released one per write while the loop is held here.
    server.allowBodyBytes(body.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The busy-wait ends when two more items are queued, one data delivery and the end, or after
    // 20 seconds.
    while (loop->pendingCount() < queuedBefore + 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  };
  // One byte is allowed before start, so that byte makes the first delivery.
  server.allowBodyBytes(1);
  f.start(URLRequest(server.url("/trickle")));
  ASSERT_TRUE(f.runToEnd());
  EXPECT_EQ(f.recorder->body, body);
  // Two deliveries in all means the 3999 bytes that came while the loop was busy were joined into
  // one.
  EXPECT_EQ(deliveries, 2);
  EXPECT_EQ(f.recorder->events.back(), "finish");
}

// A TCP port on loopback that nobody answers on: it only tells whether anything connected.
class SilentListener {
 public:
  SilentListener() {
    if (held_.port() == 0) ADD_FAILURE() << "cannot listen on loopback";
  }
  int port() const { return held_.port(); }
  // Whether a connection waits to be accepted (the kernel completes it without us).
  bool wasConnected() const {
    pollfd p{held_.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  testsupport::HeldPort held_{8};
};

TEST(URLConnectionTest, OnlyHttpAndHttpsAreFetchedAlsoAfterARedirect) {
  SilentListener listener;
  const std::string target = "127.0.0.1:" + std::to_string(listener.port());
  // The redirect target is a dict URL for the query "to=dict" and a gopher URL otherwise, both
  // aimed at the silent listener.
  ScriptedServer server([&](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(302, "moved");
    reply.headers.emplace_back("Location", r.query() == "to=dict" ? "dict://" + target + "/d:x"
                                                                  : "gopher://" + target + "/_x");
    return reply;
  });
  const std::string urls[] = {"gopher://" + target + "/_GET%20/%0D%0A", "dict://" + target + "/d:x",
                              server.url("/r?to=gopher"), server.url("/r?to=dict")};
  for (const auto& url : urls) {
    Fixture f;
    f.start(URLRequest(url));
    ASSERT_TRUE(f.runToEnd()) << url;
    ASSERT_TRUE(f.recorder->error) << url;
    EXPECT_EQ(f.recorder->error->code(), kURLErrorUnsupportedURL) << url;
    // The failure reason must name the allowed schemes.
    EXPECT_NE(f.recorder->error->userInfo()
                  .at(kLocalizedFailureReasonKey)
                  .stringValue()
                  .find("only http and https"),
              std::string::npos)
        << url;
    // Refusal happens before any connect, so the listener never sees one.
    EXPECT_FALSE(listener.wasConnected()) << url;
  }
  // Only the two redirecting requests reach the server; the direct gopher and dict URLs never
  // leave the client.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST(URLConnectionTest, ABodyLongerThanTheRequestsLimitFails) {
  // The default limit is 64 MiB.
  EXPECT_EQ(URLRequest().maximumBodyLength(), std::uint64_t{64} << 20);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t bodySize;
    const char* coding;  // the body is sent coded; the limit counts what is delivered
    bool fits;
  };
  // 1000 bytes fit a limit of 1000 and 1001 do not. 5 MiB fails a 1 MiB limit and passes with no
  // limit. A 4 MiB body sent gzip-coded fails a 64 KiB limit, because the decoded bytes are what
  // count.
  const Case cases[] = {
      {1000, 1000, nullptr, true},          {1000, 1001, nullptr, false},
      {1u << 20, 5u << 20, nullptr, false}, {std::nullopt, 5u << 20, nullptr, true},
      {64u << 10, 4u << 20, "gzip", false},
  };
  for (const auto& c : cases) {
    const std::string body(c.bodySize, 'q');
    ScriptedServer server([&](const ScriptedRequest&) {
      if (!c.coding) return ScriptedReply::text(200, body, "application/octet-stream");
      auto reply = ScriptedReply::text(200, ScriptedReply::encoded(body, c.coding));
      reply.headers.emplace_back("Content-Encoding", c.coding);
      return reply;
    });
    URLRequest request(server.url("/big"));
    request.setMaximumBodyLength(c.limit);
    Fixture f;
    f.start(request);
    ASSERT_TRUE(f.runToEnd(60)) << c.bodySize;
    if (c.fits) {
      EXPECT_EQ(f.recorder->events.back(), "finish") << c.bodySize;
      EXPECT_EQ(f.recorder->bytes, c.bodySize);
      continue;
    }
    ASSERT_TRUE(f.recorder->error) << c.bodySize;
    EXPECT_EQ(f.recorder->error->code(), kURLErrorDataLengthExceedsMaximum) << c.bodySize;
    // A failed transfer never delivers more than the limit.
    EXPECT_LE(f.recorder->bytes, *c.limit) << c.bodySize;
  }
}

// Answers every connection with the same bytes, whatever was asked, then closes it.
class RawAnswerServer {
 public:
  // `answer_` and `held_` are both set up before the thread starts, so `serve` sees them ready.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    if (held_.port() == 0) ADD_FAILURE() << "cannot listen on loopback";
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening descriptor makes the blocked `accept` fail, which ends `serve`.
  // Joining before the members are destroyed keeps `held_` alive while the thread still uses it.
  ~RawAnswerServer() {
    ::shutdown(held_.fd(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(held_.port()) + "/x"; }

 private:
  void serve() {
    for (int client; (client = ::accept(held_.fd(), nullptr, nullptr)) >= 0;) {
      std::string request;
      char buffer[4096];
      // Reads until the end of the head, or until the client closes or errors. Any request body is
      // left unread.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      for (std::size_t sent = 0; sent < answer_.size();) {
        // `MSG_NOSIGNAL` turns a write to a closed client into an error return instead of
        // `SIGPIPE`.
        auto wrote = ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
      }
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
  }

  std::string answer_;
  testsupport::HeldPort held_{8};
  std::thread thread_;
};

TEST(URLConnectionTest, AnAnswerTheTransferRefusesIsABadResponseWithItsReason) {
  // 300 lines of a little over 1000 bytes each, about 300 KB of head in all.
  std::string manyLines;
  for (int i = 0; i < 300; ++i)
    manyLines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const struct {
    const char* what;
    std::string answer;
  } cases[] = {
      {"a 300 KB head line", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(300 * 1000, 'a') +
                                 "\r\nContent-Length: 2\r\n\r\nok"},
      {"a 300 KB head of many lines",
       "HTTP/1.1 200 OK\r\n" + manyLines + "Content-Length: 2\r\n\r\nok"},
      {"a status line of another protocol version",
       "HTTP/1.7 200 OK\r\nContent-Length: 2\r\n\r\nok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawAnswerServer server(c.answer);
    Fixture f;
    f.start(URLRequest(server.url()));
    ASSERT_TRUE(f.runToEnd());
    ASSERT_TRUE(f.recorder->error);
    EXPECT_EQ(f.recorder->error->domain(), "NSURLErrorDomain");
    EXPECT_EQ(f.recorder->error->code(), kURLErrorBadServerResponse);
    auto reason = f.recorder->error->userInfo().find(kLocalizedFailureReasonKey);
    ASSERT_NE(reason, f.recorder->error->userInfo().end());
    EXPECT_FALSE(reason->second.stringValue().empty());
    // Each refusal reports `BadServerResponse` with a non-empty reason and the request's URL.
    EXPECT_EQ(f.recorder->error->userInfo().at(kURLErrorStringKey), Value(server.url()));
  }
  // A head within the limit is taken, however long.
  RawAnswerServer server("HTTP/1.1 200 OK\r\n" + manyLines.substr(0, 200 * 1000) +
                         "\r\nContent-Length: 2\r\n\r\nok");
  Fixture f;
  f.start(URLRequest(server.url()));
  ASSERT_TRUE(f.runToEnd());
  // The 200,000-byte prefix may end in the middle of a line. The added CRLF closes that line, and
  // the answer is taken whole.
  EXPECT_FALSE(f.recorder->error);
  EXPECT_EQ(f.recorder->body, "ok");
}

}  // namespace
}  // namespace platform
