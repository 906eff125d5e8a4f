#include "localserver/LocalHttpServer.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "httpserver/core/DocumentRoot.h"
#include "httpserver/core/HTTPConfig.h"
#include "httpserver/core/HTTPLogging.h"
#include "httpserver/core/HTTPServer.h"
#include "model/GlobalModel.h"
#include "model/LearnerFolder.h"
#include "platform/foundation/Descriptor.h"

namespace {

bool sameFolder(int fd, const DocumentRoot::Item& item) {
  struct stat attributes {};
  return ::fstat(fd, &attributes) == 0 && attributes.st_dev == item.attributes.st_dev &&
         attributes.st_ino == item.attributes.st_ino;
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
  servesUserFolder();
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::servesUserFolder() {
  // Made and opened with no link followed (see LearnerFolder): a folder that is there now is
  // the one served, where a name still free could be taken by a link before the first download
  // makes it.
  const std::string path = LearnerFolder::pathFor(GlobalModel::sharedModel()->userId());
  platform::Error refused;
  const platform::Descriptor folder = LearnerFolder::open(path, &refused);
  if (!folder) {
    const platform::Value* reason =
        platform::find(refused.userInfo(), platform::kLocalizedFailureReasonKey);
    HTTP_LOG_ERROR(kHTTPServerLogLevel, "LocalHttpServer: Refusing \"%s\": %s (%s)", path.c_str(),
                   reason ? reason->stringValue().c_str() : "",
                   refused.localizedDescription().c_str());
    _httpServer->setDocumentRoot(std::optional<std::string>());
    return false;
  }
  _httpServer->setDocumentRoot(std::optional<std::string>(path));
  // The server settles its folder by the path, through whatever link it holds then: it must
  // be the very folder opened above.
  const std::shared_ptr<HTTPConfig> config = _httpServer->config();
  const std::shared_ptr<const DocumentRoot>& root = config->root();
  std::optional<DocumentRoot::Item> served = root ? root->openItem("", nullptr) : std::nullopt;
  if (served && sameFolder(folder.get(), *served)) return true;
  HTTP_LOG_ERROR(kHTTPServerLogLevel, "LocalHttpServer: Refusing \"%s\": not the folder made",
                 path.c_str());
  _httpServer->setDocumentRoot(std::optional<std::string>());
  return false;
}

void LocalHttpServer::start() {
  fixHeapMappedBound();
  if (!servesUserFolder()) return;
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

void LocalHttpServer::setDocumeentRoot() { servesUserFolder(); }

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
