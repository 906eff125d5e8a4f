/*
 * RunLoopSocket is an asynchronous TCP socket driven by a run loop, which listens, connects and
 * reports through a delegate. Listening makes an IPv4 and, when it can, an IPv6 listener, and
 * run-loop sources on them call doAcceptFromSocket, which wraps each accepted descriptor in a new
 * socket with its own stream pair. Connecting by host hands name lookup and connection to a
 * SocketStream pair. Connecting by address runs a non-blocking connect whose writable event
 * reaches doConnectResult, and that method moves the descriptor into streams. Once both streams
 * report open, doStreamOpen records the descriptor, stops the connect timer, tells the delegate
 * and starts queued reads and writes. The shared state is theSocket4/6 (listening or connecting
 * descriptors), theNativeSocket4/6 (descriptors owned by streams), theFlags, theRunLoop and
 * theRunLoopModes, and every source, timer and stream is kept registered in each of those modes.
 */
#include "sockets/runloop/RunLoopSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Descriptor.h"

using platform::Bytes;
using platform::Error;
using platform::RunLoop;
using platform::RunLoopSource;
using platform::SocketStream;
using platform::StreamStatus;

namespace {

// Error domain used for getaddrinfo failures here and for NetDB-domain stream errors in
// errorFromStream, so both kinds look the same to callers.
constexpr const char* kNetDBDomain = "kCFStreamErrorDomainNetDB";

// Every public call takes an optional Error*, and a null one means the caller ignores the failure.
void setError(Error* out, Error error) {
  if (out) *out = std::move(error);
}

Error resolverError(int code) {
  return Error::withDescription(kNetDBDomain, code, gai_strerror(code));
}

Bytes bytesOf(const void* address, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(address);
  return Bytes(p, p + length);
}

// Peer or local address of a descriptor as a whole socket address; empty when the call fails.
std::optional<Bytes> addressOf(int fd, bool peer) {
  // A negative descriptor means there is no socket of that kind, so no system call is made.
  if (fd < 0) return std::nullopt;
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  if (rc != 0) return std::nullopt;
  // The storage is cut to the size of its family's struct, so hostOf and portOf can tell IPv4 from
  // IPv6 by length alone. Other families, such as local sockets, give no address.
  if (storage.ss_family == AF_INET) return bytesOf(&storage, sizeof(sockaddr_in));
  if (storage.ss_family == AF_INET6) return bytesOf(&storage, sizeof(sockaddr_in6));
  return std::nullopt;
}

// Only a length equal to sizeof(sockaddr_in) is read as IPv4, and any other non-empty address is
// read as sockaddr_in6, which is what addressOf produces for IPv6. No address gives an empty
// string.
std::string hostOf(const std::optional<Bytes>& address) {
  if (!address) return {};
  if (address->size() == sizeof(sockaddr_in)) {
    sockaddr_in a;
    std::memcpy(&a, address->data(), sizeof a);
    return RunLoopSocket::hostFromAddress4(a);
  }
  sockaddr_in6 a;
  std::memcpy(&a, address->data(), sizeof a);
  return RunLoopSocket::hostFromAddress6(a);
}

// Uses the same length rule as hostOf and returns 0 when there is no address.
std::uint16_t portOf(const std::optional<Bytes>& address) {
  if (!address) return 0;
  if (address->size() == sizeof(sockaddr_in)) {
    sockaddr_in a;
    std::memcpy(&a, address->data(), sizeof a);
    return RunLoopSocket::portFromAddress4(a);
  }
  sockaddr_in6 a;
  std::memcpy(&a, address->data(), sizeof a);
  return RunLoopSocket::portFromAddress6(a);
}

// Reads only the leading family field, so any buffer at least that long works. Empty or shorter
// input gives AF_UNSPEC, which connectToAddress rejects.
int familyOf(const std::optional<Bytes>& address) {
  if (!address || address->size() < sizeof(sa_family_t)) return AF_UNSPEC;
  sa_family_t family;
  std::memcpy(&family, address->data(), sizeof family);
  return family;
}

// How often a system-chosen port is chosen again when IPv6 cannot have the port IPv4 got.
constexpr int kPortChoices = 16;

}  // namespace

// A new socket is served only in the default mode and starts with pre-buffering on.
RunLoopSocket::RunLoopSocket(std::shared_ptr<RunLoopSocketDelegate> delegate, long userData)
    : theRunLoopModes{platform::kDefaultRunLoopMode},
      theDelegate(std::move(delegate)),
      theFlags(kEnablePreBuffering),
      theUserData(userData) {
  partialReadBuffer.reserve(256);
}

// Queues are emptied first, so the delegate hears about dropped packets while the streams still
// exist. Then deferred steps are cancelled, the streams are closed, the listeners are torn down
// and the connect timer is stopped.
RunLoopSocket::~RunLoopSocket() {
  // A socket that goes away without having been closed still tells its delegate; it can no
  // longer hand itself over, so the delegate hears nothing but a late close of the streams.
  emptyQueues();
  // Deferred steps are tagged with this, and performDeferred used the calling thread's loop while
  // theRunLoop was unset, so both loops must be cleared.
  if (theRunLoop) theRunLoop->cancelPerforms(this);
  RunLoop::current()->cancelPerforms(this);
  for (auto* stream : {&theReadStream, &theWriteStream}) {
    if (*stream) (*stream)->close();
  }
  closeListeners();
  if (theConnectTimer) theConnectTimer->invalidate();
}

// Throws and never returns, so callers such as listenOnInterface treat the code after it as
// unreachable on that path.
void RunLoopSocket::raise(const char* reason) const {
  throw platform::Exception(kRunLoopSocketException, reason);
}

