/*
 * Drives HttpEngine and HttpOperation end to end against a ScriptedServer on the loopback address:
 * URL and header forming, request bodies, status handling, cancellation, merging of equal GETs,
 * the response cache and the freezing of operations to archives while the host is unreachable.
 * Most tests point an engine at the server's port with engineFor and attach an Outcome to record
 * which handler ran and on which thread. They then enqueue the operation and turn the main loop
 * with runUntil until the outcome arrives. Work finished on queue, cache or server threads posts
 * nothing to the main loop, so those waits use runUntilWatching instead. Every engine shares one
 * operation queue whose width follows a fake reachability source; tests that stop that queue
 * restore the WiFi width through ScopedQueueWidth.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "httpengine/HttpEngine.h"
#include "httpengine/HttpEngineAdditions.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/FakeReachabilitySource.h"
#include "platform/net/URLError.h"
#include "support/Files.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"
#include "support/TempHome.h"

using platform::Dictionary;
using platform::Error;
using platform::RunLoop;
using testsupport::runUntil;
using testsupport::runUntilWatching;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ScriptedServer;

namespace {

// What one operation reported, and whether every report came on the main thread.
struct Outcome {
  int completions = 0;
  int errors = 0;
  int notModified = 0;
  std::optional<Error> error;
  std::optional<std::string> body;
  // onMain starts true and is ANDed in each handler, so a single report off the main thread leaves
  // it false for good.
  bool onMain = true;
  // done() is true once any one of the three handlers has run. Tests that need exactly one outcome
  // check the counts themselves.
  bool done() const { return completions + errors + notModified > 0; }

  // The handlers capture this, so the Outcome must stay at a fixed address and outlive every
  // report. The tests keep it on the stack, or in a vector that is never resized, until they have
  // waited for done().
  void attach(const HttpOperation::Ptr& op) {
    op->addCompletionHandler(
        [this](const HttpOperation::Ptr& done) {
          ++completions;
          // The body is kept on success and on error alike, so a test can check that a failed
          // answer still carries the server's text.
          body = done->responseString();
          onMain = onMain && RunLoop::isMainThread();
        },
        [this](const HttpOperation::Ptr& failed, const Error& e) {
          ++errors;
          error = e;
          body = failed->responseString();
          onMain = onMain && RunLoop::isMainThread();
        });
    op->onNotModified([this] { ++notModified; });
  }
};

// The engine is named by the loopback address and given the server's port, so paths resolve to the
// scripted server.
std::shared_ptr<HttpEngine> engineFor(const ScriptedServer& server) {
  auto engine = HttpEngine::create("127.0.0.1");
  engine->setPortNumber(server.port());
  return engine;
}

// The engine starts its reachability watcher on a background queue, which tells the main loop
// nothing.
bool watcherStarted(const platform::FakeReachabilitySource& fake) {
  // Waits for exactly one watcher. Tests call this before changing the fake's flags so that the
  // engine's watcher exists to see the change.
  return runUntilWatching([&] { return fake.watcherCount() == 1; });
}

ScriptedReply echo(const ScriptedRequest& r) {
  // The reply is the method, the target (path plus query) and the request body, joined by spaces,
  // so a test can read back exactly what was sent.
  return ScriptedReply::text(200, r.method + " " + r.target + " " + r.body);
}

// Answers `body` to everything, holding the answers to `heldPath` until the test releases them.
ScriptedServer::Handler answerHoldingAt(std::string heldPath, std::string body) {
  // Captures by value because the server calls the handler on its own thread after this function
  // has returned. The comparison uses r.path(), which drops the query, so a held path matches
  // whatever its parameters.
  return [heldPath, body](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(200, body);
    reply.gated = r.path() == heldPath;
    return reply;
  };
}

TEST(HttpEngineTest, UrlForming) {
  struct Case {
    std::string host;
    int port;
    std::optional<std::string> apiPath;
    std::string path;
    bool ssl;
    std::string url;
  };
  // Port 0 adds no port and the ssl flag picks https. A path of "/" gives the bare host while an
  // empty path gives "/". A missing leading slash is added, apiPath goes between host and path,
  // and a host name that carries a path segment is kept as written.
  const Case cases[] = {
      {"h", 0, std::nullopt, "/", false, "http://h"},
      {"h", 0, std::nullopt, "", false, "http://h/"},
      {"h", 0, std::nullopt, "/a/b", false, "http://h/a/b"},
      {"h", 0, std::nullopt, "a", false, "http://h/a"},
      {"h", 8080, std::nullopt, "a", false, "http://h:8080/a"},
      {"h", 0, "v1", "a", true, "https://h/v1/a"},
      {"h/api", 0, std::nullopt, "getRetrainAreas.html", false,
       "http://h/api/getRetrainAreas.html"},
  };
  for (const auto& c : cases) {
    auto engine = HttpEngine::create(c.host);
    engine->setPortNumber(c.port);
    engine->setApiPath(c.apiPath);
    auto op = engine->operationWithPath(c.path, std::nullopt, "GET", c.ssl);
    ASSERT_TRUE(op) << c.url;
    EXPECT_EQ(op->url(), c.url);
  }
  auto hostless = HttpEngine::create();
  // Without a host, a relative path cannot form a URL, so no operation is made. A full URL string
  // still works.
  EXPECT_EQ(hostless->operationWithPath("a"), nullptr);
  EXPECT_TRUE(hostless->operationWithURLString("http://h/x"));
  // Null is reported and ignored, never fatal.
  hostless->enqueueOperation(nullptr);
}

TEST(HttpEngineTest, DefaultUserAgentAndCallersOwnWins) {
  auto& bundle = platform::Bundle::main();
  auto plain = HttpEngine::create("h");
  auto op = plain->operationWithPath("x");
  // With no headers given, the User-Agent is the main bundle's name and version joined by "/".
  EXPECT_EQ(op->readonlyRequest().valueForHTTPHeaderField("User-Agent"),
            bundle.name() + "/" + bundle.version());
  // Headers given to the engine are added to every operation it makes, and they replace the
  // default User-Agent.
  auto custom = HttpEngine::create("h", HeaderDictionary{{"User-Agent", "Mine/1"}, {"X-Key", "k"}});
  op = custom->operationWithPath("x");
  EXPECT_EQ(op->readonlyRequest().valueForHTTPHeaderField("User-Agent"), "Mine/1");
  EXPECT_EQ(op->readonlyRequest().valueForHTTPHeaderField("X-Key"), "k");
  // An operation the caller builds itself does not get the engine's headers.
  EXPECT_FALSE(
      HttpOperation::make("http://h/x")->readonlyRequest().valueForHTTPHeaderField("X-Key"));
}

TEST(HttpEngineTest, GetWithParametersAndJsonOffTheMainThread) {
  ScriptedServer server([](const ScriptedRequest& r) {
    return ScriptedReply::text(200, R"({"userId":5,"q":")" + r.query() + "\"}", "application/json");
  });
  auto engine = engineFor(server);
  // On a GET the parameters become the query string, so the server sees target
  // "/getRetrainCourseDatas.html?userId=5".
  auto op = engine->operationWithPath("getRetrainCourseDatas.html", Dictionary{{"userId", 5}});
  Outcome outcome;
  outcome.attach(op);
  std::optional<nlohmann::json> decoded;
  bool decodedOnMain = false;
  // A second completion handler beside the one Outcome added; both run for the one answer.
  op->addCompletionHandler(
      [&](const HttpOperation::Ptr& done) {
        done->responseJSONWithCompletionHandler([&](const std::optional<nlohmann::json>& j) {
          decoded = j;
          decodedOnMain = RunLoop::isMainThread();
        });
      },
      nullptr);
  engine->enqueueOperation(op);
  // Waits on the decoded value, not on the Outcome, because the JSON reaches its handler only
  // after the completion handler has asked for it.
  ASSERT_TRUE(runUntil([&] { return decoded.has_value(); }));
  EXPECT_EQ(server.requests().at(0).target, "/getRetrainCourseDatas.html?userId=5");
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_TRUE(outcome.onMain);
  EXPECT_TRUE(decodedOnMain);
  EXPECT_EQ((*decoded)["userId"], 5);
  EXPECT_EQ(op->HTTPStatusCode(), 200);
}

TEST(HttpEngineTest, PostWithAndWithoutFormBody) {
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  // Expected form body "n=5&name=a%20b%26c": the keys come out sorted ("n" before "name"), the
  // space is encoded as %20 and the "&" inside the value as %26.
  auto withBody = engine->operationWithPath("getRetrainUserId.html",
                                            Dictionary{{"name", "a b&c"}, {"n", 5}}, "POST");
  // A POST with no parameters sends an empty body with Content-Length 0 and no Content-Type.
  auto empty = engine->operationWithPath("saveRetrainServiceFeedback.html", std::nullopt, "POST");
  Outcome a, b;
  a.attach(withBody);
  b.attach(empty);
  engine->enqueueOperation(withBody);
  engine->enqueueOperation(empty);
  ASSERT_TRUE(runUntil([&] { return a.done() && b.done(); }));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The two operations run at the same time, so the server may see them in either order; each is
  // recognised by its path.
  for (const auto& r : requests) {
    if (r.path() == "/getRetrainUserId.html") {
      EXPECT_EQ(r.body, "n=5&name=a%20b%26c");
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("Content-Length"), "0");
      EXPECT_FALSE(r.header("Content-Type"));
    }
    EXPECT_TRUE(r.header("User-Agent"));
    EXPECT_TRUE(r.header("Accept-Language"));
  }
}

TEST(HttpEngineTest, WidthFollowsReachabilityCountedByTheServer) {
  platform::ScopedFakeReachability fake(platform::kReachabilityFlagsReachable);
  // Every reply is held, so requests pile up in flight and the server's count shows how many the
  // queue lets run at once.
  ScriptedServer server([](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(200, r.target);
    reply.gated = true;
    return reply;
  });
  auto engine = engineFor(server);
  auto queue = HttpEngine::sharedOperationQueue();
  ASSERT_TRUE(watcherStarted(*fake));

  // The vector gets its final size before any attach, so the Outcome addresses captured by the
  // handlers never move.
  auto runBatch = [&](int count, const std::string& tag) {
    std::vector<Outcome> outcomes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto op = engine->operationWithPath(tag + std::to_string(i));
      outcomes[static_cast<std::size_t>(i)].attach(op);
      engine->enqueueOperation(op);
    }
    return outcomes;
  };
  auto allDone = [](const std::vector<Outcome>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.done(); });
  };

  auto wifi = runBatch(10, "wifi");
  // Ten operations on a queue six wide: six reach the server, and all ten stay queued while the
  // rest wait their turn.
  ASSERT_TRUE(runUntilWatching([&] { return server.inFlight() == 6; }));
  EXPECT_TRUE(runUntil([&] { return queue->operationCount() == 10; }));
  EXPECT_EQ(server.inFlight(), 6u);
  server.releaseReplies();
  ASSERT_TRUE(runUntil([&] { return allDone(wifi); }));
  EXPECT_EQ(server.maxInFlight(), 6u);

  fake->setFlags(platform::kReachabilityFlagsReachable | platform::kReachabilityFlagsIsWWAN);
  ASSERT_TRUE(runUntil([&] { return queue->maxConcurrentOperationCount() == 2; }));
  // A fresh server for the mobile batch means its in-flight and peak counts start at zero rather
  // than at the 6 seen above.
  ScriptedServer mobileServer([](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(200, r.target);
    reply.gated = true;
    return reply;
  });
  // Only operations made after this call go to the new port, which is why the mobile batch is
  // built afterwards.
  engine->setPortNumber(mobileServer.port());
  auto mobile = runBatch(5, "mobile");
  ASSERT_TRUE(runUntilWatching([&] { return mobileServer.inFlight() == 2; }));
  EXPECT_TRUE(runUntil([&] { return queue->operationCount() == 5; }));
  EXPECT_EQ(mobileServer.inFlight(), 2u);
  mobileServer.releaseReplies();
  ASSERT_TRUE(runUntil([&] { return allDone(mobile); }));
  EXPECT_EQ(mobileServer.maxInFlight(), 2u);

  // Losing the network leaves the width alone; WiFi again widens to six.
  std::vector<NetworkStatus> statuses;
  engine->setReachabilityChangedHandler([&](NetworkStatus s) { statuses.push_back(s); });
  // With no network, the handler hears NotReachable but the width stays at the 2 set for mobile.
  // Flags that are reachable again without WWAN restore 6.
  fake->setFlags(0);
  ASSERT_TRUE(runUntil([&] { return statuses.size() == 1; }));
  EXPECT_EQ(queue->maxConcurrentOperationCount(), 2);
  fake->setFlags(platform::kReachabilityFlagsReachable);
  ASSERT_TRUE(runUntil([&] { return statuses.size() == 2; }));
  EXPECT_EQ(queue->maxConcurrentOperationCount(), 6);
  EXPECT_EQ(statuses, (std::vector<NetworkStatus>{NotReachable, ReachableViaWiFi}));
}

TEST(HttpEngineTest, WifiOnlyModeStopsStartingOnMobile) {
  platform::ScopedFakeReachability fake(platform::kReachabilityFlagsReachable);
  auto engine = HttpEngine::create("api.example.test");
  // In WiFi-only mode a mobile network stops the queue at width 0, so nothing new starts until
  // WiFi is back.
  engine->setWifiOnlyMode(true);
  ASSERT_TRUE(watcherStarted(*fake));
  fake->setFlags(platform::kReachabilityFlagsReachable | platform::kReachabilityFlagsIsWWAN);
  auto queue = HttpEngine::sharedOperationQueue();
  ASSERT_TRUE(runUntil([&] { return queue->maxConcurrentOperationCount() == 0; }));
  fake->setFlags(platform::kReachabilityFlagsReachable);
  ASSERT_TRUE(runUntil([&] { return queue->maxConcurrentOperationCount() == 6; }));
}

TEST(HttpEngineTest, RangeProgressCountsFromTheStartPosition) {
  const std::string file(1500, 'r');
  bool honourRange = true;
  ScriptedServer server([&](const ScriptedRequest& r) {
    // With honourRange set, the scripted server answers the request's Range header itself;
    // otherwise it sends all 1500 bytes with a plain 200.
    if (honourRange) return ScriptedReply::ranged(r, file);
    return ScriptedReply::text(200, file, "application/octet-stream");
  });
  auto engine = engineFor(server);
  for (bool honour : {true, false}) {
    honourRange = honour;
    auto op = engine->operationWithPath("lecture.ts");
    // The Range header sets the operation's start position to 1000.
    op->addHeaders({{"Range", "bytes=1000-"}});
    std::vector<double> progress;
    op->onDownloadProgressChanged([&](double p) { progress.push_back(p); });
    Outcome outcome;
    outcome.attach(op);
    engine->enqueueOperation(op);
    ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
    ASSERT_EQ(outcome.completions, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Downloaded size counts from the start position. With Range honoured, 1000 + 500 = 1500; with
    // the full file sent, 1000 + 1500 = 2500.
    EXPECT_EQ(op->startPosition(), 1000);
    // A server that ignores Range sends everything; no check is made on the status.
    EXPECT_EQ(op->downloadedDataSize(), honour ? 1500u : 2500u);
  }
}

TEST(HttpEngineTest, DownloadStreamTakesTheBodyInsteadOfMemory) {
  testsupport::TempHome home;
  ScriptedServer server([](const ScriptedRequest&) {
    return ScriptedReply::text(200, std::string(100000, 'd'), "video/mp2t");
  });
  auto engine = engineFor(server);
  auto op = engine->operationWithPath("seg.ts");
  std::string path = home.path() + "/seg.ts";
  // The body goes to the stream, so after completion there is no response data in memory and the
  // file holds all 100000 bytes.
  op->addDownloadStream(platform::OutputStream::toFile(path, false));
  Outcome outcome;
  outcome.attach(op);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_FALSE(op->responseData());
  EXPECT_EQ(std::filesystem::file_size(path), 100000u);
}

TEST(HttpEngineTest, ClientErrorsCarryTheStatusAndKeepTheBody) {
  ScriptedServer server([](const ScriptedRequest&) {
    auto reply = ScriptedReply::text(404, "no such page");
    // An extra header on the error reply, which must show up in the error's userInfo.
    reply.headers.emplace_back("X-Reason", "gone");
    return reply;
  });
  auto engine = engineFor(server);
  auto op = engine->operationWithPath("missing.html");
  Outcome outcome;
  outcome.attach(op);
  std::optional<Error> plainError;
  // The second handler style, whose error handler takes only the error; both styles must hear the
  // same 404.
  op->onCompletion([](const HttpOperation::Ptr&) {}, [&](const Error& e) { plainError = e; });
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return outcome.done() && plainError; }));
  EXPECT_EQ(outcome.errors, 1);
  EXPECT_EQ(outcome.error->domain(), "NSURLErrorDomain");
  EXPECT_EQ(outcome.error->code(), 404);
  EXPECT_EQ(outcome.error->userInfo().at("X-Reason"), platform::Value("gone"));
  EXPECT_EQ(outcome.body, "no such page");
  EXPECT_EQ(plainError->code(), 404);
}

// Statuses that used to finish without any handler now reach the error handlers.
TEST(HttpEngineTest, UnfollowedRedirectsAndOddStatusesAreErrors) {
  // The handler reads status by reference, so each request gets whatever status the loop has set.
  // The operations run one after another, so no two see a change mid-way.
  int status = 0;
  // A 304 has no body: one sent anyway would be read as the start of the next answer on the
  // connection.
  ScriptedServer server([&](const ScriptedRequest&) {
    return ScriptedReply::text(status, status == 304 ? "" : "x");
  });
  auto engine = engineFor(server);
  // Redirects are not followed, and 600 and 799 fall outside the usual classes. Each must reach
  // the error handler with the status as its code.
  for (int s : {301, 302, 307, 600, 799}) {
    status = s;
    auto op = engine->operationWithPath("odd");
    Outcome outcome;
    outcome.attach(op);
    engine->enqueueOperation(op);
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << s;
    EXPECT_EQ(outcome.errors, 1) << s;
    EXPECT_EQ(outcome.error->code(), s);
  }
  // Outcome always attaches a not-modified handler, so this 304 counts there and in neither of the
  // other two handlers.
  status = 304;
  auto op = engine->operationWithPath("same");
  Outcome notModified;
  notModified.attach(op);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return notModified.done(); }));
  EXPECT_EQ(notModified.notModified, 1);
  EXPECT_EQ(notModified.errors + notModified.completions, 0);

  // A 304 nobody asked for (no not-modified handler, no validators sent: a broken proxy) is a
  // failure with its status; before, the operation ended with no outcome at all.
  auto unasked = engine->operationWithPath("unasked");
  std::optional<Error> failure;
  int completions = 0;
  unasked->addCompletionHandler([&](const HttpOperation::Ptr&) { ++completions; },
                                [&](const HttpOperation::Ptr&, const Error& e) { failure = e; });
  engine->enqueueOperation(unasked);
  ASSERT_TRUE(runUntil([&] { return failure || completions; }));
  EXPECT_EQ(completions, 0);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->domain(), "NSURLErrorDomain");
  EXPECT_EQ(failure->code(), 304);

  // Validators sent: the caller's copy is current, which is no failure.
  auto conditional = engine->operationWithPath("conditional");
  conditional->addHeaders({{"If-None-Match", "\"v1\""}});
  failure.reset();
  conditional->addCompletionHandler(
      [&](const HttpOperation::Ptr&) { ++completions; },
      [&](const HttpOperation::Ptr&, const Error& e) { failure = e; });
  engine->enqueueOperation(conditional);
  ASSERT_TRUE(runUntil([&] { return conditional->isFinished(); }));
  // Drains the main loop before the checks, so a late error or completion would already have
  // arrived.
  runUntil([] { return RunLoop::main()->pendingCount() == 0; });
  EXPECT_FALSE(failure);
  EXPECT_EQ(completions, 0);
}

TEST(HttpEngineTest, StalledServerFailsWithTheIdleTimeout) {
  ScriptedServer server([](const ScriptedRequest&) {
    auto reply = ScriptedReply::text(200, "never");
    reply.behaviour = ScriptedReply::Behaviour::StallAfterHead;
    return reply;
  });
  auto engine = engineFor(server);
  auto op = engine->operationWithPath("stall");
  // With the head sent and the body stalled, only this idle limit can end the operation.
  op->setTimeoutInterval(1);  // the connection's idle limit, on the system clock
  Outcome outcome;
  outcome.attach(op);
  engine->enqueueOperation(op);
  // The bound of 20 given to runUntil leaves room for the one-second idle limit to pass.
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }, 20));
  EXPECT_EQ(outcome.error->domain(), "NSURLErrorDomain");
  EXPECT_EQ(outcome.error->code(), platform::kURLErrorTimedOut);
}

TEST(HttpEngineTest, CancelledOperationCallsNoHandler) {
  ScriptedServer server(answerHoldingAt("/held", "late"));
  auto engine = engineFor(server);
  auto held = engine->operationWithPath("held");
  Outcome cancelled;
  cancelled.attach(held);
  std::vector<int> states;
  held->setOperationStateChangedHandler([&](int s) { states.push_back(s); });
  engine->enqueueOperation(held);
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  // Cancelling marks the operation finished at once, while the server still holds the request.
  held->cancel();
  EXPECT_TRUE(held->isFinished());
  server.releaseReplies();
  // Waiting until the held reply has actually gone out means the cancelled operation had its
  // chance to report before the check.
  ASSERT_TRUE(server.waitForReplies(1));
  // A later operation that completes proves the main loop has turned since the late reply; the
  // queue then holds nothing.
  auto later = engine->operationWithPath("later");
  Outcome other;
  other.attach(later);
  engine->enqueueOperation(later);
  ASSERT_TRUE(runUntil([&] { return other.done(); }));
  runUntil([] { return RunLoop::main()->pendingCount() == 0; });
  EXPECT_FALSE(cancelled.done());
  EXPECT_EQ(HttpEngine::sharedOperationQueue()->operationCount(), 0u);

  // Cancelled before it starts: finished by the queue, still silent.
  auto early = engine->operationWithPath("early");
  Outcome silent;
  silent.attach(early);
  // Cancelled before it is queued, so the queue finishes it without sending and no handler runs.
  early->cancel();
  engine->enqueueOperation(early);
  // Finished on one of the queue's own threads, which tell the main loop nothing.
  ASSERT_TRUE(runUntilWatching([&] { return early->isFinished(); }));
  EXPECT_FALSE(silent.done());
}

TEST(HttpEngineTest, EqualGetsMakeOneRequestAndEachHandlerRunsOnce) {
  ScriptedServer server(answerHoldingAt("/same", "shared"));
  auto engine = engineFor(server);
  auto first = engine->operationWithPath("same");
  auto second = engine->operationWithPath("same");
  Outcome a, b;
  a.attach(first);
  b.attach(second);
  engine->enqueueOperation(first);
  // The first must be at the server before the second is queued, so the second meets an equal GET
  // in flight and is merged into it.
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  engine->enqueueOperation(second);
  // The merge happens on the main thread; let it happen before the reply comes.
  ASSERT_TRUE(runUntil([&] { return first->completionHandlerCount() == 2; }));
  // After the merge the first carries both operations' handlers and only it stays queued, so the
  // reply comes once and each Outcome sees one completion.
  EXPECT_EQ(HttpEngine::sharedOperationQueue()->operationCount(), 1u);
  server.releaseReplies();
  ASSERT_TRUE(runUntil([&] { return a.done() && b.done(); }));
  runUntil([] { return HttpEngine::sharedOperationQueue()->operationCount() == 0; });
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(b.completions, 1);
  EXPECT_EQ(b.body, "shared");
  EXPECT_EQ(server.requestCount(), 1u);

  // POSTs are never merged.
  auto postA = engine->operationWithPath("p", Dictionary{{"a", 1}}, "POST");
  auto postB = engine->operationWithPath("p", Dictionary{{"a", 1}}, "POST");
  Outcome pa, pb;
  pa.attach(postA);
  pb.attach(postB);
  engine->enqueueOperation(postA);
  engine->enqueueOperation(postB);
  ASSERT_TRUE(runUntil([&] { return pa.done() && pb.done(); }));
  EXPECT_EQ(pa.completions + pb.completions, 2);
  EXPECT_EQ(server.requestCount(), 3u);
}

// An operation that is never cached is started inside the call that queues it; one that the
// cache could serve or merge still goes the usual way, where an equal GET in flight takes it in.
// Queues an operation that is never cached and checks that it started inside the call and
// brought `body` back on the main thread.
void expectStartedInsideTheCall(HttpEngine& engine, const std::string& body) {
  // The operation is marked never to be cached, which is what lets enqueueUncachedOperation start
  // it at once.
  auto uncached = engine.operationWithPath("plain");
  uncached->setShouldNotCacheResponse(true);
  Outcome a;
  a.attach(uncached);
  engine.enqueueUncachedOperation(uncached);
  // Checked straight after the call, before any loop turn, so the operation must already be
  // running.
  EXPECT_TRUE(uncached->isExecuting());
  ASSERT_TRUE(runUntil([&] { return a.done(); }));
  EXPECT_EQ(a.completions, 1);
  EXPECT_EQ(a.body, body);
  EXPECT_TRUE(a.onMain);
}

TEST(HttpEngineTest, AnUncachedOperationStartsInsideTheCallThatQueuesIt) {
  ScriptedServer server(answerHoldingAt("/same", "shared"));
  auto engine = engineFor(server);
  expectStartedInsideTheCall(*engine, "shared");

  auto first = engine->operationWithPath("same");
  auto second = engine->operationWithPath("same");
  Outcome b, c;
  b.attach(first);
  c.attach(second);
  engine->enqueueOperation(first);
  // "plain" was request 1; waiting for 2 means the held "same" request is in flight before the
  // uncached one is queued.
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 2; }));
  engine->enqueueUncachedOperation(second);
  // Though queued as uncached, the equal GET in flight takes it in, so the server count stays at
  // 2.
  ASSERT_TRUE(runUntil([&] { return first->completionHandlerCount() == 2; }));
  server.releaseReplies();
  ASSERT_TRUE(runUntil([&] { return b.done() && c.done(); }));
  EXPECT_EQ(c.completions, 1);
  EXPECT_EQ(server.requestCount(), 2u);
  ASSERT_TRUE(runUntil([] { return HttpEngine::sharedOperationQueue()->operationCount() == 0; }));
}

TEST(HttpEngineTest, TheCacheInUseDoesNotHoldBackAnOperationItCannotServe) {
  testsupport::TempHome home;
  ScriptedServer server(answerHoldingAt("/held", "unused"));
  auto engine = engineFor(server);
  // Turning on the cache must not keep an operation that is never cached from starting inside the
  // call.
  engine->useCache();
  ASSERT_TRUE(engine->isCacheEnabled());
  expectStartedInsideTheCall(*engine, "unused");
  ASSERT_TRUE(runUntil([] { return HttpEngine::sharedOperationQueue()->operationCount() == 0; }));
}

TEST(HttpEngineTest, AGetEqualToOneThatIsOverIsSentAgain) {
  ScriptedServer server(answerHoldingAt("/held", "again"));
  auto engine = engineFor(server);
  struct Case {
    const char* path;
    bool cancelFirst;
  };
  // "done" lets the first finish normally. "held" cancels it while the server holds its reply, and
  // the second then waits on the same held path.
  for (const Case& c : {Case{"done", false}, Case{"held", true}}) {
    SCOPED_TRACE(c.path);
    std::size_t before = server.requestCount();
    auto first = engine->operationWithPath(c.path);
    Outcome a;
    a.attach(first);
    engine->enqueueOperation(first);
    if (c.cancelFirst) {
      ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == before + 1; }));
      first->cancel();
    } else {
      ASSERT_TRUE(runUntil([&] { return a.done(); }));
    }
    // An empty queue shows the first is over, finished or cancelled, before the equal GET is
    // queued.
    ASSERT_TRUE(runUntil([] { return HttpEngine::sharedOperationQueue()->operationCount() == 0; }));
    // The first is over: the newcomer is neither merged into it nor dropped.
    auto second = engine->operationWithPath(c.path);
    Outcome b;
    b.attach(second);
    engine->enqueueOperation(second);
    if (c.cancelFirst) {
      // The second also goes to /held and is held in turn. Releasing frees both replies, but the
      // cancelled first reports nothing, so a stays at 0.
      ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == before + 2; }));
      server.releaseReplies();
    }
    ASSERT_TRUE(runUntil([&] { return b.done(); }));
    EXPECT_EQ(b.completions, 1);
    EXPECT_EQ(b.body, "again");
    EXPECT_EQ(a.completions, c.cancelFirst ? 0 : 1);
    EXPECT_EQ(server.requestCount(), before + 2);
  }
}

TEST(HttpEngineTest, OperationCountIsPosted) {
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  std::mutex mutex;
  std::vector<std::int64_t> counts;
  // The notice may be posted from a queue thread, so the observer and the waits share the mutex.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kHttpEngineOperationCountChanged, [&](const platform::Notification& n) {
        std::lock_guard lock(mutex);
        counts.push_back(n.object.integerValue());
      });
  auto op = engine->operationWithPath("count");
  Outcome outcome;
  outcome.attach(op);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return outcome.done() && !counts.empty() && counts.back() == 0;
  }));
  std::lock_guard lock(mutex);
  // One operation gives exactly two notices: 1 when it is queued and 0 when it leaves.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 0}));
  EXPECT_FALSE(HttpEngine::networkActivityIndicatorVisible());
}

TEST(HttpEngineTest, ReachableFollowsTheHostsWatcher) {
  platform::ScopedFakeReachability fake(0);
  // The host carries a path, yet reachability is watched for "api.example.test" alone. Setting
  // flags for that name is what makes the engine reachable.
  auto engine = HttpEngine::create("api.example.test/api");
  EXPECT_EQ(engine->readonlyHostName(), "api.example.test/api");
  EXPECT_FALSE(engine->isReachable());
  fake->setFlags("api.example.test", platform::kReachabilityFlagsReachable);
  EXPECT_TRUE(engine->isReachable());
  // An engine without host has no watcher and never counts as reachable.
  auto hostless = HttpEngine::create();
  EXPECT_EQ(hostless->readonlyHostName(), "");
  EXPECT_FALSE(hostless->isReachable());
}

TEST(HttpEngineTest, StreamedBodyReportsUploadProgress) {
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  auto op = engine->operationWithPath("upload.html", std::nullopt, "PUT");
  // A stream of unknown length; the server must still receive all 100000 bytes.
  op->setUploadStream(std::make_shared<std::istringstream>(std::string(100000, 'u')));
  std::vector<double> progress;
  op->onUploadProgressChanged([&](double p) { progress.push_back(p); });
  Outcome outcome;
  outcome.attach(op);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(server.requests().at(0).body, std::string(100000, 'u'));
  // A stream's length is unknown up front: no fraction can be given.
  EXPECT_TRUE(progress.empty());

  // A 70000-byte form value gives a body of known length, so progress fractions run up to 1.0 in
  // order.
  auto sized =
      engine->operationWithPath("upload.html", Dictionary{{"a", std::string(70000, 'x')}}, "POST");
  progress.clear();
  sized->onUploadProgressChanged([&](double p) { progress.push_back(p); });
  Outcome posted;
  posted.attach(sized);
  engine->enqueueOperation(sized);
  ASSERT_TRUE(runUntil([&] { return posted.done(); }));
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(HttpEngineTest, EngineGoingAwayStopsItsWatcher) {
  platform::ScopedFakeReachability fake(platform::kReachabilityFlagsReachable);
  std::weak_ptr<Reachability> watcher;
  {
    auto engine = HttpEngine::create("api.example.test");
    watcher = engine->reachability();
    ASSERT_TRUE(watcherStarted(*fake));
  }
  EXPECT_EQ(fake->watcherCount(), 0u);
  EXPECT_TRUE(watcher.expired());
  // A change after the engine is gone reaches nobody and breaks nothing.
  fake->setFlags(0);
  // Lets any change already posted run; there is nothing left for it to reach.
  runUntil([] { return RunLoop::main()->pendingCount() == 0; });
}

TEST(HttpEngineTest, CacheServesRepeatedGetsAndAsksAgainConditionally) {
  testsupport::TempHome home;
  // Answers 304 to a request carrying the ETag it gave out. Otherwise it answers 200 with that
  // ETag, and "/fresh" stays fresh for 300 seconds while any other path is stale at once.
  ScriptedServer server([](const ScriptedRequest& r) {
    if (r.header("IF-NONE-MATCH") == "\"v1\"") return ScriptedReply::text(304, "");
    auto reply = ScriptedReply::text(200, "body of " + r.path(), "text/html");
    reply.headers.emplace_back("Cache-Control", r.path() == "/fresh" ? "max-age=300" : "max-age=0");
    reply.headers.emplace_back("ETag", "\"v1\"");
    return reply;
  });
  auto engine = engineFor(server);
  engine->useCache();
  ASSERT_TRUE(engine->isCacheEnabled());
  auto fetch = [&](const std::string& path, bool force, Outcome& outcome) {
    auto op = engine->operationWithPath(path);
    outcome.attach(op);
    // The second argument forces a reload past a fresh cached copy.
    engine->enqueueOperation(op, force);
    return op;
  };
  // The memory cache is filled on the engine's background cache queue.
  auto cachedUnder = [&](const std::string& key) {
    return runUntilWatching([&] {
      auto keys = engine->memoryCacheKeys();
      return std::find(keys.begin(), keys.end(), key) != keys.end();
    });
  };

  Outcome first;
  auto op = fetch("fresh", false, first);
  ASSERT_TRUE(runUntil([&] { return first.done(); }));
  ASSERT_TRUE(cachedUnder(op->uniqueIdentifier()));
  Outcome again;
  auto repeat = fetch("fresh", false, again);
  ASSERT_TRUE(runUntil([&] { return again.done(); }));
  EXPECT_EQ(again.body, "body of /fresh");
  EXPECT_TRUE(repeat->isCachedResponse());
  EXPECT_EQ(server.requestCount(), 1u);  // still fresh: not asked again

  Outcome staleFirst;
  op = fetch("stale", false, staleFirst);
  ASSERT_TRUE(runUntil([&] { return staleFirst.done(); }));
  ASSERT_TRUE(cachedUnder(op->uniqueIdentifier()));
  Outcome stale;
  fetch("stale", false, stale);
  // The cached copy is handed over at once, then the server is asked whether it changed.
  ASSERT_TRUE(runUntil([&] { return stale.completions == 1 && stale.notModified == 1; }));
  EXPECT_EQ(server.requests().back().header("IF-NONE-MATCH"), "\"v1\"");

  Outcome forced;
  fetch("fresh", true, forced);
  ASSERT_TRUE(runUntil([&] { return forced.completions == 2; }));
  EXPECT_FALSE(server.requests().back().header("IF-NONE-MATCH"));
  // Requests: 1 for fresh, 2 for stale, 3 for the conditional re-check of stale, 4 for the forced
  // fresh. The forced fetch sends no validator.
  EXPECT_EQ(server.requestCount(), 4u);
  engine->emptyCache();
  // Emptying the cache also removes the header store beside the cache directory.
  EXPECT_FALSE(std::filesystem::exists(engine->cacheDirectoryName() + ".plist"));
}

TEST(HttpEngineTest, MemoryCacheKeepsAtMostNineEntries) {
  testsupport::TempHome home;
  auto engine = HttpEngine::create();
  engine->useCache();
  // Key ki holds the single byte i, so the evicted k0 is a file holding one zero byte.
  for (int i = 0; i < 10; ++i)
    engine->saveCacheData({static_cast<std::uint8_t>(i)}, "k" + std::to_string(i));
  std::string evicted = platform::Paths::join(engine->cacheDirectoryName(), "k0");
  // Ten entries against nine places: the oldest, k0, is written to disk on the cache queue, and
  // the newest, k9, comes first in memory.
  ASSERT_TRUE(runUntilWatching([&] { return std::filesystem::exists(evicted); }));
  auto keys = engine->memoryCacheKeys();
  EXPECT_EQ(keys.size(), 9u);
  EXPECT_EQ(keys.front(), "k9");
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "k0"), keys.end());
  EXPECT_EQ(testsupport::readFile(evicted), std::string(1, '\0'));

  // Data on disk is still found, and comes back into memory.
  auto op = HttpOperation::make("http://h/x");
  // A file put straight into the cache directory under the operation's identifier is found on
  // lookup, though it was never in memory.
  testsupport::writeFile(
      platform::Paths::join(engine->cacheDirectoryName(), op->uniqueIdentifier()), "kept");
  EXPECT_EQ(engine->cachedDataForOperation(*op), (platform::Bytes{'k', 'e', 'p', 't'}));
  // Brought back into memory on the engine's background cache queue.
  ASSERT_TRUE(runUntilWatching(
      [&] { return engine->memoryCacheKeys().front() == op->uniqueIdentifier(); }));
  // Saving writes memory out, leaves memory empty and writes the header store.
  engine->saveCache();
  EXPECT_TRUE(engine->memoryCacheKeys().empty());
  EXPECT_TRUE(std::filesystem::exists(engine->cacheDirectoryName() + ".plist"));
}

// A server may send header bytes that are not UTF-8; the JSON header store cannot hold them.
// Saving (on a notification) must neither throw nor lose the other entries.
TEST(HttpEngineTest, CacheHeadersThatAreNotTextStayOutOfTheStore) {
  testsupport::TempHome home;
  ScriptedServer server([](const ScriptedRequest& r) {
    auto reply = ScriptedReply::text(200, "body", "text/html");
    reply.headers.emplace_back("ETag", r.path() == "/raw" ? "\"\xFF\xFE\"" : "\"v2\"");
    return reply;
  });
  auto engine = engineFor(server);
  engine->useCache();
  std::vector<std::string> keys;
  for (const char* path : {"raw", "plain"}) {
    auto op = engine->operationWithPath(path);
    Outcome outcome;
    outcome.attach(op);
    engine->enqueueOperation(op);
    ASSERT_TRUE(runUntil([&] { return outcome.completions == 1; })) << path;
    keys.push_back(op->uniqueIdentifier());
    // The memory cache is filled on the engine's background cache queue.
    ASSERT_TRUE(runUntilWatching([&] {
      auto cached = engine->memoryCacheKeys();
      return std::find(cached.begin(), cached.end(), keys.back()) != cached.end();
    }));
  }
  // The store is read right after post, so saving on this notification must be done by the time
  // post returns.
  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationDidEnterBackgroundNotification);
  auto store =
      platform::Json::parse(testsupport::readFile(engine->cacheDirectoryName() + ".plist"));
  ASSERT_TRUE(store);
  // The entry whose ETag is not text is left out, while the plain entry keeps its ETag.
  EXPECT_FALSE(store->contains(keys[0]));
  ASSERT_TRUE(store->contains(keys[1]));
  EXPECT_EQ((*store)[keys[1]]["ETag"], "\"v2\"");
}

// Stands for a queued request whose outcome arrives just as it is frozen: it finishes before the
// cancel can take.
class FinishesBeforeTheCancel : public HttpOperation {
 public:
  using HttpOperation::HttpOperation;
  void cancel() override {
    // Being finished before the base cancel runs means the cancel does not take; the test expects
    // isCancelled false afterwards.
    setState(kStateFinished);
    HttpOperation::cancel();
  }
};

// Holds the shared queue at a width for one test, and gives later tests the WiFi width back
// however the test ends (the queue outlives it).
class ScopedQueueWidth {
 public:
  explicit ScopedQueueWidth(long width) {
    // Width 0 keeps the queue from starting anything, so added operations stay queued for the
    // test.
    HttpEngine::sharedOperationQueue()->setMaxConcurrentOperationCount(width);
  }
  ~ScopedQueueWidth() {
    HttpEngine::sharedOperationQueue()->setMaxConcurrentOperationCount(HttpEngine::kWiFiWidth);
  }
};

// Archives sit in the cache directory, named by the operation's identifier with the
// .httpenginefrozenoperation suffix.
std::string frozenPathOf(const HttpEngine& engine, const HttpOperation& op) {
  return platform::Paths::join(engine.cacheDirectoryName(),
                               op.uniqueIdentifier() + ".httpenginefrozenoperation");
}

TEST(HttpEngineTest, FrozenOperationsAreRestoredWhenTheHostComesBack) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability fake(0);
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  engine->useCache();
  ASSERT_TRUE(watcherStarted(*fake));
  auto queue = HttpEngine::sharedOperationQueue();
  // Starting from the WiFi width shows that the later 6 comes from the network returning, not from
  // an earlier test.
  ASSERT_EQ(queue->maxConcurrentOperationCount(), HttpEngine::kWiFiWidth);

  auto op =
      engine->operationWithPath("acceptRetrainStudyLog.html", Dictionary{{"log", "1"}}, "POST");
  op->setFreezable(true);
  Outcome silent;
  silent.attach(op);
  // The queue would start it at once: freezing is decided before it gets there, so it arrives
  // already cancelled and is never sent while its archive waits.
  std::mutex mutex;
  std::optional<bool> cancelledWhenQueued;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      kHttpEngineOperationCountChanged, [&](const platform::Notification&) {
        std::lock_guard lock(mutex);
        for (const auto& queued : queue->operations()) {
          // Only the first notice that finds the operation queued records its cancelled state;
          // later notices leave that value alone.
          if (queued == op && !cancelledWhenQueued) cancelledWhenQueued = op->isCancelled();
        }
      });
  engine->enqueueOperation(op);
  std::string frozen = frozenPathOf(*engine, *op);
  ASSERT_TRUE(
      runUntilWatching([&] { return std::filesystem::exists(frozen) && op->isFinished(); }));
  {
    // The queue may start and retire the cancelled operation before the count notice is
    // delivered; whenever the notice did see it queued, it was already cancelled.
    std::lock_guard lock(mutex);
    if (cancelledWhenQueued) {
      EXPECT_TRUE(*cancelledWhenQueued);
    }
  }
  // Removes the observer before the network returns, since its lambda captures this test's locals.
  token.reset();
  EXPECT_EQ(server.requestCount(), 0u);

  fake->setFlags(platform::kReachabilityFlagsReachable);
  // The restored request goes out once the host is reachable, with the original body. The
  // original's handlers stay silent, as the last check shows.
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  EXPECT_EQ(server.requests().at(0).body, "log=1");
  EXPECT_EQ(queue->maxConcurrentOperationCount(), 6);
  ASSERT_TRUE(runUntilWatching(
      [&] { return !std::filesystem::exists(frozen) && queue->operationCount() == 0; }));
  EXPECT_FALSE(silent.done());
}

TEST(HttpEngineTest, AnArchiveIsRemovedWhenTheCancelDidNotTake) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability fake(0);
  auto engine = HttpEngine::create("127.0.0.1");
  engine->useCache();
  ScopedQueueWidth stopped(0);
  auto op = HttpOperation::make<FinishesBeforeTheCancel>("http://127.0.0.1:9/log.html",
                                                         Dictionary{{"log", "4"}}, "POST");
  op->setFreezable(true);
  auto queue = HttpEngine::sharedOperationQueue();
  queue->addOperation(op);
  // Freezing tries to cancel the queued operation, but it finishes first. No archive is kept, and
  // the finished operation leaves the queue.
  engine->freezeOperations();
  // Its caller had the outcome: an archive left behind would send the request once more.
  EXPECT_FALSE(op->isCancelled());
  EXPECT_FALSE(std::filesystem::exists(frozenPathOf(*engine, *op)));
  EXPECT_TRUE(runUntil([&] { return queue->operationCount() == 0; }));
}

TEST(HttpEngineTest, DamagedFrozenArchivesAreDroppedNotRun) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability fake(platform::kReachabilityFlagsReachable);
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  engine->useCache();
  std::string url = server.url("/log.html");
  // The first entry has no request. The second has a request without a URL. The third and fourth
  // have a URL but a data or file part with only a name. The last is not JSON.
  const std::string damaged[] = {
      R"({"dataToBePosted":[{}]})",
      R"({"request":{"method":"POST"},"filesToBePosted":[{}]})",
      R"({"request":{"url":")" + url + R"(","method":"POST"},"dataToBePosted":[{"name":"d"}]})",
      R"({"request":{"url":")" + url + R"(","method":"POST"},"filesToBePosted":[{"name":"f"}]})",
      "not json",
  };
  int n = 0;
  for (const auto& text : damaged) {
    testsupport::writeFile(
        platform::Paths::join(engine->cacheDirectoryName(),
                              "d" + std::to_string(n++) + ".httpenginefrozenoperation"),
        text);
  }
  // One sound archive beside them still goes out.
  auto sound = HttpOperation::make(url, Dictionary{{"log", "5"}}, "POST");
  // The sound archive is written by the operation's own encoder, the same form a frozen operation
  // takes.
  testsupport::writeFile(
      platform::Paths::join(engine->cacheDirectoryName(), "sound.httpenginefrozenoperation"),
      sound->encodeWithCoder().dump());
  engine->checkAndRestoreFrozenOperations();
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  EXPECT_EQ(server.requests().at(0).body, "log=5");
  ASSERT_TRUE(runUntil([] { return HttpEngine::sharedOperationQueue()->operationCount() == 0; }));
  // Every archive is gone, the damaged ones included, and only the sound one was sent.
  EXPECT_EQ(testsupport::filesIn(engine->cacheDirectoryName()), std::vector<std::string>{});
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpEngineTest, AFilePartThatCannotBeReadFailsTheRequest) {
  testsupport::TempHome home;
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  struct Case {
    std::string path;
    int code;
  };
  // The home path itself is a directory, and missing.txt does not exist; each must fail with its
  // own URL error code.
  const Case cases[] = {{home.path(), platform::kURLErrorFileIsDirectory},
                        {home.path() + "/missing.txt", platform::kURLErrorFileDoesNotExist}};
  for (const auto& c : cases) {
    auto op = engine->operationWithPath("upload.html", Dictionary{{"k", "v"}}, "POST");
    op->addFile(c.path, "doc");
    Outcome outcome;
    outcome.attach(op);
    engine->enqueueOperation(op);
    ASSERT_TRUE(runUntil([&] { return outcome.done(); })) << c.path;
    EXPECT_TRUE(outcome.onMain);
    ASSERT_EQ(outcome.errors, 1);
    EXPECT_EQ(outcome.error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.code) << c.path;
    EXPECT_TRUE(op->isFinished());
  }
  // A part that cannot be read fails before anything is sent, so the server sees no request.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpEngineTest, GzipJsonAnswerDecodes) {
  ScriptedServer server([](const ScriptedRequest&) {
    auto reply = ScriptedReply::text(
        200, ScriptedReply::encoded(R"({"userId": 1234, "mCodeFlag": 1})", "gzip"),
        "application/json");
    // With the Content-Encoding header the body is inflated before JSON decoding, so userId reads
    // back as 1234.
    reply.headers.emplace_back("Content-Encoding", "gzip");
    return reply;
  });
  auto engine = engineFor(server);
  auto op = engine->operationWithPath("getRetrainUserId.html", Dictionary{{"a", "1"}}, "POST");
  // The outer optional is set once the handler has run; the inner one says whether the JSON
  // decoded.
  std::optional<std::optional<nlohmann::json>> decoded;
  op->addCompletionHandler(
      [&](const HttpOperation::Ptr& done) {
        done->responseJSONWithCompletionHandler(
            [&](const std::optional<nlohmann::json>& j) { decoded = j; });
      },
      nullptr);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return decoded.has_value(); }));
  ASSERT_TRUE(decoded->has_value());
  EXPECT_EQ((**decoded)["userId"], 1234);
}

TEST(HttpEngineTest, CancellingAllTakesOnlyThisHostsOperations) {
  ScopedQueueWidth stopped(0);
  auto engine = HttpEngine::create("127.0.0.1");
  auto mine = engine->operationWithPath("a");
  auto other = HttpOperation::make("http://localhost/b");
  auto queue = HttpEngine::sharedOperationQueue();
  queue->addOperation(mine);
  queue->addOperation(other);
  engine->cancelAllOperations();
  EXPECT_TRUE(mine->isCancelled());
  EXPECT_FALSE(other->isCancelled());
  // Cancelled by hand so the queue can empty before the test ends.
  other->cancel();
  // A cancelled operation leaves the queue on one of the queue's own threads, which tell the main
  // loop nothing.
  EXPECT_TRUE(runUntilWatching([&] { return queue->operationCount() == 0; }));
}

}  // namespace

namespace {

// Holds the queue's thread in `start` until released, so a cancelled operation stays in the
// shared queue for as long as the test needs.
class GatedOperation : public HttpOperation {
 public:
  using HttpOperation::HttpOperation;
  void start() override {
    // Blocks the queue thread until the test sets the promise, so a cancelled operation stays in
    // the queue.
    gate.get_future().wait();
    HttpOperation::start();
  }
  std::promise<void> gate;
};

TEST(HttpEngineTest, FreezingAgainLeavesAnAlreadyFrozenOperationsArchiveAlone) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability fake(0);
  ScriptedServer server(echo);
  auto engine = engineFor(server);
  engine->useCache();
  ASSERT_TRUE(watcherStarted(*fake));
  auto queue = HttpEngine::sharedOperationQueue();

  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/log.html";
  auto op = HttpOperation::make<GatedOperation>(url, Dictionary{{"log", "2"}}, "POST");
  op->setFreezable(true);
  std::string frozen = frozenPathOf(*engine, *op);
  engine->enqueueOperation(op);
  // With no network, queuing archives the operation and cancels it, while its start is held at the
  // gate.
  ASSERT_TRUE(
      runUntilWatching([&] { return std::filesystem::exists(frozen) && op->isCancelled(); }));

  // The cancelled operation is still queued: freezing once more must not archive it again.
  engine->freezeOperations();
  // Released only after the second freeze, so the operation was still queued during that freeze.
  op->gate.set_value();
  auto archive = platform::Json::parse(testsupport::readFile(frozen));
  ASSERT_TRUE(archive && archive->is_object());
  // The default of true means a missing key fails as well. The archive must still be the first
  // one, written before the cancel.
  EXPECT_EQ(archive->value("isCancelled", true), false);

  fake->setFlags(platform::kReachabilityFlagsReachable);
  ASSERT_TRUE(runUntilWatching([&] { return server.requestCount() == 1; }));
  EXPECT_EQ(server.requests().at(0).body, "log=2");
  ASSERT_TRUE(runUntilWatching(
      [&] { return !std::filesystem::exists(frozen) && queue->operationCount() == 0; }));
}

TEST(HttpEngineTest, ARequestThatWentOutIsNeverFrozenHoweverTheNetworkFlaps) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability fake(platform::kReachabilityFlagsReachable);
  ScriptedServer server(answerHoldingAt("/log.html", "stored"));
  auto engine = engineFor(server);
  engine->useCache();
  ASSERT_TRUE(watcherStarted(*fake));
  std::atomic<int> lost{0}, back{0};
  engine->setReachabilityChangedHandler(
      [&](NetworkStatus status) { ++(status == NotReachable ? lost : back); });

  auto op = engine->operationWithPath("log.html", Dictionary{{"log", "7"}}, "POST");
  op->setFreezable(true);
  Outcome outcome;
  outcome.attach(op);
  engine->enqueueOperation(op);
  // The server has the request and holds its answer while the network comes and goes.
  ASSERT_TRUE(server.waitForRequests(1));
  for (int flap = 1; flap <= 3; ++flap) {
    fake->setFlags(0);
    // Each loss and each return is awaited in the handler, so all three flaps reach the engine
    // while the answer is held.
    ASSERT_TRUE(runUntil([&] { return lost >= flap; }));
    fake->setFlags(platform::kReachabilityFlagsReachable);
    ASSERT_TRUE(runUntil([&] { return back >= flap; }));
  }
  server.releaseReplies();
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  EXPECT_EQ(outcome.completions, 1);
  EXPECT_EQ(outcome.body, "stored");
  ASSERT_TRUE(runUntil([] { return HttpEngine::sharedOperationQueue()->operationCount() == 0; }));
  EXPECT_EQ(server.requestCount(), 1u);
  // No archive was left, and the request went out only once.
  EXPECT_EQ(testsupport::filesIn(engine->cacheDirectoryName()), std::vector<std::string>{});
  // Cleared because the handler captures this test's locals.
  engine->setReachabilityChangedHandler(nullptr);
}

TEST(HttpEngineTest, OperationThatCannotBeArchivedIsNotCancelled) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability fake(0);
  auto engine = HttpEngine::create("127.0.0.1");
  engine->useCache();
  ScopedQueueWidth stopped(0);
  auto queue = HttpEngine::sharedOperationQueue();

  auto op = HttpOperation::make("http://127.0.0.1:9/log.html", Dictionary{{"log", "3"}}, "POST");
  op->setFreezable(true);
  // A folder where the archive should go makes writing it fail.
  std::filesystem::create_directories(frozenPathOf(*engine, *op));
  queue->addOperation(op);
  engine->freezeOperations();
  // With no archive written, cancelling would lose the request, so the operation stays queued and
  // uncancelled.
  EXPECT_FALSE(op->isCancelled());

  op->cancel();
  // The cancelled operation leaves the queue on one of the queue's own threads.
  ASSERT_TRUE(runUntilWatching([&] { return queue->operationCount() == 0; }));
}

}  // namespace

namespace {

// An operation class of a caller's own, told apart only by its type.
class TaggedOperation : public HttpOperation {
 public:
  using HttpOperation::HttpOperation;
};

TEST(HttpEngineTest, TheRegisteredClassMakesTheEnginesOperations) {
  auto engine = HttpEngine::create("h", HeaderDictionary{{"X-Key", "k"}});
  EXPECT_FALSE(std::dynamic_pointer_cast<TaggedOperation>(engine->operationWithPath("a")));
  engine->registerOperationSubclass<TaggedOperation>();
  // The registered class makes operations from a path and from a full URL string alike.
  for (const auto& op : {engine->operationWithPath("a", Dictionary{{"n", 1}}, "POST"),
                         engine->operationWithURLString("http://other/b")}) {
    ASSERT_TRUE(std::dynamic_pointer_cast<TaggedOperation>(op));
    // Whatever its class, an operation the engine makes carries the engine's headers.
    EXPECT_EQ(op->readonlyRequest().valueForHTTPHeaderField("X-Key"), "k");
  }
  EXPECT_EQ(engine->customHeaders().at("X-Key"), "k");

  // A factory that refuses gives no operation, and no headers are added to nothing.
  engine->registerOperationSubclass(
      [](const std::string&, const std::optional<Dictionary>&,
         const std::optional<std::string>&) -> HttpOperation::Ptr { return nullptr; });
  EXPECT_EQ(engine->operationWithPath("a"), nullptr);
}

TEST(HttpEngineTest, CancellingByUrlTextTakesEveryQueuedOperationThatContainsIt) {
  ScopedQueueWidth stopped(0);
  auto lectures = HttpEngine::create("media.example.test");
  auto api = HttpEngine::create("api.example.test");
  auto first = lectures->operationWithURLString("http://media.example.test/lecture1/0.ts");
  auto second = lectures->operationWithURLString("http://media.example.test/lecture1/1.ts");
  auto other = lectures->operationWithURLString("http://media.example.test/lecture2/0.ts");
  auto login = api->operationWithPath("lecture1.html");
  auto queue = HttpEngine::sharedOperationQueue();
  for (const auto& op : {first, second, other, login}) queue->addOperation(op);

  // Whichever engine asks: the text is looked for in every URL of the shared queue.
  HttpEngine::cancelOperationsContainingURLString("/lecture1/");
  EXPECT_TRUE(first->isCancelled());
  EXPECT_TRUE(second->isCancelled());
  EXPECT_FALSE(other->isCancelled());
  EXPECT_FALSE(login->isCancelled());  // "lecture1.html" has no "/lecture1/"
  HttpEngine::cancelOperationsContainingURLString("/LECTURE2/");  // case counts
  EXPECT_FALSE(other->isCancelled());

  other->cancel();
  login->cancel();
  // Left on the queue's own threads, as above.
  EXPECT_TRUE(runUntilWatching([&] { return queue->operationCount() == 0; }));
}

TEST(HttpEngineTest, TheResponseIsReadableOnceTheAnswerCame) {
  ScriptedServer server([](const ScriptedRequest&) {
    auto reply = ScriptedReply::text(201, "made");
    reply.headers.push_back({"X-Served-By", "scripted"});
    return reply;
  });
  auto engine = engineFor(server);
  auto op = engine->operationWithPath("things", std::nullopt, "POST");
  // There is no response before the answer arrives.
  EXPECT_FALSE(op->readonlyResponse());
  Outcome outcome;
  outcome.attach(op);
  engine->enqueueOperation(op);
  ASSERT_TRUE(runUntil([&] { return outcome.done(); }));
  auto response = op->readonlyResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 201);
  EXPECT_EQ(response->url(), op->url());
  // The header is found by its lower-case name, though the server sent "X-Served-By".
  EXPECT_EQ(response->allHeaderFields().value("x-served-by"), "scripted");
}

}  // namespace
