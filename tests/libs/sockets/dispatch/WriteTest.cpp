// Writing and closing over real loopback connections, IPv4 and IPv6: slow peers and progress,
// reset peers, disconnect-after modes, write time-outs on the manual clock.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>

#include "SocketHarness.h"
#include "platform/foundation/Clock.h"

using namespace sockettest;
using platform::ScopedManualClock;

namespace {

// The socket's own error domain; the write time-out test builds its expected "disconnect <domain>
// <code>" event from it.
const std::string kDomain = kDispatchSocketErrorDomain;

// Bytes that show where they came from: a shifted or dropped piece never matches.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The step of 7 alone would repeat every 26 bytes (7 and 26 share no factor), so i / 251 adds
  // one extra step every 251 bytes: i=0 gives 'a', i=1 gives 'h', i=4 gives (28 % 26) = 'c'.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// The sum of "partial-... <tag> <n>" events.
std::size_t partialTotal(const std::vector<std::string>& events) {
  std::size_t total = 0;
  // Takes the number after the last space, so "partial-write 1 4096" adds 4096; an event with no
  // trailing number makes std::stoul throw.
  for (const auto& e : events) total += std::stoul(e.substr(e.rfind(' ') + 1));
  return total;
}

}  // namespace

// Parameterised by the loopback address; everything the tests use (connect, sock, client, server,
// events) comes from ConnectionTest.
class WriteTest : public ConnectionTest {};

// Each WriteTest runs twice, over IPv4 and over IPv6 loopback, and familyName names the instance.
INSTANTIATE_TEST_SUITE_P(Families, WriteTest, testing::Values("127.0.0.1", "::1"), familyName);

TEST_P(WriteTest, ASlowReaderGetsOrderedProgressThenOneCompletion) {
  connect(std::make_shared<Recorder>(), 4096);
  // 8 MiB is far more than one send takes, so the write stays in progress and reports partial
  // writes while the client has not read yet.
  const std::string payload = pattern(8 << 20);
  sock->writeData(payload, -1, 1);
  ASSERT_TRUE(events().waitForCount("partial-write", 1));
  float progress = sock->progressOfWriteReturningTag(nullptr, nullptr, nullptr);
  EXPECT_GT(progress, 0.0f);
  EXPECT_LT(progress, 1.0f);
  std::string received;
  while (received.size() < payload.size()) {
    std::string piece =
        client->receive(std::min<std::size_t>(64 << 10, payload.size() - received.size()));
    ASSERT_FALSE(piece.empty());
    received += piece;
    float now = sock->progressOfWriteReturningTag(nullptr, nullptr, nullptr);
    // A NaN reading is skipped rather than compared, so only numeric readings must never go down.
    if (!std::isnan(now)) {
      EXPECT_GE(now, progress);
      progress = now;
    }
  }
  ASSERT_TRUE(events().waitForCount("write", 1));
  EXPECT_TRUE(received == payload);
  auto all = withoutAccept(events().events());
  auto partials = events().eventsStartingWith("partial-write");
  EXPECT_GT(partials.size(), 1u);
  // The partial lengths add up to less than the payload, so part of it is accounted for only by
  // the completion.
  EXPECT_LT(partialTotal(partials), payload.size());
  // Every report of progress comes before the one completion.
  EXPECT_EQ(all.back(), "write 1");
  // Once the accept event is dropped, there are exactly the partials plus the one completion: no
  // other event may appear.
  EXPECT_EQ(all.size(), partials.size() + 1);
}