// Codes without a case of their own, kCFSocketError among them, get the general text.
Error RunLoopSocket::errorWithCode(ErrorCode code) const {
  const char* text = "General CFSocket error";
  switch (code) {
    case kCanceledError:
      text = "Connection canceled";
      break;
    case kConnectTimeoutError:
      text = "Attempt to connect to host timed out";
      break;
    case kReadMaxedOutError:
      text = "Read operation reached set maximum length";
      break;
    case kReadTimeoutError:
      text = "Read operation timed out";
      break;
    case kWriteTimeoutError:
      text = "Write operation timed out";
      break;
    default:
      break;
  }
  return Error::withDescription(kRunLoopSocketErrorDomain, code, text);
}

void RunLoopSocket::setDelegate(std::shared_ptr<RunLoopSocketDelegate> delegate) {
  theDelegate = std::move(delegate);
}

// Reports true only when both queues are empty and no read or write is in progress.
bool RunLoopSocket::canSafelySetDelegate() const {
  return theReadQueue.empty() && theWriteQueue.empty() && !theCurrentRead && !theCurrentWrite;
}

// Prefers the IPv4 listening or connecting descriptor and returns -1 when neither exists.
int RunLoopSocket::getCFSocket() const { return theSocket4 >= 0 ? theSocket4 : theSocket6; }

void RunLoopSocket::enablePreBuffering() { theFlags |= kEnablePreBuffering; }

// Until a run loop is chosen, any thread passes.
void RunLoopSocket::checkForThreadSafety() const {
  if (theRunLoop && !theRunLoop->isCurrent()) {
    raise("Attempting to access RunLoopSocket instance from incorrect thread.");
  }
}

// accept and connect both require this: none of the four descriptor slots is in use and neither
// stream exists.
bool RunLoopSocket::isDisconnected() const {
  return theNativeSocket4 < 0 && theNativeSocket6 < 0 && theSocket4 < 0 && theSocket6 < 0 &&
         !theReadStream && !theWriteStream;
}

// A stream in the error state still counts, so this is false only when a stream is missing or is
// not open, opening, at end or closed.
bool RunLoopSocket::isConnected() {
  if (!theReadStream || !theWriteStream) return false;
  StreamStatus r = theReadStream->status();
  StreamStatus w = theWriteStream->status();
  bool readOk = r == StreamStatus::Open || r == StreamStatus::Reading || r == StreamStatus::Error;
  bool writeOk = w == StreamStatus::Open || w == StreamStatus::Writing || w == StreamStatus::Error;
  return readOk && writeOk;
}

// Either the listening or connecting descriptor, or the descriptor owned by the streams, makes the
// socket count as IPv4 (likewise for IPv6).
bool RunLoopSocket::isIPv4() const { return theNativeSocket4 >= 0 || theSocket4 >= 0; }
bool RunLoopSocket::isIPv6() const { return theNativeSocket6 >= 0 || theSocket6 >= 0; }

// --- Run-loop plumbing ---

void RunLoopSocket::runLoopAddSource(const std::shared_ptr<RunLoopSource>& source) {
  // Each of these helpers does nothing before a run loop is chosen or for a null item, and
  // otherwise repeats its call for every mode in theRunLoopModes.
  if (!theRunLoop || !source) return;
  for (const auto& mode : theRunLoopModes) theRunLoop->addSource(source, mode);
}

void RunLoopSocket::runLoopRemoveSource(const std::shared_ptr<RunLoopSource>& source) {
  if (!theRunLoop || !source) return;
  for (const auto& mode : theRunLoopModes) theRunLoop->removeSource(source, mode);
}

void RunLoopSocket::runLoopAddTimer(const std::shared_ptr<platform::Timer>& timer) {
  if (!theRunLoop || !timer) return;
  for (const auto& mode : theRunLoopModes) theRunLoop->addTimer(timer, mode);
}

void RunLoopSocket::runLoopRemoveTimer(const std::shared_ptr<platform::Timer>& timer) {
  if (!theRunLoop || !timer) return;
  for (const auto& mode : theRunLoopModes) theRunLoop->removeTimer(timer, mode);
}

void RunLoopSocket::runLoopUnscheduleReadStream() {
  if (!theReadStream) return;
  for (const auto& mode : theRunLoopModes) theReadStream->unscheduleFromRunLoop(theRunLoop, mode);
  // Clearing the client also drops the callback that holds the weak pointer, so the stream
  // delivers no further events.
  theReadStream->setClient(platform::kStreamEventNone, nullptr);
}

void RunLoopSocket::runLoopUnscheduleWriteStream() {
  if (!theWriteStream) return;
  for (const auto& mode : theRunLoopModes) theWriteStream->unscheduleFromRunLoop(theRunLoop, mode);
  theWriteStream->setClient(platform::kStreamEventNone, nullptr);
}

// Passes when no run loop has been chosen yet.
void RunLoopSocket::requireRunLoop(const char* text) const {
  platform::assertThat(!theRunLoop || theRunLoop->isCurrent(), text);
}

// Queues `step` for the next turn of the socket's loop, or of the current loop before one is
// chosen, in all modes and tagged with this so that cancelPerforms(this) can drop it. The weak
// pointer skips the step if the socket is gone by then.
void RunLoopSocket::performDeferred(void (RunLoopSocket::*step)()) {
  auto loop = theRunLoop ? theRunLoop : RunLoop::current();
  std::weak_ptr<RunLoopSocket> weak = weak_from_this();
  loop->performAfter(
      platform::Duration::zero(),
      [weak, step] {
        if (auto socket = weak.lock()) ((*socket).*step)();
      },
      this, theRunLoopModes);
}

