// One hit request, and watching the collection host.

#include <gtest/gtest.h>

#include <future>

#include "AnalyticsTestSupport.h"
#include "analytics/AnalyticsError.h"
#include "analytics/AnalyticsReachabilityChecker.h"
#include "analytics/AnalyticsURLConnection.h"
#include "platform/dispatch/Queue.h"
#include "support/ScriptedServer.h"

namespace analyticstest {
namespace {

// What one completion handed over, each part left empty when the completion gave none, plus
// whether the completion ran on the main thread.
struct Outcome {
  std::optional<platform::URLResponse> response;
  std::optional<platform::Bytes> data;
  std::optional<platform::Error> error;
  bool onMain = false;
};

class AnalyticsURLConnectionTest : public AnalyticsTest {
 protected:
  // Sends to the shared collection endpoint's /collect?t=appview unless `url` is given. The
  // completion is answered on the main queue and writes into `outcome`, which it holds by shared
  // pointer, so tests can poll it with runUntil after start returns. Callers keep the returned
  // connection to call cancel and isInFlight.
  std::shared_ptr<AnalyticsURLConnection> start(std::shared_ptr<std::optional<Outcome>> outcome,
                                                std::optional<std::string> url = std::nullopt) {
    platform::URLRequest request(url.value_or(endpoint_.origin() + "/collect?t=appview"));
    return AnalyticsURLConnection::initWithRequest(
        request, platform::dispatch::Queue::main(),
        [outcome](const std::optional<platform::URLResponse>& response,
                  const std::optional<platform::Bytes>& data,
                  const std::optional<platform::Error>& error) {
          *outcome = Outcome{response, data, error, platform::RunLoop::isMainThread()};
        });
  }
};

// runUntil turns the main run loop until the completion has written, so onMain shows the queue
// given at start was used.
TEST_F(AnalyticsURLConnectionTest, AnswerArrivesOnceOnTheGivenQueue) {
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto connection = start(outcome);
  ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
  EXPECT_TRUE((*outcome)->onMain);
  ASSERT_TRUE((*outcome)->response);
  EXPECT_EQ((*outcome)->response->statusCode(), 200);
  EXPECT_FALSE((*outcome)->error);
  EXPECT_EQ(endpoint_.requests()[0].target, "/collect?t=appview");
  EXPECT_FALSE(connection->isInFlight());
}

// The batching dispatcher gives no queue: the answer is then handled on the analytics thread,
// whatever the main thread does.
TEST_F(AnalyticsURLConnectionTest, WithoutAQueueTheAnswerArrivesOnTheAnalyticsThread) {
  // A promise stands in for runUntil: the test thread blocks on the future for up to 20 s and
  // never turns the main loop, so only another thread can run the completion.
  auto onAnalyticsThread = std::make_shared<std::promise<bool>>();
  auto arrived = onAnalyticsThread->get_future();
  auto connection = AnalyticsURLConnection::initWithRequest(
      platform::URLRequest(endpoint_.origin() + "/collect?t=appview"), nullptr,
      [onAnalyticsThread](const std::optional<platform::URLResponse>& response,
                          const std::optional<platform::Bytes>&,
                          const std::optional<platform::Error>&) {
        EXPECT_EQ(response ? response->statusCode() : 0, 200);
        // Asked inside the completion, so it reports the thread the completion itself ran on.
        onAnalyticsThread->set_value(Analytics::thread()->runLoop()->isCurrent());
      });
  // The main run loop is not turned while the answer comes.
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(arrived.get());
}

TEST_F(AnalyticsURLConnectionTest, AnAnswersBodyIsNotKept) {
  // Nobody reads it: an answer with a large body costs no memory.
  testsupport::ScriptedServer talkative([](const testsupport::ScriptedRequest&) {
    // A 3 MiB body (3u << 20 bytes of 'x'); the completion still gets data that is present but
    // empty.
    return testsupport::ScriptedReply::text(200, std::string(3u << 20, 'x'));
  });
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto connection = start(outcome, talkative.url("/collect?t=event"));
  ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
  ASSERT_TRUE((*outcome)->response);
  EXPECT_EQ((*outcome)->response->statusCode(), 200);
  EXPECT_FALSE((*outcome)->error);
  EXPECT_EQ((*outcome)->data, platform::Bytes());
  EXPECT_EQ(talkative.requestCount(), 1u);
}

TEST_F(AnalyticsURLConnectionTest, DryRunSendsNothingAndAnswers200) {
  // Dry run is set on the class rather than on the connection, so it is turned off again once the
  // answer has come.
  AnalyticsURLConnection::setDryRun(true);
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto connection = start(outcome);
  ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
  AnalyticsURLConnection::setDryRun(false);
  EXPECT_EQ((*outcome)->response->statusCode(), 200);
  EXPECT_EQ((*outcome)->data, platform::Bytes());
  EXPECT_FALSE((*outcome)->error);
  EXPECT_EQ(endpoint_.requestCount(), 0u);
}

TEST_F(AnalyticsURLConnectionTest, CancelCompletesWithoutDataOrError) {
  // Hang takes the request and never answers. Waiting for one request ensures the cancel finds a
  // request in flight at the host.
  endpoint_.script({CollectionEndpoint::Answer::Hang});
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto connection = start(outcome);
  ASSERT_TRUE(endpoint_.waitForRequests(1));
  connection->cancel();
  ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
  EXPECT_FALSE((*outcome)->response);
  EXPECT_FALSE((*outcome)->data);
  EXPECT_FALSE((*outcome)->error);
  // The time limit finds it finished: no second completion.
  outcome->reset();
  advance(61.0);
  drainMain();
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(AnalyticsURLConnectionTest, RequestWithoutAnswerTimesOutAfterAMinute) {
  endpoint_.script({CollectionEndpoint::Answer::Hang});
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto connection = start(outcome);
  ASSERT_TRUE(endpoint_.waitForRequests(1));
  // 59 s and then 1 s pin the limit to exactly 60 s of clock: still in flight at 59 s, ended with
  // code -1001 at 60 s.
  advance(59.0);
  EXPECT_TRUE(connection->isInFlight());
  advance(1.0);
  ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
  ASSERT_TRUE((*outcome)->error);
  EXPECT_EQ((*outcome)->error->code(), -1001);
  EXPECT_FALSE((*outcome)->response);
}

// A host that lets a byte of its head go now and then is never silent for the idle limit, and
// still cannot keep the request past a minute from its start (any head, once whole, would end
// it).
TEST_F(AnalyticsURLConnectionTest, ATrickledHeadEndsAMinuteAfterTheStart) {
  testsupport::ScriptedServer trickling([](const testsupport::ScriptedRequest&) {
    auto reply = testsupport::ScriptedReply::text(200, std::string(10, 'x'));
    reply.behaviour = testsupport::ScriptedReply::Behaviour::PacedHead;
    return reply;
  });
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto connection = start(outcome, trickling.url("/collect?t=appview"));
  ASSERT_TRUE(trickling.waitForRequests(1));
  // Each round lets one more byte out, waits up to 10 for it to arrive, then moves the clock 20,
  // 20 and 19 s. No gap between bytes is longer than 20 s, and the total reaches 59 s.
  for (std::size_t bytes = 1; bytes <= 3; ++bytes) {
    trickling.allowBodyBytes(1);
    ASSERT_TRUE(trickling.waitForBodyBytes(bytes, 10));
    advance(bytes < 3 ? 20.0 : 19.0);
  }
  EXPECT_TRUE(connection->isInFlight());  // 59 s in
  advance(1.0);
  ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
  ASSERT_TRUE((*outcome)->error);
  EXPECT_EQ((*outcome)->error->code(), -1001);
  EXPECT_FALSE((*outcome)->response);
  // Lets the held bytes go once the checks are done.
  trickling.allowBodyBytes(1000);
}

// The head of an answer ends the request at once, whatever its status, which the completion
// keeps; nothing of the body is awaited (the host stalls after its head).
TEST_F(AnalyticsURLConnectionTest, AnyHeadEndsTheRequestWithItsStatus) {
  // A fresh server for each status. It lives only inside the iteration, so capturing `status` by
  // reference stays valid.
  for (int status : {200, 204, 404, 500}) {
    testsupport::ScriptedServer host([&](const testsupport::ScriptedRequest&) {
      auto reply = testsupport::ScriptedReply::text(status, std::string(100, 'x'));
      reply.behaviour = testsupport::ScriptedReply::Behaviour::StallAfterHead;
      return reply;
    });
    auto outcome = std::make_shared<std::optional<Outcome>>();
    auto connection = start(outcome, host.url("/collect?t=event"));
    ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }))
        << status << ": the request waited for a body";
    ASSERT_TRUE((*outcome)->response) << status;
    EXPECT_EQ((*outcome)->response->statusCode(), status);
    EXPECT_EQ((*outcome)->data, platform::Bytes());
    EXPECT_FALSE((*outcome)->error) << status;
    EXPECT_FALSE(connection->isInFlight());
  }
}