TEST_P(WriteTest, TheBytesQueuedForWritingAreThoseNotYetSentAndNoneOnceDropped) {
  connect(std::make_shared<Recorder>(), 4096);
  EXPECT_EQ(sock->bytesQueuedForWriting(), 0u);
  const std::string payload = pattern(8 << 20);
  sock->writeData(payload, -1, 1);
  sock->writeData(payload, -1, 2);
  ASSERT_TRUE(events().waitForCount("partial-write", 1));
  // The second write whole and what the kernel did not take of the first.
  const std::size_t queued = sock->bytesQueuedForWriting();
  // Strictly between 8 and 16 MiB: if the kernel had taken 1 MiB of write 1, the count would be 7
  // + 8 = 15 MiB.
  EXPECT_GT(queued, payload.size());
  EXPECT_LT(queued, 2 * payload.size());
  // Read whole, nothing is left.
  EXPECT_EQ(client->receive(2 * payload.size()).size(), 2 * payload.size());
  ASSERT_TRUE(events().waitForCount("write", 2));
  EXPECT_EQ(sock->bytesQueuedForWriting(), 0u);

  // Closed with writes waiting, they are dropped; a write asked for afterwards is refused.
  const std::size_t partials = events().eventsStartingWith("partial-write").size();
  sock->writeData(payload, -1, 3);
  sock->writeData(payload, -1, 4);
  // One more partial than before shows write 3 has started sending, so the disconnect cuts a write
  // in progress as well as write 4 behind it.
  ASSERT_TRUE(events().waitForCount("partial-write", partials + 1));
  sock->disconnect();
  // The dropped writes leave the count as soon as disconnect returns.
  EXPECT_EQ(sock->bytesQueuedForWriting(), 0u);
  sock->writeData("late", -1, 5);
  // An empty block through performBlock lets the socket queue reach the late request before the
  // count is checked.
  sock->performBlock([] {});
  EXPECT_EQ(sock->bytesQueuedForWriting(), 0u);
}

TEST_P(WriteTest, ALongReadCollectsInOrderWithProgressOnTheWay) {
  connect();
  const std::string payload = pattern(4 << 20);
  sock->readDataToLength(payload.size(), -1, 2);
  for (std::size_t at = 0; at < payload.size(); at += 256 << 10) {
    // Sixteen sends of 256 KiB make up the 4 MiB the read waits for.
    client->send(payload.substr(at, 256 << 10));
  }
  ASSERT_TRUE(events().waitForCount("read", 1));
  EXPECT_TRUE(events().reads().front().toString() == payload);
  auto partials = events().eventsStartingWith("partial-read");
  EXPECT_GE(partials.size(), 1u);
  EXPECT_LT(partialTotal(partials), payload.size());
}

TEST_P(WriteTest, AResetPeerGivesAnErrnoErrorAndTheProcessLives) {
  // Each pass makes a fresh connection; clearing sock, client and server at the end drops the
  // previous pass's objects before the next connect.
  for (bool writePending : {false, true}) {
    SCOPED_TRACE(writePending ? "a write waiting" : "a read waiting");
    connect(std::make_shared<Recorder>(), 4096);
    if (writePending) {
      sock->writeData(pattern(8 << 20), -1, 1);
      ASSERT_TRUE(events().waitForCount("partial-write", 1));
    } else {
      sock->readDataToData(DispatchSocket::LFData(), -1, 1);
    }
    client->reset();
    ASSERT_TRUE(events().waitForCount("disconnect", 1));
    auto err = events().disconnectError();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain(), platform::kPOSIXErrorDomain);
    // Either code passes; the test does not fix which of the two the reset yields.
    EXPECT_TRUE(err->code() == ECONNRESET || err->code() == EPIPE) << err->code();
    EXPECT_TRUE(sock->isDisconnected());
    // Writing to it now is dropped, and nothing raises a signal.
    sock->writeData("late", -1, 9);
    EXPECT_TRUE(events().quietFor("write", 50));
    sock = nullptr;
    client = nullptr;
    server = nullptr;
  }
}

// One row of the close-mode table: the requests queued first, the disconnect-after member to call,
// what the peer sends afterwards and the exact events expected.
struct CloseModeCase {
  const char* name;
  int reads;   // terminator reads queued before the mode
  int writes;  // writes queued before the mode
  void (DispatchSocket::*mode)();
  // Sent after the mode so a waiting line read can finish; empty where no read is queued.
  std::string clientSends;
  std::vector<std::string> expected;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const CloseModeCase& c, std::ostream* os) { *os << c.name; }

class CloseModeTest : public testing::TestWithParam<CloseModeCase> {};

