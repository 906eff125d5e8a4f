// The delegate calls every read and write makes reach the delegate without a heap allocation:
// counted by an operator new of this program's own, on the calling thread only, so the other
// threads of the process (the reactor, the pool's workers) cannot disturb the count.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "SocketHarness.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "sockets/dispatch/DispatchReadPacket.h"
#include "sockets/dispatch/DispatchSocket.h"
#include "sockets/dispatch/DispatchSocketDelegate.h"
#include "sockets/dispatch/DispatchSocketDelegateCall.h"
#include "sockets/dispatch/DispatchSocketPreBuffer.h"

namespace {
thread_local std::size_t allocationsOnThisThread = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocationsOnThisThread;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

class CountingDelegate : public DispatchSocketDelegate {
 public:
  void socketDidReadData(const std::shared_ptr<DispatchSocket>&, const SocketData& data,
                         long) override {
    ++reads;
    bytes += data.length();
  }
  void socketDidReadPartialDataOfLength(const std::shared_ptr<DispatchSocket>&, std::size_t length,
                                        long) override {
    bytes += length;
  }
  void socketDidWriteDataWithTag(const std::shared_ptr<DispatchSocket>&, long) override {
    ++writes;
  }
  void socketDidWritePartialDataOfLength(const std::shared_ptr<DispatchSocket>&, std::size_t length,
                                         long) override {
    bytes += length;
  }
  int reads = 0;
  int writes = 0;
  std::size_t bytes = 0;
};

// One call as the socket makes it: the work the delegate queue would hold, and the call itself
// when that work runs.
void makeCall(const std::shared_ptr<CountingDelegate>& delegate,
              DispatchSocketDelegateCall::Kind kind, const SocketData& data, long tag) {
  platform::dispatch::Queue::Work work =
      DispatchSocketDelegateCall::make(kind, delegate, nullptr, data, tag, 3);
  work();
}

}  // namespace

TEST(DelegateCallAllocationTest, ReadAndWriteCallsAllocateNothing) {
  using Kind = DispatchSocketDelegateCall::Kind;
  auto delegate = std::make_shared<CountingDelegate>();
  const SocketData line = SocketData::copy("a line\n", 7);
  const std::size_t before = allocationsOnThisThread;
  for (long tag = 1; tag <= 1000; ++tag) {
    makeCall(delegate, Kind::ReadData, line, tag);
    makeCall(delegate, Kind::ReadPartialData, {}, tag);
    makeCall(delegate, Kind::WriteData, {}, tag);
    makeCall(delegate, Kind::WritePartialData, {}, tag);
  }
  EXPECT_EQ(allocationsOnThisThread - before, 0u);
  EXPECT_EQ(delegate->reads, 1000);
  EXPECT_EQ(delegate->writes, 1000);
  EXPECT_EQ(delegate->bytes, 1000u * 7 + 2000u * 3);
}

// A queued call holds its delegate and its bytes until it has run, and lets them go with the
// work that carried it.
TEST(DelegateCallAllocationTest, AQueuedCallHoldsItsDelegateAndBytesUntilItHasRun) {
  using Kind = DispatchSocketDelegateCall::Kind;
  auto delegate = std::make_shared<CountingDelegate>();
  const SocketData line = SocketData::copy("a line\n", 7);
  std::vector<platform::dispatch::Queue::Work> queued;
  for (long tag = 0; tag < 4; ++tag) {
    queued.push_back(
        DispatchSocketDelegateCall::make(Kind::ReadData, delegate, nullptr, line, tag, 0));
  }
  EXPECT_EQ(delegate.use_count(), 5);
  EXPECT_EQ(line.storage().use_count(), 5);
  for (auto& work : queued) work();
  EXPECT_EQ(delegate->reads, 4);
  queued.clear();
  EXPECT_EQ(delegate.use_count(), 1);
  EXPECT_EQ(line.storage().use_count(), 1);
}

// A line reader asks for its terminator on every read, and the read then sizes itself against
// it again and again: the terminators are shared, a short one is kept inside the packet, and the
// checks those steps make cost nothing while they pass.
TEST(ReadPathAllocationTest, ALineReadAllocatesOnlyItsBuffer) {
  const SocketData terminators[] = {DispatchSocket::LFData(), DispatchSocket::CRLFData(),
                                    DispatchSocket::CRData(), DispatchSocket::ZeroData()};
  std::size_t before = allocationsOnThisThread;
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(DispatchSocket::LFData().view(), "\n");
    EXPECT_EQ(DispatchSocket::CRLFData().view(), "\r\n");
  }
  EXPECT_EQ(allocationsOnThisThread - before, 0u);

  DispatchSocketPreBuffer preBuffer(64);
  const std::string line = "request 7 abcdefghijklmnopqrstuvwxyz0123456789\r\nnext";
  preBuffer.ensureCapacityForWrite(line.size());
  std::memcpy(preBuffer.writeBuffer(), line.data(), line.size());
  preBuffer.didWrite(line.size());
  for (const SocketData& terminator : terminators) {
    before = allocationsOnThisThread;
    DispatchReadPacket packet(nullptr, 0, 0, -1, 0, terminator, 0);
    EXPECT_EQ(allocationsOnThisThread - before, 1u) << "the packet's own (empty) buffer only";
    before = allocationsOnThisThread;
    bool preBufferIt = false;
    bool found = false;
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(packet.readLengthForTermWithHint(4096, &preBufferIt), 4096u);
      EXPECT_TRUE(preBufferIt);
      packet.readLengthForTermWithPreBuffer(preBuffer, &found);
    }
    EXPECT_EQ(allocationsOnThisThread - before, 0u);
  }
  bool found = false;
  DispatchReadPacket crlf(nullptr, 0, 0, -1, 0, DispatchSocket::CRLFData(), 0);
  EXPECT_EQ(crlf.readLengthForTermWithPreBuffer(preBuffer, &found), line.size() - 4);
  EXPECT_TRUE(found);
}

