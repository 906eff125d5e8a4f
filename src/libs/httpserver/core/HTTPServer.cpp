/*
 * Implements the server: property getters read on the serial server queue and wait, while setters
 * queue their change there. `start` settles the document root, queues the sweep of a share's
 * hidden items onto the connection queue, listens, and then announces. Each accepted socket
 * becomes a connection built by the connection class with a fresh config. Connections and
 * WebSocket endpoints stay listed until their death notification or a stop. The server's last one
 * is kept listed until the heap has possibly been trimmed. All announcement work is funnelled onto
 * one run-loop thread and waited for.
 */
#include "httpserver/core/HTTPServer.h"

#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <mutex>

#include "httpserver/core/HTTPConnection.h"
#include "httpserver/core/HTTPLogging.h"
#include "httpserver/core/HTTPServerNotifications.h"
#include "httpserver/core/StandardPath.h"
#include "httpserver/core/WebSocket.h"
#include "httpserver/core/WebSocketBudget.h"
#include "httpserver/webdav/ShareItem.h"
#include "platform/foundation/Assert.h"
#include "platform/foundation/RunLoop.h"

namespace {

constexpr int kLogLevel = kHTTPServerLogLevel;

// Example: domain "D", code 3 and description "x" give `Error Domain=D Code=3 "x"`.
std::string describe(const platform::Error& error) {
  return "Error Domain=" + error.domain() + " Code=" + std::to_string(error.code()) + " \"" +
         error.localizedDescription() + "\"";
}

std::string describe(const platform::Dictionary& dictionary) {
  // The separator goes before every pair but the first, since until then `text` holds only "{".
  // Example: a=1, b=2 give "{a = 1; b = 2}", and an empty dictionary gives "{}".
  std::string text = "{";
  for (const auto& [key, value] : dictionary) {
    if (text.size() > 1) text += "; ";
    text += key + " = " + value.stringValue();
  }
  return text + "}";
}

// A write past the process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose default action
// ends the process, every connection and play in progress with it. Ignored, the write fails with
// EFBIG and only the request that made it is answered so (507). A handler the application set is
// left alone.
void ignoreFileSizeSignalOnce() {
  // Only the first `start` in the process checks and changes the disposition, even when several
  // servers start on different threads.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    // A null new action only reads the disposition. The function leaves when that query fails or
    // when anything but the default is set, whether SIG_IGN or an application handler.
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  });
}

// How many connections and endpoints must have ended since the heap last gave its free pages
// back before the server, once it has none left, has it give them back again: past a burst, not
// after each of a player's few requests.
constexpr std::size_t kTrimAfterEnded = 16;

}  // namespace

// `shared_from_this` cannot work inside the constructor, so the socket and observers that need a
// pointer to the server are made once a shared_ptr owns it.
std::shared_ptr<HTTPServer> HTTPServer::create() {
  std::shared_ptr<HTTPServer> server(new HTTPServer());
  server->setUp();
  return server;
}

HTTPServer::HTTPServer()
    : serverQueue(platform::dispatch::Queue::serial("HTTPServer")),
      connectionQueue(platform::dispatch::Queue::serial("HTTPConnection")),
      webSocketBudget_(std::make_shared<WebSocketBudget>()),
      _connectionClass(&HTTPConnection::initWithAsyncSocket<HTTPConnection>) {}

void HTTPServer::setUp() {
  // The socket holds the server only weakly, so it does not keep it alive; its delegate callbacks
  // run on the server queue.
  asyncSocket = DispatchSocket::create(
      std::weak_ptr<DispatchSocketDelegate>(
          std::static_pointer_cast<DispatchSocketDelegate>(shared_from_this())),
      serverQueue);
  connectionDidDieObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kHTTPConnectionDidDieNotification,
      [weak = weak_from_this()](const platform::Notification& notification) {
        if (auto self = weak.lock()) self->connectionDidDie(notification);
      });
  webSocketDidDieObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      kWebSocketDidDieNotification,
      [weak = weak_from_this()](const platform::Notification& notification) {
        if (auto self = weak.lock()) self->webSocketDidDie(notification);
      });
}

HTTPServer::~HTTPServer() {
  connectionDidDieObserver_.reset();
  webSocketDidDieObserver_.reset();
  // Whoever lets go last may be running on the server queue: the teardown runs here directly
  // rather than waiting for that queue.
  stopNow(false);
  // An empty delegate and no queue leave the socket nothing to call back into once the server is
  // gone.
  asyncSocket->setDelegate(DispatchSocket::DelegatePtr(), nullptr);
}