// Asked from another thread, or on the socket queue itself (a delegate whose delegate queue is
// the socket queue): either way the mode comes after the requests asked for before it.
TEST_P(CloseModeTest, ClosesOnceTheAwaitedSideIsEmpty) {
  const auto& c = GetParam();
  for (bool onSocketQueue : {false, true}) {
    SCOPED_TRACE(onSocketQueue ? "on the socket queue" : "from the test's thread");
    Server server("127.0.0.1");
    Client client("127.0.0.1", server.port, 4096);
    auto sock = server.accepted();
    ASSERT_TRUE(sock);
    std::string written;
    // Reads get tags 1..reads and writes 10 + i, so the first write reports "write 11"; written
    // collects the bytes the client must get back.
    auto ask = [&] {
      for (int i = 1; i <= c.reads; ++i) sock->readDataToData(DispatchSocket::LFData(), -1, i);
      for (int i = 1; i <= c.writes; ++i) {
        std::string bytes = "write " + std::to_string(i) + "\n";
        sock->writeData(bytes, -1, 10 + i);
        written += bytes;
      }
      ((*sock).*(c.mode))();
      // Requests after the mode is chosen are ignored.
      sock->writeData("ignored\n", -1, 99);
      sock->readDataToData(DispatchSocket::LFData(), -1, 98);
    };
    if (onSocketQueue) {
      // performBlock runs the same requests on the socket queue itself.
      sock->performBlock(ask);
    } else {
      ask();
    }
    client.send(c.clientSends);
    EXPECT_EQ(client.receive(written.size()), written);
    EXPECT_TRUE(client.waitForClose());
    ASSERT_TRUE(server.recorder->waitForCount("disconnect", 1));
    // Draining the delegate queue records anything queued after the disconnect before the whole
    // list is compared.
    drain(server.delegateQueue);
    EXPECT_EQ(withoutAccept(server.recorder->events()), c.expected);
  }
}

// In AfterBothWaitsForBoth the write is expected first: the read cannot finish until the client
// sends "line\n", which happens only after ask has returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseModeTest,
    testing::Values(CloseModeCase{"AfterWritingTwoWrites",
                                  0,
                                  2,
                                  &DispatchSocket::disconnectAfterWriting,
                                  "",
                                  {"write 11", "write 12", "disconnect"}},
                    CloseModeCase{"AfterWritingNothingQueued",
                                  0,
                                  0,
                                  &DispatchSocket::disconnectAfterWriting,
                                  "",
                                  {"disconnect"}},
                    CloseModeCase{"AfterReadingOneRead",
                                  1,
                                  0,
                                  &DispatchSocket::disconnectAfterReading,
                                  "line\n",
                                  {"read 1 line\n", "disconnect"}},
                    CloseModeCase{"AfterBothWithAnEmptyReadSide",
                                  0,
                                  1,
                                  &DispatchSocket::disconnectAfterReadingAndWriting,
                                  "",
                                  {"write 11", "disconnect"}},
                    CloseModeCase{"AfterBothWaitsForBoth",
                                  1,
                                  1,
                                  &DispatchSocket::disconnectAfterReadingAndWriting,
                                  "line\n",
                                  {"write 11", "read 1 line\n", "disconnect"}}));

TEST_P(WriteTest, ACloseDropsPendingRequestsWithoutReportingThem) {
  connect(std::make_shared<Recorder>(), 4096);
  sock->readDataToData(DispatchSocket::LFData(), -1, 1);
  sock->writeData(pattern(8 << 20), -1, 2);
  sock->writeData("queued", -1, 3);
  ASSERT_TRUE(events().waitForCount("partial-write", 1));
  sock->disconnect();
  // A second disconnect adds nothing: exactly one disconnect event is expected.
  sock->disconnect();
  ASSERT_TRUE(events().waitForCount("disconnect", 1));
  drain(server->delegateQueue);
  auto all = withoutAccept(events().events());
  EXPECT_EQ(all.back(), "disconnect");
  EXPECT_EQ(events().eventsStartingWith("read").size(), 0u);
  // Partial-write events do not start with "write", so only completions are ruled out here.
  EXPECT_EQ(events().eventsStartingWith("write").size(), 0u);
  EXPECT_EQ(events().eventsStartingWith("disconnect").size(), 1u);
}