// A plain error has the analytics domain and empty userInfo. The format is printf-style: "%d hits"
// with 7 gives "7 hits". The file path goes under its own key, and a wrapped error carries the
// plain one under the underlying-error key.
TEST(AnalyticsErrorTest, ErrorsCarryTheirDetails) {
  auto plain = AnalyticsError::errorWithCode(3);
  EXPECT_EQ(plain.domain(), kAnalyticsErrorDomain);
  EXPECT_TRUE(plain.userInfo().empty());
  EXPECT_EQ(AnalyticsError::errorWithCodeWithFormat(4, "%d hits", 7).localizedDescription(),
            "7 hits");
  auto file = AnalyticsError::errorWithCodeWithFailedFilePathWithFormat(5, "/x", "at %s", "y");
  EXPECT_EQ(file.userInfo().at(kAnalyticsFilePathErrorKey), platform::Value("/x"));
  auto wrapped = AnalyticsError::errorWithCode(6, plain, "outer");
  EXPECT_EQ(*wrapped.userInfo().at(platform::kUnderlyingErrorKey).object<platform::Error>(), plain);
}

class RecordingDelegate : public AnalyticsReachabilityDelegate {
 public:
  // Appends each status in the order it arrives. The tests read the list only after runUntil, on
  // the main thread.
  void reachabilityStatusChanged(AnalyticsReachabilityChecker&, std::int32_t status) override {
    statuses.push_back(status);
  }
  std::vector<std::int32_t> statuses;  // main thread only
};

