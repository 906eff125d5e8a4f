/*
 * Tests SocketStream read and write halves over real loopback TCP sockets, driven by the current
 * thread's RunLoop. `Listener` and `connectTo` make connected descriptor pairs. The fixture holds
 * one pair, and `watch` gives both halves a client that appends every event to that half's vector.
 * Each test creates a pair, sets any properties, calls `watch` to schedule it, opens both halves,
 * and then runs the loop until the events it expects have been recorded. Events arrive only while
 * the loop runs.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Assert.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/SocketStream.h"

using namespace platform;

namespace {

// A listening TCP socket on 127.0.0.1, port chosen by the kernel; `listening` false makes a
// bound socket that refuses connections.
struct Listener {
  // `addr` is value-initialised, so port zero lets the kernel pick a free port, and `getsockname`
  // reads it back. Without `listen`, the port is bound but connections to it are refused.
  explicit Listener(bool listening = true) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd, 8), 0);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
  // `SOCK_CLOEXEC` keeps accepted descriptors out of any process the test spawns.
  int accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  int fd;
  std::uint16_t port;
};

// Blocking connect to loopback. It succeeds before `accept` is called, because the kernel
// completes the handshake into the listener's backlog. The caller owns the returned descriptor.
int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

class SocketStreamTest : public ::testing::Test {
 protected:
  // Schedules both halves on the test's loop and records their events.
  void watch(const std::string& mode = kDefaultRunLoopMode) {
    // Both halves get the same event mask and the same callback, and `isReadStream` picks the
    // vector. Scheduling comes after `setClient`, so no event is dropped before a client exists.
    for (auto* stream : {&read_, &write_}) {
      (*stream)->setClient(0x1F, [this](SocketStream& s, unsigned event) {
        (s.isReadStream() ? readEvents_ : writeEvents_).push_back(event);
      });
      (*stream)->scheduleInRunLoop(loop_, mode);
    }
  }
  bool saw(const std::vector<unsigned>& events, unsigned event) {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  // The loop of the thread that runs the test. The cross-thread test depends on the loop's thread
  // being this one.
  std::shared_ptr<RunLoop> loop_ = RunLoop::current();
  SocketStream::ReadStream read_;
  SocketStream::WriteStream write_;
  std::vector<unsigned> readEvents_;
  std::vector<unsigned> writeEvents_;
};

TEST_F(SocketStreamTest, PairOverADescriptorCarriesBytesBothWaysAndReportsTheEnd) {
  Listener listener;
  int ours = connectTo(listener.port);
  int peer = listener.accept();
  std::tie(read_, write_) = SocketStream::createPairWithSocket(ours);
  ASSERT_TRUE(read_ && write_);
  EXPECT_EQ(read_->status(), StreamStatus::NotOpen);
  watch();
  ASSERT_TRUE(read_->open());
  ASSERT_TRUE(write_->open());
  // A second `open` on an already opened half returns false.
  EXPECT_FALSE(read_->open()) << "opened once only";
  // `open` only starts the work; both completion events come from running the loop.
  ASSERT_TRUE(loop_->runUntil([&] {
    return saw(readEvents_, kStreamEventOpenCompleted) &&
           saw(writeEvents_, kStreamEventCanAcceptBytes);
  }));
  // Each half's first event is `OpenCompleted`, before any bytes event.
  EXPECT_EQ(readEvents_.front(), kStreamEventOpenCompleted);
  EXPECT_EQ(writeEvents_.front(), kStreamEventOpenCompleted);

  const std::string out = "hello peer";
  // A ten-byte write on a fresh connected socket goes out in one call, so the full count comes
  // back.
  EXPECT_EQ(write_->write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()),
            static_cast<ssize_t>(out.size()));
  char got[32] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, 0), static_cast<ssize_t>(out.size()));
  EXPECT_EQ(std::string(got), out);

  ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
  ASSERT_TRUE(loop_->runUntil([&] { return saw(readEvents_, kStreamEventHasBytesAvailable); }));
  // Not told again until it reads.
  loop_->runFor(std::chrono::milliseconds(10));
  // Ten milliseconds of running with six bytes still unread must leave exactly one
  // `HasBytesAvailable`.
  EXPECT_EQ(std::count(readEvents_.begin(), readEvents_.end(), kStreamEventHasBytesAvailable), 1);
  EXPECT_TRUE(read_->hasBytesAvailable());
  std::uint8_t buf[4];
  // Reading 4 of the 6 bytes leaves 2 behind. That read re-arms the event, so a second
  // `HasBytesAvailable` follows, and the next read returns the remaining 2.
  EXPECT_EQ(read_->read(buf, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  ASSERT_TRUE(loop_->runUntil([&] {
    return std::count(readEvents_.begin(), readEvents_.end(), kStreamEventHasBytesAvailable) == 2;
  }));
  EXPECT_EQ(read_->read(buf, 4), 2);

  ::close(peer);
  // Closing the peer gives end-of-file. The read half then reports `EndEncountered`, its status is
  // `AtEnd`, and `read` returns 0.
  ASSERT_TRUE(loop_->runUntil([&] { return saw(readEvents_, kStreamEventEndEncountered); }));
  EXPECT_EQ(read_->status(), StreamStatus::AtEnd);
  EXPECT_EQ(read_->read(buf, 4), 0);

  // The descriptor stays the caller's unless the pair is told to close it.
  auto handle = read_->property(kStreamPropertySocketNativeHandle);
  // The native handle comes back as `sizeof(int)` bytes holding the descriptor. `memcpy` copies it
  // out without relying on the buffer's alignment.
  ASSERT_TRUE(handle && handle->asBytes() && handle->asBytes()->size() == sizeof(int));
  int fromProperty;
  std::memcpy(&fromProperty, handle->asBytes()->data(), sizeof(int));
  EXPECT_EQ(fromProperty, ours);
  // Setting the property on the write half shows on the read half, so the two halves share it.
  EXPECT_TRUE(write_->setProperty(kStreamPropertyShouldCloseNativeSocket, Value(true)));
  EXPECT_TRUE(read_->property(kStreamPropertyShouldCloseNativeSocket)->boolValue());
  read_->close();
  write_->close();
  EXPECT_EQ(read_->status(), StreamStatus::Closed);
  // `F_GETFD` fails with -1 only on a closed descriptor. After `close` the descriptor stays open,
  // and only releasing both halves closes it.
  EXPECT_NE(::fcntl(ours, F_GETFD), -1) << "open while a half is still held";
  read_.reset();
  write_.reset();
  EXPECT_EQ(::fcntl(ours, F_GETFD), -1);
}

TEST_F(SocketStreamTest, HostPairConnectsToALoopbackListener) {
  // One pass with a numeric host and one with a name. The event vectors are cleared because the
  // fixture is shared across passes, and assigning a new pair releases the previous one.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Listener listener;
    readEvents_.clear();
    writeEvents_.clear();
    std::tie(read_, write_) = SocketStream::createPairWithHost(host, listener.port);
    watch();
    ASSERT_TRUE(read_->open());
    ASSERT_TRUE(write_->open());
    ASSERT_TRUE(loop_->runUntil([&] {
      return saw(readEvents_, kStreamEventOpenCompleted) &&
             saw(writeEvents_, kStreamEventOpenCompleted);
    }));
    EXPECT_EQ(read_->status(), StreamStatus::Open);
    EXPECT_TRUE(read_->property(kStreamPropertySocketNativeHandle).has_value());
    read_->close();
    write_->close();
  }
}

TEST_F(SocketStreamTest, ARefusedConnectionIsAnError) {
  Listener refusing(false);
  std::tie(read_, write_) = SocketStream::createPairWithHost("127.0.0.1", refusing.port);
  watch();
  // Loopback refuses at once, so the open fails; a refusal that comes later is an error event.
  bool opened = read_->open();
  // Either outcome is accepted: a synchronous failure from `open`, or an error event once the loop
  // runs.
  if (opened) {
    ASSERT_TRUE(loop_->runUntil([&] { return saw(readEvents_, kStreamEventErrorOccurred); }));
  }
  EXPECT_EQ(read_->status(), StreamStatus::Error);
  EXPECT_EQ(read_->error(), (StreamError{StreamErrorDomain::POSIX, ECONNREFUSED}));
  // After the read half has failed, opening the write half returns false and carries the same
  // error.
  EXPECT_FALSE(write_->open());
  EXPECT_EQ(write_->error(), read_->error());
}

TEST_F(SocketStreamTest, EventsArriveOnlyInTheModesTheStreamIsScheduledIn) {
  Listener listener;
  int ours = connectTo(listener.port);
  int peer = listener.accept();
  std::tie(read_, write_) = SocketStream::createPairWithSocket(ours);
  // The pair closes `ours` when it is released at teardown, since this test never resets it.
  read_->setProperty(kStreamPropertyShouldCloseNativeSocket, Value(true));
  // Scheduled only in the mode "Other", so the default-mode `runFor` below must deliver nothing.
  watch("Other");
  read_->open();
  write_->open();
  loop_->runFor(std::chrono::milliseconds(10));
  EXPECT_TRUE(readEvents_.empty());
  // Running in "Other" for up to ten seconds delivers `OpenCompleted`.
  EXPECT_TRUE(loop_->runUntil([&] { return !readEvents_.empty(); }, seconds(10), "Other"));
  // Once the read half is unscheduled from its only mode, the byte sent next produces no
  // `HasBytesAvailable`. The event list stays at the one open event.
  read_->unscheduleFromRunLoop(loop_, "Other");
  ::send(peer, "x", 1, 0);
  loop_->runFor(std::chrono::milliseconds(10));
  EXPECT_EQ(readEvents_, (std::vector<unsigned>{kStreamEventOpenCompleted}));
  ::close(peer);
}

TEST_F(SocketStreamTest, OnceScheduledItsEntryPointsFailAnAssertionOnAnotherThread) {
  Listener listener;
  int ours = connectTo(listener.port);
  int peer = listener.accept();
  std::tie(read_, write_) = SocketStream::createPairWithSocket(ours);
  // Before it is scheduled, a pair is still being set up and may be touched anywhere.
  std::thread([this] {
    // Before `watch` schedules the pair, a call from another thread succeeds instead of throwing.
    EXPECT_TRUE(read_->setProperty(kStreamPropertyShouldCloseNativeSocket, Value(true)));
  }).join();
  watch();
  read_->open();
  write_->open();
  // A byte waits, so a read the check let through would not block.
  ASSERT_EQ(::send(peer, "y", 1, 0), 1);
  std::uint8_t byte = 0;
  // Every public entry point but the schedule calls; the one that closes comes last.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"status", [&] { read_->status(); }},
      {"open", [&] { read_->open(); }},
      {"read", [&] { read_->read(&byte, 1); }},
      {"write", [&] { write_->write(reinterpret_cast<const std::uint8_t*>("x"), 1); }},
      {"hasBytesAvailable", [&] { read_->hasBytesAvailable(); }},
      {"canAcceptBytes", [&] { write_->canAcceptBytes(); }},
      {"setClient", [&] { read_->setClient(kStreamEventNone, nullptr); }},
      {"giveBackForTLS", [&] { read_->giveBackForTLS(Bytes{0x16}); }},
      {"setProperty",
       [&] {
         write_->setProperty(kStreamPropertyNetworkServiceType,
                             Value(kStreamNetworkServiceTypeVoIP));
       }},
      {"close", [&] { write_->close(); }},
  };
  std::vector<std::string> refused;
  // Every call runs on a second thread. Each one that throws `AssertionFailure` is recorded by
  // name, in order, so equality with `all` shows that every entry point refused.
  std::thread([&] {
    for (const auto& [name, call] : calls) {
      try {
        call();
      } catch (const AssertionFailure&) {
        refused.push_back(name);
      }
    }
  }).join();
  std::vector<std::string> all;
  for (const auto& call : calls) all.push_back(call.first);
  EXPECT_EQ(refused, all);
  // On the loop's own thread the same calls go on.
  EXPECT_NE(read_->status(), StreamStatus::Error);
  ::close(peer);
}

TEST_F(SocketStreamTest, TlsBeforeOpeningAndUnknownPropertiesAreRefusedTheServiceTypeIsKept) {
  // Port 1 is never connected to here; the pair is only created and never opened.
  std::tie(read_, write_) = SocketStream::createPairWithHost("127.0.0.1", 1);
  // SSL settings are refused before opening, an unknown property name is refused, and the service
  // type accepts only a known value.
  EXPECT_FALSE(read_->setProperty(kStreamPropertySSLSettings, Value(Dictionary{})));
  EXPECT_FALSE(write_->setProperty("SomethingElse", Value(1)));
  EXPECT_FALSE(read_->setProperty(kStreamPropertyNetworkServiceType, Value("video")));
  EXPECT_TRUE(
      read_->setProperty(kStreamPropertyNetworkServiceType, Value(kStreamNetworkServiceTypeVoIP)));
  EXPECT_EQ(read_->property(kStreamPropertyNetworkServiceType),
            Value(kStreamNetworkServiceTypeVoIP));
  // There is no native handle until the pair has opened a socket.
  EXPECT_FALSE(read_->property(kStreamPropertySocketNativeHandle).has_value());
  // A negative descriptor or an empty host yields a pair whose read half is null.
  EXPECT_FALSE(SocketStream::createPairWithSocket(-1).first);
  EXPECT_FALSE(SocketStream::createPairWithHost("", 80).first);
}

}  // namespace
