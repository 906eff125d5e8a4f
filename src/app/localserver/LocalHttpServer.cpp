#include "localserver/LocalHttpServer.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "httpserver/core/DocumentRoot.h"
#include "httpserver/core/HTTPConfig.h"
#include "httpserver/core/HTTPLogging.h"
#include "httpserver/core/HTTPServer.h"
#include "model/GlobalModel.h"
#include "platform/foundation/Descriptor.h"
#include "platform/foundation/Paths.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` in `folder`, made when missing, itself and not what a link there names:
// its descriptor, or none (logged) when a link or anything but a folder bears the name.
platform::Descriptor openMadeFolder(int folder, const std::string& name, const std::string& path) {
  if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) {
    HTTP_LOG_ERROR(kHTTPServerLogLevel, "LocalHttpServer: Cannot make \"%s\": %s", path.c_str(),
                   std::strerror(errno));
    return platform::Descriptor();
  }
  platform::Descriptor fd(::openat(folder, name.c_str(), kFolderFlags));
  if (!fd)
    HTTP_LOG_ERROR(kHTTPServerLogLevel, "LocalHttpServer: Refusing \"%s\", not a folder: %s",
                   path.c_str(), std::strerror(errno));
  return fd;
}

// The user's download folder, <home>/Documents/<user id>, made where missing, each of its two
// steps below the home folder taken from the descriptor of the one before with no link
// followed: its descriptor and path, or none (logged) when a link or anything else stands in
// for either folder. A folder that is there now is the one served (see `servesUserFolder`),
// where a name still free could be taken by a link before the first download makes it.
platform::Descriptor openUserDownloadFolder(std::string* path) {
  const std::string home = platform::Paths::home();
  const std::string documents = platform::Paths::join(home, "Documents");
  *path = documents + "/" + std::to_string(GlobalModel::sharedModel()->userId());
  platform::Descriptor homeFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!homeFd) return platform::Descriptor();
  platform::Descriptor documentsFd = openMadeFolder(homeFd.get(), "Documents", documents);
  if (!documentsFd) return platform::Descriptor();
  return openMadeFolder(documentsFd.get(), path->substr(documents.size() + 1), *path);
}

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
  std::string path;
  const platform::Descriptor folder = openUserDownloadFolder(&path);
  if (!folder) {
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