// --- Properties --------------------------------------------------------------------------------

std::optional<std::string> HTTPServer::documentRoot() {
  // The by-reference capture works only because `syncValue` returns after the block has run.
  return serverQueue->syncValue([&] { return _documentRoot; });
}

void HTTPServer::setDocumentRoot(std::optional<std::string> value) {
  // The strong `self` keeps the server alive until the change lands. Calling `openedRoot` here
  // settles the folder when the path is set, not at the first connection.
  serverQueue->async([self = shared_from_this(), value = std::move(value)] {
    self->_documentRoot = value;
    self->openedRoot();
  });
}

void HTTPServer::setDocumentRoot(const platform::Value& value) {
  if (value.isNull()) {
    setDocumentRoot(std::optional<std::string>());
    return;
  }
  const std::string* text = value.asText();
  if (!text) {
    // Indexed by the value's kind, so the table's order must match the order of the kinds.
    static const char* const kKindNames[] = {"NSNull",       "NSNumber", "NSNumber", "NSNumber",
                                             "NSString",     "NSData",   "NSDate",   "NSArray",
                                             "NSDictionary", "NSObject"};
    HTTP_LOG_WARN(kLogLevel, "%s: %s - Expecting NSString parameter, received %s parameter",
                  HTTP_LOG_FILE, "setDocumentRoot:", kKindNames[static_cast<int>(value.kind())]);
    return;
  }
  setDocumentRoot(std::optional<std::string>(*text));
}

HTTPServer::ConnectionClass HTTPServer::connectionClass() {
  return serverQueue->syncValue([&] { return _connectionClass; });
}

void HTTPServer::setConnectionClass(ConnectionClass value) {
  serverQueue->async(
      [self = shared_from_this(), value = std::move(value)] { self->_connectionClass = value; });
}

std::optional<std::string> HTTPServer::interface() {
  return serverQueue->syncValue([&] { return _interface; });
}

void HTTPServer::setInterface(std::optional<std::string> value) {
  serverQueue->async(
      [self = shared_from_this(), value = std::move(value)] { self->_interface = value; });
}

std::uint16_t HTTPServer::port() {
  return serverQueue->syncValue([&] { return _port; });
}

void HTTPServer::setPort(std::uint16_t value) {
  serverQueue->async([self = shared_from_this(), value] { self->_port = value; });
}

std::string HTTPServer::domain() {
  return serverQueue->syncValue([&] { return _domain; });
}

void HTTPServer::setDomain(std::string value) {
  serverQueue->async(
      [self = shared_from_this(), value = std::move(value)] { self->_domain = value; });
}

std::string HTTPServer::name() {
  return serverQueue->syncValue([&] { return _name; });
}

void HTTPServer::setName(std::string value) {
  serverQueue->async(
      [self = shared_from_this(), value = std::move(value)] { self->_name = value; });
}

std::optional<std::string> HTTPServer::type() {
  return serverQueue->syncValue([&] { return _type; });
}

void HTTPServer::setType(std::optional<std::string> value) {
  serverQueue->async(
      [self = shared_from_this(), value = std::move(value)] { self->_type = value; });
}

std::optional<platform::Dictionary> HTTPServer::TXTRecordDictionary() {
  return serverQueue->syncValue([&] { return txtRecordDictionary; });
}

void HTTPServer::setTXTRecordDictionary(std::optional<platform::Dictionary> value) {
  serverQueue->async([self = shared_from_this(), value = std::move(value)] {
    // The dictionary is stored even without an announcement, so a later `publishBonjour` uses it.
    // Absent, it clears the announced TXT data.
    self->txtRecordDictionary = value;
    if (!self->netService) return;
    std::optional<platform::Bytes> data;
    if (value) data = platform::NetService::dataFromTXTRecordDictionary(*value);
    // `performBonjourBlock` waits for the block, so references into this frame stay valid inside
    // it.
    auto service = self->netService;
    performBonjourBlock([&] { service->setTXTRecordData(data); });
  });
}

std::uint16_t HTTPServer::listeningPort() {
  return serverQueue->syncValue(
      [&]() -> std::uint16_t { return _isRunning ? asyncSocket->localPort() : 0; });
}