TEST_P(WriteTest, AWriteTimeoutNobodyExtendsClosesTheSocket) {
  // Time moves only when the test advances the manual clock, so the 5-second time-out fires on the
  // advance below and not on wall time.
  ScopedManualClock clock;
  connect(std::make_shared<Recorder>(), 4096);
  sock->writeData(pattern(8 << 20), 5.0, 1);
  ASSERT_TRUE(events().waitForCount("partial-write", 1));
  clock->advanceSeconds(5);
  ASSERT_TRUE(events().waitForCount("disconnect", 1));
  // Exactly one disconnect, carrying the socket's error domain and the code the event shows.
  EXPECT_EQ(events().eventsStartingWith("disconnect"),
            (std::vector<std::string>{"disconnect " + kDomain + " 5"}));
  EXPECT_EQ(events().disconnectError()->localizedDescription(), "Write operation timed out");
}

TEST_P(WriteTest, AnExtendedWriteGoesOnWithTheBytesWritten) {
  ScopedManualClock clock;
  // With a delegate that extends the time-out, the write is asked about once and then completes
  // without a disconnect once the client has read everything.
  connect(std::make_shared<ExtendingRecorder>(30.0), 4096);
  const std::string payload = pattern(8 << 20);
  sock->writeData(payload, 5.0, 1);
  ASSERT_TRUE(events().waitForCount("partial-write", 1));
  clock->advanceSeconds(5);
  ASSERT_TRUE(events().waitForCount("should-timeout-write", 1));
  EXPECT_TRUE(client->receive(payload.size()) == payload);
  ASSERT_TRUE(events().waitForCount("write", 1));
  EXPECT_EQ(events().eventsStartingWith("should-timeout-write"),
            (std::vector<std::string>{"should-timeout-write 1 5"}));
  EXPECT_FALSE(sock->isDisconnected());
}

// Tiny writes left queued behind one the peer does not read count for the memory they hold, not
// for their bytes alone: an owner bounding its output by the count (a WebSocket endpoint) then
// bounds its memory. Counted by their bytes, 1.4 million three-byte writes passed for 4 MiB.
TEST_P(WriteTest, TinyQueuedWritesCountForTheMemoryTheyHold) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own books: the heap's figures say nothing";
#endif
  connect(std::make_shared<Recorder>(), 4096);
  sock->writeData(pattern(8 << 20), -1, 1);
  ASSERT_TRUE(events().waitForCount("partial-write", 1));
  // The first write is settled on the socket queue before the baselines are taken.
  sock->performBlock([] {});
  const std::size_t queuedBefore = sock->bytesQueuedForWriting();
  // mallinfo2().uordblks counts the bytes in allocated heap blocks; its growth over the loop is
  // what the queued writes hold.
  const std::size_t heldBefore = ::mallinfo2().uordblks;
  constexpr int kRequests = 100000;
  // Every one of the 100000 requests waits behind the 8 MiB write, which the peer never reads.
  for (int i = 0; i < kRequests; ++i) sock->writeData(platform::Bytes{0x81, 0x01, 'x'}, -1, 2);
  sock->performBlock([] {});
  const std::size_t held = ::mallinfo2().uordblks - heldBefore;
  const std::size_t queued = sock->bytesQueuedForWriting() - queuedBefore;
  std::printf("%d writes of 3 bytes: %zu bytes held, %zu counted\n", kRequests, held, queued);
  EXPECT_GE(queued, held);
  // If the writes held 6.4 MB, the count must fall between 6.4 and 19.2 MB; counting 3 bytes each
  // would give only 300000.
  EXPECT_LE(queued, 3 * held) << "counted far beyond what they hold";
  sock->disconnect();
  // Disconnecting drops every queued write, so the count returns to zero.
  EXPECT_EQ(sock->bytesQueuedForWriting(), 0u);
}