// Moving loops or modes cancels the deferred steps, so these re-request both dequeues and a
// pending disconnect. Work queued before the change then still proceeds.
void RunLoopSocket::afterRunLoopChange() {
  performDeferred(&RunLoopSocket::maybeDequeueRead);
  performDeferred(&RunLoopSocket::maybeDequeueWrite);
  performDeferred(&RunLoopSocket::maybeScheduleDisconnect);
}

// The scheduled flags are cleared together with the cancel, so they keep matching what is actually
// queued. The result says whether the streams were unscheduled and so must be scheduled again.
bool RunLoopSocket::detachFromRunLoop() {
  if (theRunLoop) theRunLoop->cancelPerforms(this);
  theFlags &= ~(kDequeueReadScheduled | kDequeueWriteScheduled);
  // Streams are unscheduled only when both exist.
  bool haveStreams = theReadStream && theWriteStream;
  if (haveStreams) {
    runLoopUnscheduleReadStream();
    runLoopUnscheduleWriteStream();
  }
  runLoopRemoveSource(theSource4);
  runLoopRemoveSource(theSource6);
  runLoopRemoveTimer(theReadTimer);
  runLoopRemoveTimer(theWriteTimer);
  return haveStreams;
}

// Timers and sources go back first. attachStreamsToRunLoop then installs fresh clients and sets
// theRunLoop to streamRunLoop, or to the current loop when that is null. If the streams fail,
// false is returned without requesting the deferred steps again.
bool RunLoopSocket::reattachToRunLoop(bool haveStreams,
                                      const std::shared_ptr<RunLoop>& streamRunLoop) {
  runLoopAddTimer(theReadTimer);
  runLoopAddTimer(theWriteTimer);
  runLoopAddSource(theSource4);
  runLoopAddSource(theSource6);
  if (haveStreams && !attachStreamsToRunLoop(streamRunLoop, nullptr)) return false;
  afterRunLoopChange();
  return true;
}

// Passing the loop the socket already has returns true without detaching anything.
bool RunLoopSocket::moveToRunLoop(const std::shared_ptr<RunLoop>& runLoop) {
  requireRunLoop("moveToRunLoop must be called from within the current RunLoop!");
  if (!runLoop) return false;
  if (theRunLoop == runLoop) return true;
  bool haveStreams = detachFromRunLoop();
  // This must be set before reattaching, because every runLoopAdd helper registers on theRunLoop.
  theRunLoop = runLoop;
  return reattachToRunLoop(haveStreams, runLoop);
}

// An empty list is refused and an identical list is accepted unchanged. Reattaching with the
// current loop is valid because requireRunLoop has already checked that it is theRunLoop whenever
// one is set.
bool RunLoopSocket::setRunLoopModes(const std::vector<std::string>& modes) {
  requireRunLoop("setRunLoopModes must be called from within the current RunLoop!");
  if (modes.empty()) return false;
  if (modes == theRunLoopModes) return true;
  bool haveStreams = detachFromRunLoop();
  theRunLoopModes = modes;
  return reattachToRunLoop(haveStreams, RunLoop::current());
}

// Rather than detaching everything, each timer, source and stream is added for just the new mode.
// A mode already in the list returns true with no change.
bool RunLoopSocket::addRunLoopMode(const std::string& mode) {
  requireRunLoop("addRunLoopMode must be called from within the current RunLoop!");
  if (mode.empty()) return false;
  if (std::find(theRunLoopModes.begin(), theRunLoopModes.end(), mode) != theRunLoopModes.end()) {
    return true;
  }
  // Pending performs were queued for the old list of modes, so they are cancelled here and queued
  // again by afterRunLoopChange in every mode, the new one included.
  if (theRunLoop) theRunLoop->cancelPerforms(this);
  theFlags &= ~(kDequeueReadScheduled | kDequeueWriteScheduled);
  theRunLoopModes.push_back(mode);
  if (theRunLoop) {
    if (theReadTimer) theRunLoop->addTimer(theReadTimer, mode);
    if (theWriteTimer) theRunLoop->addTimer(theWriteTimer, mode);
    if (theSource4) theRunLoop->addSource(theSource4, mode);
    if (theSource6) theRunLoop->addSource(theSource6, mode);
    if (theReadStream) theReadStream->scheduleInRunLoop(theRunLoop, mode);
    if (theWriteStream) theWriteStream->scheduleInRunLoop(theRunLoop, mode);
  }
  afterRunLoopChange();
  return true;
}

// Removing a mode that is not in the list succeeds and does nothing. Removing the only mode fails,
// so the socket always keeps at least one.
bool RunLoopSocket::removeRunLoopMode(const std::string& mode) {
  requireRunLoop("addRunLoopMode must be called from within the current RunLoop!");
  if (mode.empty()) return false;
  auto it = std::find(theRunLoopModes.begin(), theRunLoopModes.end(), mode);
  if (it == theRunLoopModes.end()) return true;
  if (theRunLoopModes.size() == 1) return false;
  if (theRunLoop) theRunLoop->cancelPerforms(this);
  theFlags &= ~(kDequeueReadScheduled | kDequeueWriteScheduled);
  theRunLoopModes.erase(it);
  if (theRunLoop) {
    if (theReadTimer) theRunLoop->removeTimer(theReadTimer, mode);
    if (theWriteTimer) theRunLoop->removeTimer(theWriteTimer, mode);
    if (theSource4) theRunLoop->removeSource(theSource4, mode);
    if (theSource6) theRunLoop->removeSource(theSource6, mode);
    if (theReadStream) theReadStream->unscheduleFromRunLoop(theRunLoop, mode);
    if (theWriteStream) theWriteStream->unscheduleFromRunLoop(theRunLoop, mode);
  }
  afterRunLoopChange();
  return true;
}