std::optional<std::string> HTTPServer::publishedName() {
  return serverQueue->syncValue([&]() -> std::optional<std::string> {
    if (!netService) return std::nullopt;
    std::string name;
    auto service = netService;
    // The service's name is read on the announcement thread, the thread its work runs on.
    performBonjourBlock([&] { name = service->name(); });
    return name;
  });
}

// --- Start and stop ----------------------------------------------------------------------------

bool HTTPServer::start(platform::Error* errPtr) {
  // Runs before the queue work, once per process.
  ignoreFileSizeSignalOnce();
  bool success = false;
  serverQueue->sync([&] {
    // Queued ahead of every connection's work, on the queue all of it runs on: what a share
    // left unfinished when its server last ended goes before any request is answered, and no
    // request of this server is then under way.
    if (std::shared_ptr<const DocumentRoot> root = openedRoot())
      connectionQueue->async([root] { ShareItem::sweepHiddenItems(*root); });
    platform::Error error;
    // An absent interface is passed as the empty string.
    success = asyncSocket->acceptOnInterface(_interface.value_or(""), _port, &error);
    if (success) {
      HTTP_LOG_INFO(kLogLevel, "%s: Started HTTP server on port %hu", HTTP_LOG_FILE,
                    asyncSocket->localPort());
      // `_isRunning` is set only on success, so `listeningPort` stays 0 after a failure.
      // Publishing comes after listening because it announces the socket's local port, which for
      // port 0 is known only now.
      _isRunning = true;
      publishBonjour();
    } else {
      HTTP_LOG_ERROR(kLogLevel, "%s: Failed to start HTTP Server: %s", HTTP_LOG_FILE,
                     describe(error).c_str());
      // `errPtr` is written only on failure.
      if (errPtr) *errPtr = error;
    }
  });
  return success;
}

void HTTPServer::stop(bool keepExistingConnections) {
  serverQueue->sync([&] { stopNow(keepExistingConnections); });
}

void HTTPServer::stopNow(bool keepExistingConnections) {
  unpublishBonjour();
  asyncSocket->disconnect();
  _isRunning = false;
  // Kept connections stay listed and leave later through their death notifications.
  if (keepExistingConnections) return;
  std::vector<std::shared_ptr<HTTPConnection>> stopped;
  {
    platform::MutexLock lock(connectionsLock);
    // The lists are emptied under their locks, but each `stop` runs after the lock is released,
    // since a teardown must not run under it. A death notification that follows finds nothing
    // listed.
    stopped.swap(connections);
    // The count is reset with the list, so an endpoint ending now sees no connections when
    // deciding whether it is the last.
    connectionCount_.store(0, std::memory_order_relaxed);
  }
  for (const auto& connection : stopped) connection->stop();
  std::vector<std::shared_ptr<WebSocket>> stoppedSockets;
  {
    platform::MutexLock lock(webSocketsLock);
    stoppedSockets.swap(webSockets);
    webSocketCount_.store(0, std::memory_order_relaxed);
  }
  for (const auto& ws : stoppedSockets) ws->stop();
}

bool HTTPServer::isRunning() {
  return serverQueue->syncValue([&] { return _isRunning; });
}

std::size_t HTTPServer::numberOfHTTPConnections() {
  platform::MutexLock lock(connectionsLock);
  return connections.size();
}

void HTTPServer::addWebSocket(std::shared_ptr<WebSocket> ws) {
  // Charged before it is listed and started, so all its output counts against the shared budget.
  ws->chargeOutputTo(webSocketBudget_);
  platform::MutexLock lock(webSocketsLock);
  webSockets.push_back(std::move(ws));
  webSocketCount_.store(webSockets.size(), std::memory_order_relaxed);
}

std::size_t HTTPServer::numberOfWebSocketConnections() {
  platform::MutexLock lock(webSocketsLock);
  return webSockets.size();
}

std::shared_ptr<HTTPConfig> HTTPServer::config() {
  return serverQueue->syncValue([&] { return makeConfig(); });
}

void HTTPServer::assertOnServerQueue() const {
  platform::assertThat(serverQueue == platform::dispatch::Queue::current(), "Invalid queue");
}

std::shared_ptr<HTTPConfig> HTTPServer::makeConfig() const {
  assertOnServerQueue();
  // `makeConfig` is const but the config takes a non-const server, hence the cast.
  return std::make_shared<HTTPConfig>(std::const_pointer_cast<HTTPServer>(shared_from_this()),
                                      openedRoot(), connectionQueue);
}

