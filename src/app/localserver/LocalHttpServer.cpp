#include "localserver/LocalHttpServer.h"

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "httpserver/core/HTTPServer.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Paths.h"

namespace {

std::string userDownloadFolder() {
  return platform::Paths::documents() + "/" + std::to_string(GlobalModel::sharedModel()->userId());
}

// The user's download folder, made now if it is not there yet: the server settles the folder it
// serves when it is given the path, and a folder that is there then is the one served, where a
// name still free could be taken by a link before the first download makes the folder.
std::string madeUserDownloadFolder() {
  const std::string folder = userDownloadFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// The heap's bound for taking a block from the kernel on its own, fixed where it starts: the
// sockets' buffers a long request head grows (the read-ahead, the head's read) then come from
// the kernel and go back to it when freed. Left free to rise, the bound follows the largest such
// buffer freed, and the next ones stay in the heap, resident among blocks still in use, long
// after their connections ended. The setting is the whole process's, so it is the
// application's to make, here where its media server first starts.
constexpr int kHeapMappedFrom = 128 * 1024;

void fixHeapMappedBound() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kHeapMappedFrom); });
}

}  // namespace

LocalHttpServer::LocalHttpServer() : _httpServer(HTTPServer::create()) {
  _httpServer->setType(std::string("_http._tcp."));
  // Loopback only: "localhost" listens on 127.0.0.1 and ::1.
  _httpServer->setInterface(std::string("localhost"));
  _httpServer->setPort(configuredPort());
  _httpServer->setDocumentRoot(std::optional<std::string>(madeUserDownloadFolder()));
}

LocalHttpServer::~LocalHttpServer() = default;

void LocalHttpServer::start() {
  fixHeapMappedBound();
  platform::Error error;
  if (_httpServer->start(&error) || _httpServer->isRunning()) return;
  const std::uint16_t configured = _httpServer->port();
  if (configured == 0) return;
  // The configured port is held (another copy of the application, any other program): a port
  // the system picks serves as well, since the player asks which port was bound. The next
  // start tries the configured port first again.
  _httpServer->setPort(0);
  _httpServer->start(&error);
  _httpServer->setPort(configured);
}

std::uint16_t LocalHttpServer::listeningPort() { return _httpServer->listeningPort(); }

bool LocalHttpServer::isRunning() { return _httpServer->isRunning(); }

void LocalHttpServer::setDocumeentRoot() {
  _httpServer->setDocumentRoot(std::optional<std::string>(madeUserDownloadFolder()));
}

void LocalHttpServer::stop() { _httpServer->stop(); }

std::uint64_t LocalHttpServer::requestsServed() const {
  return _httpServer ? _httpServer->requestsServed() : 0;
}

std::uint16_t LocalHttpServer::configuredPort() {
  const char* value = std::getenv("CHENGHENG_MEDIA_PORT");
  if (!value || !*value) return kLocalHttpServerDefaultPort;
  std::string text(value);
  if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return kLocalHttpServerDefaultPort;
  unsigned long port = std::stoul(text);
  return port <= 65535 ? static_cast<std::uint16_t>(port) : kLocalHttpServerDefaultPort;
}