// --- Accepting ---

bool RunLoopSocket::acceptOnPort(std::uint16_t port, Error* error) {
  return acceptOnInterface("", port, error);
}

// On success fd holds a non-blocking, close-on-exec listener, and on failure it is negative.
bool RunLoopSocket::createListener(int family, int& fd) {
  fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Both families listen on one port, so the IPv6 socket must not claim IPv4 as well.
  int one = 1;
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  return true;
}

// The public entry allows kPortChoices retries for the IPv6 port clash handled in
// listenOnInterface.
bool RunLoopSocket::acceptOnInterface(const std::string& interface, std::uint16_t port,
                                      Error* error) {
  return listenOnInterface(interface, port, error, kPortChoices);
}

// Resolves the interface to at most one IPv4 and one IPv6 address, creates the listeners and
// attaches sources, then binds and listens on IPv4 before IPv6 so that both can share one port. An
// empty interface means any address and "localhost" or "loopback" mean the loopback addresses;
// other names go through getaddrinfo.
bool RunLoopSocket::listenOnInterface(const std::string& interface, std::uint16_t port,
                                      Error* error, int portChoicesLeft) {
  if (!theDelegate) raise("Attempting to accept without a delegate. Set a delegate first.");
  if (!isDisconnected()) {
    raise("Attempting to accept while connected or accepting connections. Disconnect first.");
  }
  emptyQueues();

  std::optional<sockaddr_in> address4;
  std::optional<sockaddr_in6> address6;
  if (interface.empty() || interface == "localhost" || interface == "loopback") {
    // Only a named loopback interface narrows the address, while an empty interface binds the
    // wildcard.
    bool loopback = !interface.empty();
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    address4 = a4;
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
    address6 = a6;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* results = nullptr;
    // Eight bytes hold the longest 16-bit port, five digits, plus the terminating NUL.
    char service[8];
    std::snprintf(service, sizeof service, "%hu", port);
    int gai = ::getaddrinfo(interface.c_str(), service, &hints, &results);
    if (gai != 0) {
      setError(error, resolverError(gai));
      return false;
    }
    // Only the first result of each family is kept, and later ones are ignored.
    for (addrinfo* ai = results; ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET && !address4) {
        sockaddr_in a4;
        std::memcpy(&a4, ai->ai_addr, sizeof a4);
        address4 = a4;
      } else if (ai->ai_family == AF_INET6 && !address6) {
        sockaddr_in6 a6;
        std::memcpy(&a6, ai->ai_addr, sizeof a6);
        address6 = a6;
      }
    }
    ::freeaddrinfo(results);
    // A name that resolves but gives no IPv4 or IPv6 entry returns false without setting an error.
    if (!address4 && !address6) return false;
  }

  // Reports the general error and closes whichever listeners were made so far.
  auto fail = [&] {
    setError(error, errorWithCode(kCFSocketError));
    closeListeners();
    return false;
  };
  if (address4 && !createListener(AF_INET, theSocket4)) return fail();
  // An IPv6 socket that cannot be made is dropped without failing the call.
  if (address6 && !createListener(AF_INET6, theSocket6)) theSocket6 = -1;  // IPv4 alone

  // This must be set before attachSources, which picks readable interest and the accept path from
  // it.
  listening_ = true;
  attachSources(RunLoop::current());
  // SO_REUSEADDR has to be set before bind, which comes next.
  for (int fd : {theSocket4, theSocket6}) {
    int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (theSocket4 >= 0) {
    if (::bind(theSocket4, reinterpret_cast<sockaddr*>(&*address4), sizeof *address4) != 0 ||
        ::listen(theSocket4, SOMAXCONN) != 0) {
      return fail();
    }
    // With port 0 the IPv4 bind chose the port, and it is copied into the IPv6 address so both
    // listeners share it. For example, if IPv4 gets 50000, IPv6 then binds 50000 too.
    if (port == 0 && theSocket6 >= 0) address6->sin6_port = htons(localPort4());
  }
  if (theSocket6 >= 0) {
    if (::bind(theSocket6, reinterpret_cast<sockaddr*>(&*address6), sizeof *address6) != 0) {
      // The port the system chose for IPv4 may be held on IPv6 by another socket (a connection
      // from ::1 that got it as its own port): choose a port again rather than fail.
      if (port == 0 && errno == EADDRINUSE && portChoicesLeft > 0) {
        // Starts again from port 0 with one fewer choice, so after kPortChoices clashes (16 with
        // the public entry) the bind failure is reported instead.
        closeListeners();
        return listenOnInterface(interface, 0, error, portChoicesLeft - 1);
      }
      return fail();
    }
    if (::listen(theSocket6, SOMAXCONN) != 0) return fail();
  }
  // Set only after every listener that exists is bound and listening.
  theFlags |= kDidStartConnect;
  return true;
}

// Creates one source per existing descriptor. Listening sockets wake when readable (a connection
// is waiting) and connecting ones when writable (connect finished). The callback reads listening_
// when it fires and captures fd, so it knows which descriptor woke it. This also sets theRunLoop
// to the given loop.
void RunLoopSocket::attachSources(const std::shared_ptr<RunLoop>& runLoop) {
  std::weak_ptr<RunLoopSocket> weak = weak_from_this();
  auto make = [&](int fd) -> std::shared_ptr<RunLoopSource> {
    if (fd < 0) return nullptr;
    unsigned interest = listening_ ? RunLoopSource::kReadable : RunLoopSource::kWritable;
    return RunLoopSource::create(fd, interest, [weak, fd](unsigned) {
      auto socket = weak.lock();
      if (!socket) return;
      if (socket->listening_) {
        socket->doAcceptFromSocket(fd);
      } else {
        socket->doConnectResult(fd);
      }
    });
  };
  theSource4 = make(theSocket4);
  theSource6 = make(theSocket6);
  theRunLoop = runLoop;
  runLoopAddSource(theSource4);
  runLoopAddSource(theSource6);
}