std::shared_ptr<const DocumentRoot> HTTPServer::openedRoot() const {
  assertOnServerQueue();
  if (!_documentRoot) {
    // With no root set, the cached root is dropped and new connections get none.
    root_.reset();
    return nullptr;
  }
  // The path is standardised before the comparison, so spellings that standardise alike reuse one
  // opened root.
  std::string path = standardizePath(*_documentRoot);
  // The root finds the folder that bears its name itself, request by request.
  if (!root_ || root_->path() != path) root_ = DocumentRoot::open(path);
  return root_;
}

// --- Connections -------------------------------------------------------------------------------

std::shared_ptr<platform::dispatch::Queue> HTTPServer::newSocketQueueForConnectionFromAddress(
    const platform::Bytes&, const std::shared_ptr<DispatchSocket>&) {
  return connectionQueue;
}

void HTTPServer::socketDidAcceptNewSocket(const std::shared_ptr<DispatchSocket>&,
                                          const std::shared_ptr<DispatchSocket>& newSocket) {
  assertOnServerQueue();
  // With no connection class, the accepted socket is closed at once.
  if (!_connectionClass) {
    newSocket->disconnect();
    return;
  }
  // Each connection gets a fresh config with the root current at accept time.
  std::shared_ptr<HTTPConnection> connection = _connectionClass(newSocket, makeConfig());
  if (!connection) {
    newSocket->disconnect();
    return;
  }
  {
    platform::MutexLock lock(connectionsLock);
    // Listed before `start`, so a death notification posted while it starts finds it.
    connections.push_back(connection);
    connectionCount_.store(connections.size(), std::memory_order_relaxed);
  }
  connection->start();
}

namespace {

// Where an ended connection or endpoint stood in its list.
enum class Listing { Absent, Last, Removed };

// Takes `dead` off `list` (its lock held), keeping `count` its length, into `removed` (released
// by the caller outside the lock: a teardown must not run under it). The last one of the server
// (`others` counts those of the other list) stays unless `evenTheLast`.
template <class T>
Listing unlist(std::vector<std::shared_ptr<T>>& list, const void* dead, bool evenTheLast,
               const std::atomic<std::size_t>& others, std::atomic<std::size_t>& count,
               std::shared_ptr<T>* removed) {
  // Matched by address only, since the notification carries just the object's identity.
  auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.get() == dead; });
  if (found == list.end()) return Listing::Absent;
  // The last one means it is alone in its list and the other list is empty. The other count is
  // read without its lock, as no code holds both locks. Example: connections [c] and
  // webSocketCount_ 0 give Last; with webSocketCount_ 1 they give Removed.
  if (!evenTheLast && list.size() == 1 && others.load(std::memory_order_relaxed) == 0)
    return Listing::Last;
  *removed = std::move(*found);
  list.erase(found);
  count.store(list.size(), std::memory_order_relaxed);
  return Listing::Removed;
}

}  // namespace

template <class Unlist>
void HTTPServer::forgetEnded(Unlist unlistUnlessLast) {
  // The first attempt never removes the server's last one.
  switch (unlistUnlessLast(false)) {
    case Listing::Absent:
      return;
    case Listing::Removed:
      connectionEnded(false);
      return;
    case Listing::Last:
      // The last one leaves its list only once the memory is back, so whoever sees the lists
      // empty sees what the process holds after them.
      connectionEnded(true);
      // If a stop emptied the list in between, this returns Absent and nothing more happens.
      unlistUnlessLast(true);
      return;
  }
}

void HTTPServer::connectionDidDie(const platform::Notification& notification) {
  const void* dead = notification.object.identity();
  // `removed` outlives the lambda, so the ended object's last reference here is dropped when this
  // method returns, outside `connectionsLock`.
  std::shared_ptr<HTTPConnection> removed;
  forgetEnded([&](bool evenTheLast) {
    platform::MutexLock lock(connectionsLock);
    return unlist(connections, dead, evenTheLast, webSocketCount_, connectionCount_, &removed);
  });
}

void HTTPServer::webSocketDidDie(const platform::Notification& notification) {
  const void* dead = notification.object.identity();
  std::shared_ptr<WebSocket> removed;
  forgetEnded([&](bool evenTheLast) {
    platform::MutexLock lock(webSocketsLock);
    return unlist(webSockets, dead, evenTheLast, connectionCount_, webSocketCount_, &removed);
  });
}

