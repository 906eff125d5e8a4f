// Start and cancel of one operation from two threads at once, thousands of times: a cancel must
// either keep the operation from starting or finish what it started, never leave it executing
// (an executing operation keeps its place in the six-wide shared queue for good).

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "httpengine/HttpEngine.h"
#include "platform/net/FakeReachabilitySource.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"
#include "support/TempHome.h"

using testsupport::runUntil;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ScriptedServer;

namespace {

// Fixed, so a run is the same every time; enough that the old split decision (check, then
// change the state) left operations executing in every run tried. ThreadSanitizer, which
// runs every step some ten times slower, watches the lock itself and needs fewer rounds.
#if defined(__SANITIZE_THREAD__)
constexpr int kPairs = 1000;
#else
constexpr int kPairs = 4000;
#endif

// Spins for about `steps` short steps, without a system call.
void spin(int steps) {
  std::atomic<int> count{0};
  for (int step = 0; step < steps; ++step) count.fetch_add(1, std::memory_order_relaxed);
}

// Runs `start(i)` on one thread and `cancel(i)` on another for each i. The two meet before
// every pair by spinning (a sleeping barrier wakes them tens of microseconds apart), and the
// cancel is held back by a delay that sweeps over the first microseconds of a start, where it
// decides whether it was cancelled.
template <class Start, class Cancel>
void raceEachPair(int pairs, Start start, Cancel cancel) {
  constexpr int kSweep = 150;
  std::atomic<int> arrived{0};
  auto meet = [&](int pair) {
    arrived.fetch_add(1);
    // Yielding lets the other thread in on a busy machine; it still leaves without sleeping.
    while (arrived.load() < 2 * (pair + 1)) std::this_thread::yield();
  };
  std::thread starter([&] {
    for (int i = 0; i < pairs; ++i) {
      meet(i);
      start(i);
    }
  });
  for (int i = 0; i < pairs; ++i) {
    meet(i);
    spin((i * 7919) % kSweep);
    cancel(i);
  }
  starter.join();
}

std::vector<HttpOperation::Ptr> operationsFor(const ScriptedServer& server, int count) {
  std::vector<HttpOperation::Ptr> operations;
  operations.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto op = HttpOperation::make(server.url("/raced/" + std::to_string(i)));
    // Never merged with an equal request, as the lecture downloader's transfers.
    op->setShouldNotCacheResponse(true);
    operations.push_back(std::move(op));
  }
  return operations;
}

TEST(StartCancelStressTest, EveryCancelledOperationFinishesAndTheQueueStillServes) {
  testsupport::TempHome home;
  platform::ScopedFakeReachability reachability;
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::text(200, "ok"); });

  // Started and cancelled directly; the state handler of each sees its states in order, once
  // each, whichever thread takes them.
  auto direct = operationsFor(server, kPairs);
  std::mutex seenMutex;
  std::vector<std::vector<int>> seen(kPairs);
  for (int i = 0; i < kPairs; ++i) {
    direct[i]->setOperationStateChangedHandler([&, i](int state) {
      std::lock_guard<std::mutex> lock(seenMutex);
      seen[i].push_back(state);
    });
  }
  raceEachPair(
      kPairs, [&](int i) { direct[i]->start(); }, [&](int i) { direct[i]->cancel(); });
  int executing = 0;
  for (const auto& op : direct) {
    EXPECT_TRUE(op->isCancelled());
    if (!op->isFinished() || op->isExecuting()) ++executing;
  }
  EXPECT_EQ(executing, 0) << "operations left executing after their cancel";
  const std::vector<int> finishedAtStart{HttpOperation::kStateFinished};
  const std::vector<int> executedThenFinished{HttpOperation::kStateExecuting,
                                              HttpOperation::kStateFinished};
  int outOfOrder = 0;
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    for (const auto& states : seen) {
      if (states != finishedAtStart && states != executedThenFinished) ++outOfOrder;
    }
  }
  EXPECT_EQ(outOfOrder, 0) << "state handlers that saw their states out of order or twice";

  // Started through the shared queue on the adding thread, as transfers are.
  auto queue = HttpEngine::sharedOperationQueue();
  auto queued = operationsFor(server, kPairs);
  raceEachPair(
      kPairs, [&](int i) { queue->addOperationStartingHere(queued[i]); },
      [&](int i) { queued[i]->cancel(); });
  EXPECT_TRUE(runUntil([&] { return queue->operationCount() == 0; }))
      << queue->operationCount() << " operations never left the queue";

  // The queue still runs a request to its end.
  auto engine = HttpEngine::create("127.0.0.1");
  engine->setPortNumber(server.port());
  auto canary = engine->operationWithPath("canary");
  ASSERT_TRUE(canary);
  std::optional<std::string> body;
  canary->addCompletionHandler(
      [&](const HttpOperation::Ptr& done) { body = done->responseString(); },
      [&](const HttpOperation::Ptr&, const platform::Error&) { body = "failed"; });
  engine->enqueueOperation(canary);
  ASSERT_TRUE(runUntil([&] { return body.has_value(); }));
  EXPECT_EQ(*body, "ok");
}

}  // namespace