// Sources are removed and invalidated before the descriptors close. Each slot ends at -1 and
// listening_ ends false, so a caller that wants to keep a descriptor must clear its slot first, as
// doConnectResult does.
void RunLoopSocket::closeListeners() {
  for (auto* source : {&theSource4, &theSource6}) {
    if (*source) {
      runLoopRemoveSource(*source);
      (*source)->invalidate();
      source->reset();
    }
  }
  for (int* fd : {&theSocket4, &theSocket6}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  listening_ = false;
}

// Accepts one connection per readable event. The new socket gets this socket's delegate and modes,
// and its streams take the descriptor. The delegate is told and may pick a run loop, then the
// streams are attached, the delegate may veto through onSocketWillConnect, and the streams are
// opened. Any failure closes the new socket.
void RunLoopSocket::doAcceptFromSocket(int listener) {
  platform::Descriptor accepted(
      ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // Descriptor 0 is a connection like any other.
  if (!accepted) return;
  auto newSocket = RunLoopSocket::create(theDelegate);
  newSocket->setRunLoopModes(theRunLoopModes);
  if (!newSocket->createStreamsFromNative(accepted.get(), nullptr)) {
    // No stream owns the descriptor yet: it is ours to close.
    accepted.reset();
    newSocket->close();
    return;
  }
  // Released only after the streams have taken it, since createStreamsFromNative makes them close
  // the native socket.
  const int fd = accepted.release();
  // The listener that woke decides the slot, so its family is the family of the connection.
  if (listener == theSocket4) {
    newSocket->theNativeSocket4 = fd;
  } else {
    newSocket->theNativeSocket6 = fd;
  }
  // The local copy keeps the delegate alive through the callbacks below, even if one of them
  // replaces theDelegate.
  auto me = self();
  auto delegate = theDelegate;
  if (delegate) delegate->onSocketDidAcceptNewSocket(me, newSocket);
  newSocket->theFlags |= kDidStartConnect;
  std::shared_ptr<RunLoop> runLoop;
  if (delegate && delegate->answers(RunLoopSocketDelegate::kWantsRunLoopForNewSocket)) {
    runLoop = delegate->onSocketWantsRunLoopForNewSocket(me, newSocket);
  }
  // Without a choice from the delegate, the new socket runs on the accepting thread's loop.
  if (!runLoop) runLoop = RunLoop::current();
  bool ok = newSocket->attachStreamsToRunLoop(runLoop, nullptr);
  if (ok && newSocket->theDelegate &&
      newSocket->theDelegate->answers(RunLoopSocketDelegate::kWillConnect)) {
    ok = newSocket->theDelegate->onSocketWillConnect(newSocket);
  }
  if (ok) ok = newSocket->openStreams(nullptr);
  if (!ok) newSocket->close();
}

// --- Connecting ---

bool RunLoopSocket::connectToHost(const std::string& host, std::uint16_t port, Error* error) {
  // A negative timeout means none, and startConnectTimeout then arms no timer.
  return connectToHost(host, port, -1.0, error);
}

// SocketStream looks up the host and connects, so no descriptor is known until doStreamOpen reads
// the native handle.
bool RunLoopSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout,
                                  Error* error) {
  if (!theDelegate) raise("Attempting to connect without a delegate. Set a delegate first.");
  if (!isDisconnected()) {
    raise("Attempting to connect while connected or accepting connections. Disconnect first.");
  }
  emptyQueues();
  auto fail = [&](std::optional<Error> failure) {
    if (failure) setError(error, *failure);
    close();
    return false;
  };
  // A missing stream means the pair could not be made, which is reported as a host-not-found
  // resolver error.
  std::tie(theReadStream, theWriteStream) = SocketStream::createPairWithHost(host, port);
  if (!theReadStream || !theWriteStream) {
    return fail(Error::withDescription(kNetDBDomain, EAI_NONAME, gai_strerror(EAI_NONAME)));
  }
  theReadStream->setProperty(platform::kStreamPropertyShouldCloseNativeSocket, true);
  theWriteStream->setProperty(platform::kStreamPropertyShouldCloseNativeSocket, true);
  Error failure;
  // With a null loop the streams are scheduled on the calling thread's loop.
  if (!attachStreamsToRunLoop(nullptr, &failure)) return fail(failure);
  if (theDelegate->answers(RunLoopSocketDelegate::kWillConnect) &&
      !theDelegate->onSocketWillConnect(self())) {
    return fail(errorWithCode(kCanceledError));
  }
  if (!openStreams(&failure)) return fail(failure);
  // The timer is armed only after both streams have opened successfully.
  startConnectTimeout(timeout);
  theFlags |= kDidStartConnect;
  return true;
}

bool RunLoopSocket::connectToAddress(const Bytes& remoteAddr, Error* error) {
  return connectToAddress(remoteAddr, nullptr, -1.0, error);
}

bool RunLoopSocket::connectToAddress(const Bytes& remoteAddr, double timeout, Error* error) {
  return connectToAddress(remoteAddr, nullptr, timeout, error);
}

// Creates a non-blocking socket of the remote address's family, optionally binds it to the
// interface address, watches it for writability and starts the connect. The result arrives in
// doConnectResult.
bool RunLoopSocket::connectToAddress(const Bytes& remoteAddr, const Bytes* interfaceAddr,
                                     double timeout, Error* error) {
  if (!theDelegate) raise("Attempting to connect without a delegate. Set a delegate first.");
  if (!isDisconnected()) {
    raise("Attempting to connect while connected or accepting connections. Disconnect first.");
  }
  emptyQueues();
  auto fail = [&](Error failure) {
    setError(error, std::move(failure));
    close();
    return false;
  };
  int family = familyOf(remoteAddr);
  // The required length follows from the family; for example AF_INET needs at least
  // sizeof(sockaddr_in) bytes. A shorter buffer or any other family is rejected before a socket is
  // made.
  std::size_t expected = family == AF_INET6  ? sizeof(sockaddr_in6)
                         : family == AF_INET ? sizeof(sockaddr_in)
                                             : 0;
  if (expected == 0 || remoteAddr.size() < expected) {
    return fail(Error::withDescription(kRunLoopSocketErrorDomain, kCFSocketError,
                                       "Remote address is not IPv4 or IPv6"));
  }
  // fd refers to the slot itself, so the new descriptor lands in theSocket4 or theSocket6, where
  // attachSources and doConnectResult find it.
  int& fd = family == AF_INET6 ? theSocket6 : theSocket4;
  fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fail(errorWithCode(kCFSocketError));
  if (interfaceAddr) {
    int localFamily = familyOf(*interfaceAddr);
    if (localFamily != AF_INET && localFamily != AF_INET6) {
      return fail(Error::withDescription(kRunLoopSocketErrorDomain, kCFSocketError,
                                         "Interface address is not IPv4 or IPv6"));
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(interfaceAddr->data()),
               static_cast<socklen_t>(interfaceAddr->size())) != 0) {
      return fail(Error::posix(errno));
    }
  }
  // With listening_ false, attachSources watches for writability and routes the event to
  // doConnectResult.
  listening_ = false;
  attachSources(RunLoop::current());
  if (theDelegate->answers(RunLoopSocketDelegate::kWillConnect) &&
      !theDelegate->onSocketWillConnect(self())) {
    return fail(errorWithCode(kCanceledError));
  }
  // EINPROGRESS is the normal result of a non-blocking connect, and completion comes through the
  // writable source. Passing `expected` as the length ignores any extra bytes in the buffer.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(remoteAddr.data()),
                static_cast<socklen_t>(expected)) != 0 &&
      errno != EINPROGRESS) {
    return fail(errorWithCode(kCFSocketError));
  }
  startConnectTimeout(timeout);
  theFlags |= kDidStartConnect;
  return true;
}