void HTTPServer::connectionEnded(bool wasLast) {
  // Connections and endpoints share this counter, and every end counts, last or not. Example: 20
  // end in a burst; the first 19 bring it to 19, the 20th is last and brings it to 20, at least
  // 16, so the heap is trimmed and the count reset. Three later single requests, each ending as
  // the last, reach 1, 2 and 3 and trim nothing.
  const std::size_t ended = endedSinceTrim_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!wasLast || ended < kTrimAfterEnded) return;
  endedSinceTrim_.store(0, std::memory_order_relaxed);
  // What many connections held at once is free in the heap now but stays resident: the heap
  // gives back by itself only what lies at the top of an arena, and the pool's threads each
  // allocated in arenas of their own.
  ::malloc_trim(0);
}

// --- Announcement ------------------------------------------------------------------------------

void HTTPServer::publishBonjour() {
  assertOnServerQueue();
  // Without a type, nothing is announced.
  if (!_type) return;
  // The socket's port is used, so a port chosen by the system (port 0) is announced as the real
  // one.
  netService = platform::NetService::create(_domain, *_type, _name, asyncSocket->localPort());
  netService->setDelegate(std::weak_ptr<platform::NetServiceDelegate>(
      std::static_pointer_cast<platform::NetServiceDelegate>(shared_from_this())));
  std::optional<platform::Bytes> txtRecordData;
  if (txtRecordDictionary)
    txtRecordData = platform::NetService::dataFromTXTRecordDictionary(*txtRecordDictionary);
  startBonjourThreadIfNeeded();
  auto service = netService;
  performBonjourBlock([&] {
    // The service is taken off any run loop and scheduled on the announcement thread's own before
    // publishing; the TXT data follows the publish.
    service->removeFromRunLoop();
    service->scheduleInRunLoop(platform::RunLoop::current());
    service->publish();
    if (txtRecordData) service->setTXTRecordData(txtRecordData);
  });
}

void HTTPServer::unpublishBonjour() {
  if (!netService) return;
  // `netService` is emptied before waiting on the announcement thread, so the server no longer
  // sees an announcement while it is being stopped.
  auto service = std::move(netService);
  netService.reset();
  performBonjourBlock([&] { service->stop(); });
}

void HTTPServer::republishBonjour() {
  // The strong `self` keeps the server alive until the queued work has run.
  serverQueue->async([self = shared_from_this()] {
    self->unpublishBonjour();
    self->publishBonjour();
  });
}

void HTTPServer::netServiceDidPublish(platform::NetService& ns) {
  HTTP_LOG_INFO(kLogLevel, "Bonjour Service Published: domain(%s) type(%s) name(%s)",
                ns.domain().c_str(), ns.type().c_str(), ns.name().c_str());
}

void HTTPServer::netServiceDidNotPublish(platform::NetService& ns,
                                         const platform::Dictionary& errorDict) {
  HTTP_LOG_WARN(kLogLevel, "Failed to Publish Service: domain(%s) type(%s) name(%s) - %s",
                ns.domain().c_str(), ns.type().c_str(), ns.name().c_str(),
                describe(errorDict).c_str());
}

std::shared_ptr<platform::Thread>& HTTPServer::bonjourThread() {
  // Never destroyed: the thread runs for the rest of the process.
  static auto* thread = new std::shared_ptr<platform::Thread>();
  // Returned by reference, so `startBonjourThreadIfNeeded` assigns the thread into this slot.
  return *thread;
}

void HTTPServer::startBonjourThreadIfNeeded() {
  // One flag for the process: every server shares the one thread.
  static platform::dispatch::OnceFlag once;
  platform::dispatch::once(
      once, [] { bonjourThread() = platform::Thread::startWithRunLoop("HTTPServer Bonjour"); });
}

void HTTPServer::executeBonjourBlock(const std::function<void()>& block) {
  // Fails when the block runs anywhere but on the announcement thread's run loop.
  platform::assertThat(bonjourThread()->runLoop()->isCurrent(), "Executed on incorrect thread");
  block();
}

void HTTPServer::performBonjourBlock(const std::function<void()>& block) {
  startBonjourThreadIfNeeded();
  auto runLoop = bonjourThread()->runLoop();
  // On the thread itself the block runs directly, since waiting for its own run loop would never
  // return.
  if (runLoop->isCurrent()) {
    executeBonjourBlock(block);
    return;
  }
  // Waits for the block, so callers may capture locals by reference.
  runLoop->performAndWait([&] { executeBonjourBlock(block); });
}