// Work queued on an idle serial queue schedules a drain job on the pool; the job must not cost an
// allocation of its own (the queue's socket work goes through here on every event). The queue's
// FIFOs grow in blocks, so what is left is well under one allocation per item.
TEST(SocketQueueAllocationTest, SchedulingAnIdleSerialQueueAllocatesNothingPerItem) {
  auto queue = platform::dispatch::Queue::serial("alloc.test");
  int ran = 0;
  queue->async([&ran] { ++ran; });
  queue->sync([] {});
  constexpr int kItems = 600;
  const std::size_t before = allocationsOnThisThread;
  for (int i = 0; i < kItems; ++i) {
    queue->async([&ran] { ++ran; });  // idle: a drain job is scheduled from here
    queue->sync([] {});               // the queue idle again before the next one
  }
  EXPECT_LT(allocationsOnThisThread - before, static_cast<std::size_t>(kItems / 2));
  EXPECT_EQ(ran, kItems + 1);
}

// The closures the socket layer queues on every step (a read or write request: the socket and
// the packet; a source's delivery: the source; a block run on the socket queue: the socket and a
// std::function) are kept inside the queued work, with no allocation of their own.
TEST(SocketQueueAllocationTest, TheSocketLayersClosuresAreQueuedWithoutAllocating) {
  auto socketSide = std::make_shared<int>(1);
  auto packet = std::make_shared<std::string>("packet");
  std::function<void()> block = [] {};
  int ran = 0;
  std::vector<platform::dispatch::Queue::Work> queued;
  queued.reserve(3);
  const std::size_t before = allocationsOnThisThread;
  queued.emplace_back([self = socketSide, packet, &ran] { ran += *self; });
  queued.emplace_back([self = socketSide, &ran] { ran += *self; });
  queued.emplace_back([self = socketSide, block, &ran] {
    block();
    ran += *self;
  });
  for (auto& work : queued) work();
  EXPECT_EQ(allocationsOnThisThread - before, 0u);
  EXPECT_EQ(ran, 3);
}

// A socket keeps its last finished write's packet for the next write request: writes made one
// after another cost no packet each. (The queues' FIFOs take a block now and then as they cycle,
// well under one allocation per write; a packet per write would be one each.)
TEST(WritePathAllocationTest, WritesOneAfterAnotherReuseTheSocketsPacket) {
  sockettest::Server server("127.0.0.1");
  sockettest::Client client("127.0.0.1", server.port);
  auto sock = server.accepted();
  const SocketData line = SocketData::copy("a line\n", 7);
  constexpr int kWrites = 200;
  std::size_t during = 0;
  for (int tag = 0; tag <= kWrites; ++tag) {
    const std::size_t before = allocationsOnThisThread;
    sock->writeData(line, -1, tag);
    if (tag > 0) during += allocationsOnThisThread - before;  // the first makes the packet
    ASSERT_EQ(client.receive(7), "a line\n");
    ASSERT_TRUE(server.recorder->waitForCount("write", static_cast<std::size_t>(tag) + 1));
    sock->performBlock([] {});  // the socket queue has ended the write and kept its packet
  }
  EXPECT_LT(during, static_cast<std::size_t>(kWrites / 2));
}

// Records each read without keeping its bytes, as a server that answers a line and forgets it.
class ForgettingRecorder : public sockettest::Recorder {
 public:
  void socketDidReadData(const std::shared_ptr<DispatchSocket>&, const SocketData&,
                         long tag) override {
    record("read " + std::to_string(tag));
  }
};

// Grows the pool to its full size now: a thread the pool starts for a submission is made on the
// submitting thread, and would count there. As many jobs as there are processors (the pool's base
// is no larger), each waiting until all have started.
void startEveryPoolThread() {
  const unsigned jobs = std::max(4u, std::thread::hardware_concurrency());
  platform::dispatch::Semaphore allStarted, allDone;
  std::atomic<unsigned> started{0};
  for (unsigned i = 0; i < jobs; ++i) {
    platform::dispatch::Queue::global()->async([&] {
      if (++started == jobs) {
        for (unsigned j = 0; j < jobs; ++j) allStarted.signal();
      }
      allStarted.wait();
      allDone.signal();
    });
  }
  for (unsigned i = 0; i < jobs; ++i) allDone.wait();
}

// A socket keeps its last finished read's packet, and gets back the buffer the read collected in
// once the delegate lets the bytes go: reads made one after another allocate nothing.
TEST(ReadPathAllocationTest, ReadsOneAfterAnotherReuseThePacketAndTheBuffer) {
  startEveryPoolThread();
  sockettest::Server server("127.0.0.1", std::make_shared<ForgettingRecorder>());
  sockettest::Client client("127.0.0.1", server.port);
  auto sock = server.accepted();
  constexpr int kReads = 200;
  std::size_t during = 0;
  for (int tag = 0; tag <= kReads; ++tag) {
    const std::size_t before = allocationsOnThisThread;
    sock->readDataToData(DispatchSocket::LFData(), -1, tag);
    if (tag > 0) during += allocationsOnThisThread - before;  // the first makes them
    client.send("line " + std::to_string(tag) + "\n");
    ASSERT_TRUE(server.recorder->waitForCount("read", static_cast<std::size_t>(tag) + 1));
    // The delegate's call has returned and the socket queue has ended the read.
    server.delegateQueue->sync([] {});
    sock->performBlock([] {});
  }
  EXPECT_EQ(during, 0u);
}