// Runs when the connecting descriptor turns writable, and SO_ERROR then holds the connect's
// outcome. On success the descriptor moves to its native slot, the source goes, and streams are
// built, scheduled and opened around it.
void RunLoopSocket::doConnectResult(int fd) {
  platform::assertThat(fd == theSocket4 || fd == theSocket6,
                       "Invalid parameter not satisfying: (sock == theSocket4) || (sock == "
                       "theSocket6)");
  int soError = 0;
  socklen_t length = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0 || soError != 0) {
    closeWithError(errorWithCode(kCFSocketError));
    return;
  }
  // The descriptor moves from the connecting socket to the streams.
  if (fd == theSocket4) {
    theNativeSocket4 = fd;
    theSocket4 = -1;
  } else {
    theNativeSocket6 = fd;
    theSocket6 = -1;
  }
  // The slot was cleared above, so this removes only the source and leaves the descriptor open.
  closeListeners();
  Error failure;
  if (!createStreamsFromNative(fd, &failure) || !attachStreamsToRunLoop(nullptr, &failure) ||
      !openStreams(&failure)) {
    closeWithError(failure);
  }
}

// On failure the error comes from whichever stream has one, and nothing is set if neither does.
bool RunLoopSocket::createStreamsFromNative(int fd, Error* error) {
  std::tie(theReadStream, theWriteStream) = SocketStream::createPairWithSocket(fd);
  if (!theReadStream || !theWriteStream) {
    if (auto failure = streamError()) setError(error, *failure);
    return false;
  }
  theReadStream->setProperty(platform::kStreamPropertyShouldCloseNativeSocket, true);
  theWriteStream->setProperty(platform::kStreamPropertyShouldCloseNativeSocket, true);
  return true;
}

// Sets theRunLoop to the given loop or the current one. The stream callbacks hold only weak
// pointers, so the streams do not keep the socket alive. Both streams are then scheduled in every
// mode.
bool RunLoopSocket::attachStreamsToRunLoop(const std::shared_ptr<RunLoop>& runLoop, Error* error) {
  theRunLoop = runLoop ? runLoop : RunLoop::current();
  std::weak_ptr<RunLoopSocket> weak = weak_from_this();
  bool clientsTaken = theReadStream->setClient(27, [weak](SocketStream&, unsigned event) {
    if (auto socket = weak.lock()) socket->doReadStreamEvent(event);
  }) && theWriteStream->setClient(29, [weak](SocketStream&, unsigned event) {
    if (auto socket = weak.lock()) socket->doWriteStreamEvent(event);
  });
  if (!clientsTaken) {
    if (auto failure = streamError()) setError(error, *failure);
    return false;
  }
  for (const auto& mode : theRunLoopModes) {
    theReadStream->scheduleInRunLoop(theRunLoop, mode);
    theWriteStream->scheduleInRunLoop(theRunLoop, mode);
  }
  return true;
}