class AnalyticsReachabilityCheckerTest : public AnalyticsTest {
 protected:
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(AnalyticsReachabilityCheckerTest, StatusFromFlags) {
  // Each pair is a flag word and the status statusForFlags must return for it; a failure prints
  // the flag word.
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {0, 1},
      {2, 2},
      {6, 1},
      {262146, 3},
      {2 | 4 | 8, 2},
      {2 | 4 | 32, 2},
      {2 | 4 | 8 | 16, 1},
      {2 | 16, 2},
  };
  for (const auto& [flags, status] : cases) {
    EXPECT_EQ(AnalyticsReachabilityChecker::statusForFlags(flags), status) << flags;
  }
}

TEST_F(AnalyticsReachabilityCheckerTest, TellsTheDelegateOfEachChangeOnce) {
  // An empty host gives no checker and a logged message. With "collect.test:8080", the flags set
  // later under "collect.test" alone still reach the delegate.
  EXPECT_EQ(AnalyticsReachabilityChecker::initWithDelegate(delegate_, ""), nullptr);
  EXPECT_TRUE(logger_->contains("Invalid host specified."));

  auto checker = AnalyticsReachabilityChecker::initWithDelegate(delegate_, "collect.test:8080");
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->reachabilityStatus(), 0);
  // A second start also returns true but adds no watcher: the count stays 1.
  EXPECT_TRUE(checker->start());
  EXPECT_TRUE(checker->start());
  EXPECT_EQ(reachability_->watcherCount(), 1u);
  ASSERT_TRUE(runUntil([&] { return delegate_->statuses.size() == 1; }));
  EXPECT_EQ(delegate_->statuses, (std::vector<std::int32_t>{2}));

  reachability_->setFlags("collect.test", 0);
  ASSERT_TRUE(runUntil([&] { return delegate_->statuses.size() == 2; }));
  // Flags of 0 a second time add no status, so the list reads 2, 1, 3 with no repeated 1: only
  // changes are reported.
  checker->reachabilityFlagsChanged(0);
  reachability_->setFlags(
      "collect.test", platform::kReachabilityFlagsReachable | platform::kReachabilityFlagsIsWWAN);
  ASSERT_TRUE(runUntil([&] { return delegate_->statuses.size() == 3; }));
  EXPECT_EQ(delegate_->statuses, (std::vector<std::int32_t>{2, 1, 3}));
  // 0X040002 is 262146, the reachable and WWAN word, which the table above maps to status 3.
  EXPECT_TRUE(logger_->contains("Reachability flags update: 0X040002"));

  // Changing the API is refused with a message while the checker runs. stop then resets the status
  // to 0 and drops the watcher, so the later flag change reaches no delegate and the list stays at
  // three.
  checker->setReachabilityApi(nullptr);
  EXPECT_TRUE(logger_->contains(
      "Cannot change reachability API while reachability running; call stop first."));
  checker->stop();
  EXPECT_FALSE(checker->isActive());
  EXPECT_EQ(checker->reachabilityStatus(), 0);
  EXPECT_EQ(reachability_->watcherCount(), 0u);
  reachability_->setFlags("collect.test", 0);
  drainMain();
  EXPECT_EQ(delegate_->statuses.size(), 3u);
}

}  // namespace
}  // namespace analyticstest