// If the read stream fails to open, the write stream is not opened.
bool RunLoopSocket::openStreams(Error* error) {
  if (theReadStream->open() && theWriteStream->open()) return true;
  if (auto failure = streamError()) setError(error, *failure);
  return false;
}

// Returns until both open-complete flags are set, so whichever stream finishes opening second
// carries on.
void RunLoopSocket::doStreamOpen() {
  if (!(theFlags & kDidCompleteOpenForRead) || !(theFlags & kDidCompleteOpenForWrite)) return;
  // The native handle arrives as bytes holding an int, and a missing or short value closes the
  // socket with the stream's error.
  auto handle = theReadStream->property(platform::kStreamPropertySocketNativeHandle);
  if (!handle || !handle->asBytes() || handle->asBytes()->size() < sizeof(int)) {
    closeWithError(streamError());
    return;
  }
  int fd;
  std::memcpy(&fd, handle->asBytes()->data(), sizeof fd);
  // Only host connections arrive here with no descriptor recorded, and the peer's family picks the
  // slot. Accepted and address-connected sockets already have one.
  if (theNativeSocket4 < 0 && theNativeSocket6 < 0) {
    int family = familyOf(addressOf(fd, true));
    if (family == AF_INET) {
      theNativeSocket4 = fd;
    } else if (family == AF_INET6) {
      theNativeSocket6 = fd;
    } else {
      closeWithError(errorWithCode(kCFSocketError));
      return;
    }
  }
  // The connect timer stops before the delegate hears of the connection.
  endConnectTimeout();
  auto delegate = theDelegate;
  if (delegate && delegate->answers(RunLoopSocketDelegate::kDidConnectToHost)) {
    delegate->onSocketDidConnectToHost(self(), connectedHost(), connectedPort());
  }
  // Reads and writes queued before the connection completed start now.
  maybeDequeueRead();
  maybeDequeueWrite();
}

// Domain None with code 0 means no error. Each known domain maps to its own Error domain, and
// NetDB codes get resolver text.
std::optional<Error> RunLoopSocket::errorFromStream(const platform::StreamError& error) {
  using platform::StreamErrorDomain;
  switch (error.domain) {
    case StreamErrorDomain::None:
      if (error.code == 0) return std::nullopt;
      return Error("CFStreamError (unlisted domain)", error.code);
    case StreamErrorDomain::POSIX:
      return Error(platform::kPOSIXErrorDomain, error.code);
    case StreamErrorDomain::NetDB:
      return resolverError(error.code);
    case StreamErrorDomain::SSL:
      return Error("kCFStreamErrorDomainSSL", error.code);
  }
  return std::nullopt;
}

// A read-stream error takes precedence over a write-stream error.
std::optional<Error> RunLoopSocket::streamError() const {
  if (theReadStream && theReadStream->error().code != 0) {
    return errorFromStream(theReadStream->error());
  }
  if (theWriteStream && theWriteStream->error().code != 0) {
    return errorFromStream(theWriteStream->error());
  }
  return std::nullopt;
}

// The timeout is in seconds, and only a negative value skips the timer. The timer fires once and
// holds the socket weakly.
void RunLoopSocket::startConnectTimeout(double timeout) {
  if (timeout < 0) return;
  std::weak_ptr<RunLoopSocket> weak = weak_from_this();
  theConnectTimer = platform::Timer::create(platform::seconds(timeout), false, [weak](auto&) {
    if (auto socket = weak.lock()) socket->doConnectTimeout();
  });
  runLoopAddTimer(theConnectTimer);
}

// Works whether or not a timer exists, and always leaves theConnectTimer empty.
void RunLoopSocket::endConnectTimeout() {
  if (theConnectTimer) theConnectTimer->invalidate();
  theConnectTimer.reset();
}

// The timer is cleared first, then the socket closes with kConnectTimeoutError.
void RunLoopSocket::doConnectTimeout() {
  endConnectTimeout();
  closeWithError(errorWithCode(kConnectTimeoutError));
}

// --- Addresses ---

std::string RunLoopSocket::hostFromAddress4(const sockaddr_in& address) {
  // INET_ADDRSTRLEN fits any IPv4 text with its NUL, so a conversion failure is reported as an
  // AssertionFailure.
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) {
    throw platform::AssertionFailure("Cannot convert IPv4 address to string.");
  }
  return text;
}

std::string RunLoopSocket::hostFromAddress6(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text)) {
    throw platform::AssertionFailure("Cannot convert IPv6 address to string.");
  }
  return text;
}

// Ports are stored in network byte order and are returned in host order.
std::uint16_t RunLoopSocket::portFromAddress4(const sockaddr_in& address) {
  return ntohs(address.sin_port);
}

std::uint16_t RunLoopSocket::portFromAddress6(const sockaddr_in6& address) {
  return ntohs(address.sin6_port);
}

// Each of these asks the first descriptor that connectedAddress or localAddress picks.
std::string RunLoopSocket::connectedHost() const { return hostOf(connectedAddress()); }
std::uint16_t RunLoopSocket::connectedPort() const { return portOf(connectedAddress()); }
std::string RunLoopSocket::localHost() const { return hostOf(localAddress()); }
std::uint16_t RunLoopSocket::localPort() const { return portOf(localAddress()); }

// The listening or connecting descriptor is preferred over the one the streams own.
int RunLoopSocket::descriptorOf(bool four) const {
  if (four) return theSocket4 >= 0 ? theSocket4 : theNativeSocket4;
  return theSocket6 >= 0 ? theSocket6 : theNativeSocket6;
}

std::string RunLoopSocket::connectedHost4() const {
  return hostOf(addressOf(descriptorOf(true), true));
}
std::string RunLoopSocket::connectedHost6() const {
  return hostOf(addressOf(descriptorOf(false), true));
}
std::uint16_t RunLoopSocket::connectedPort4() const {
  return portOf(addressOf(descriptorOf(true), true));
}
std::uint16_t RunLoopSocket::connectedPort6() const {
  return portOf(addressOf(descriptorOf(false), true));
}
std::string RunLoopSocket::localHost4() const {
  return hostOf(addressOf(descriptorOf(true), false));
}
std::string RunLoopSocket::localHost6() const {
  return hostOf(addressOf(descriptorOf(false), false));
}
std::uint16_t RunLoopSocket::localPort4() const {
  return portOf(addressOf(descriptorOf(true), false));
}
std::uint16_t RunLoopSocket::localPort6() const {
  return portOf(addressOf(descriptorOf(false), false));
}

// Descriptors are tried in the order theSocket4, theSocket6, theNativeSocket4, theNativeSocket6.
// Only the first non-negative one is asked, and if that call fails the result is empty without
// trying the rest.
std::optional<Bytes> RunLoopSocket::connectedAddress() const {
  for (int fd : {theSocket4, theSocket6, theNativeSocket4, theNativeSocket6}) {
    if (fd >= 0) return addressOf(fd, true);
  }
  return std::nullopt;
}

std::optional<Bytes> RunLoopSocket::localAddress() const {
  for (int fd : {theSocket4, theSocket6, theNativeSocket4, theNativeSocket6}) {
    if (fd >= 0) return addressOf(fd, false);
  }
  return std::nullopt;
}

// Builds a one-line summary: both endpoints, queue lengths, progress of the current read and
// write, stream statuses, pending disconnects and whether the socket is connected.
std::string RunLoopSocket::description() {
  // Indexed by the integer value of StreamStatus, and a missing stream reads as entry 0.
  static const char* kStatus[] = {"not open", "opening", "open",   "reading",
                                  "writing",  "at end",  "closed", "has error"};
  auto side = [&](bool local) {
    bool four = isIPv4();
    bool six = isIPv6();
    char text[160];
    // With both families present, both hosts are printed beside the single port taken from the
    // first descriptor.
    if (four && six) {
      std::snprintf(
          text, sizeof text, "%s/%s %u", (local ? localHost4() : connectedHost4()).c_str(),
          (local ? localHost6() : connectedHost6()).c_str(), local ? localPort() : connectedPort());
    } else if (four || six) {
      std::snprintf(text, sizeof text, "%s %u", (local ? localHost() : connectedHost()).c_str(),
                    local ? localPort() : connectedPort());
    } else {
      return std::string("nowhere");
    }
    return std::string(text);
  };
  std::string out;
  out.reserve(150);
  char buffer[200];
  std::snprintf(buffer, sizeof buffer, "<RunLoopSocket %p", static_cast<const void*>(this));
  out += buffer;
  out += " local " + side(true) + " remote " + side(false) + " ";
  std::snprintf(buffer, sizeof buffer, "has queued %u reads %u writes, ",
                static_cast<unsigned>(theReadQueue.size()),
                static_cast<unsigned>(theWriteQueue.size()));
  out += buffer;
  if (!theCurrentRead.packet) {
    out += "no current read, ";
  } else {
    auto& p = *theCurrentRead.packet;
    // For example, a 200-byte read with 50 bytes done shows 25%. A read with readLength 0 and some
    // progress shows 100%.
    int percent = p.bytesDone == 0   ? 0
                  : p.readLength > 0 ? static_cast<int>(p.bytesDone * 100 / p.readLength)
                                     : 100;
    std::snprintf(buffer, sizeof buffer, "currently read %u bytes (%d%% done), ",
                  static_cast<unsigned>(p.buffer->size()), percent);
    out += buffer;
  }
  if (!theCurrentWrite.packet) {
    out += "no current write, ";
  } else {
    auto& p = *theCurrentWrite.packet;
    // For example, 250 of 1000 bytes written shows 25%, and an empty buffer shows 0%.
    int percent = p.bytesDone == 0 || p.buffer.empty()
                      ? 0
                      : static_cast<int>(p.bytesDone * 100 / p.buffer.length());
    std::snprintf(buffer, sizeof buffer, "currently written %u (%d%%), ",
                  static_cast<unsigned>(p.buffer.length()), percent);
    out += buffer;
  }
  auto status = [&](const std::shared_ptr<SocketStream>& s) {
    return kStatus[s ? static_cast<int>(s->status()) : 0];
  };
  std::snprintf(buffer, sizeof buffer, "read stream %p %s, ",
                static_cast<const void*>(theReadStream.get()), status(theReadStream));
  out += buffer;
  std::snprintf(buffer, sizeof buffer, "write stream %p %s",
                static_cast<const void*>(theWriteStream.get()), status(theWriteStream));
  out += buffer;
  if ((theFlags & kDisconnectAfterReads) && (theFlags & kDisconnectAfterWrites)) {
    out += ", will disconnect after reads & writes";
  } else if (theFlags & kDisconnectAfterReads) {
    out += ", will disconnect after reads";
  } else if (theFlags & kDisconnectAfterWrites) {
    out += ", will disconnect after writes";
  }
  if (!isConnected()) out += ", not connected";
  out += ">";
  return out;
}

// Each call returns a fresh copy of the delimiter bytes.
Bytes RunLoopSocket::CRLFData() { return {'\r', '\n'}; }
Bytes RunLoopSocket::CRData() { return {'\r'}; }
Bytes RunLoopSocket::LFData() { return {'\n'}; }
Bytes RunLoopSocket::ZeroData() { return {0}; }
