/*
 * Receives WebDAV request bodies and turns each request into a response object.
 * prepareForBodyWithSize chooses either an in-memory buffer or a file made by mkstemp,
 * processBodyData appends each chunk, and finishBody closes the file. httpResponseForMethod then
 * hands the bytes or the file path to PUTResponse, DELETEResponse or DAVResponse. The first write
 * or close error is kept in uploadError_, and chunks arriving after it are ignored. discardBody
 * runs before each new body, at finishResponse, at die and in the destructor, so a temporary file
 * does not outlive its request.
 */
#include "httpserver/webdav/DAVConnection.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "httpserver/core/HTTPLogging.h"
#include "httpserver/core/RequestPath.h"
#include "httpserver/webdav/DAVResponse.h"
#include "httpserver/webdav/DELETEResponse.h"
#include "httpserver/webdav/PUTResponse.h"
#include "httpserver/webdav/ShareItem.h"
#include "platform/foundation/Paths.h"

namespace {

constexpr int kLogLevel = kHTTPConnectionLogLevel;
// Bodies declared larger than this go to a temporary file.
constexpr std::uint64_t kMaxMemoryBody = 1024 * 1024;
// The most an XML request body may hold: real LOCK and PROPFIND bodies are a few hundred bytes,
// and the whole body is held in memory to be parsed.
constexpr std::uint64_t kMaxXMLBodySize = 1024 * 1024;

}  // namespace

DAVConnection::DAVConnection(std::shared_ptr<DispatchSocket> newSocket,
                             std::shared_ptr<HTTPConfig> aConfig)
    : HTTPConnection(std::move(newSocket), std::move(aConfig)) {}

DAVConnection::~DAVConnection() { discardBody(); }

std::string DAVConnection::uploadFolder() {
  std::string folder = platform::Paths::temporary() + "/DAVUploads";
  ::mkdir(platform::Paths::temporary().c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

bool DAVConnection::supportsMethod(const std::string& method, const std::string&) {
  static const char* const kMethods[] = {"GET",   "HEAD", "PUT",  "DELETE", "OPTIONS", "PROPFIND",
                                         "MKCOL", "MOVE", "COPY", "LOCK",   "UNLOCK"};
  for (const char* supported : kMethods)
    if (method == supported) return true;
  return false;
}

bool DAVConnection::expectsRequestBodyFromMethod(const std::string& method, const std::string&) {
  if (method == "PUT" || method == "LOCK") return true;
  // A chunked body left unread would be taken for the next request's head, and a request
  // pipelined behind it lost; so it is read (within the cap) whatever the method does with it.
  if (announcesChunkedBody()) return true;
  // PROPFIND and MKCOL take a body only when a length announces one; without it they proceed with
  // no body.
  if (method == "PROPFIND" || method == "MKCOL")
    return request && request->headerField("Content-Length").has_value();
  return false;
}

bool DAVConnection::announcesChunkedBody() const {
  if (!request) return false;
  std::optional<std::string> transferEncoding = request->headerField("Transfer-Encoding");
  return transferEncoding && ::strcasecmp(transferEncoding->c_str(), "chunked") == 0;
}

std::uint64_t DAVConnection::maxRequestBodySize() {
  // Every method but PUT is capped at 1 MiB; before any request is known, the base connection's
  // cap applies.
  if (request && request->method() != "PUT") return kMaxXMLBodySize;
  return HTTPConnection::maxRequestBodySize();
}

void DAVConnection::prepareForBodyWithSize(std::uint64_t contentLength) {
  discardBody();
  uploadError_ = 0;
  // Example: a Content-Length of 1048576 stays in memory, while 1048577 goes to a temporary file.
  if (contentLength <= kMaxMemoryBody) {
    platform::Bytes buffer;
    buffer.reserve(static_cast<std::size_t>(contentLength));
    requestContentBody = std::move(buffer);
    return;
  }
  std::string path = uploadFolder() + "/upload-XXXXXX";
  // mkstemp rewrites the six X's in place, which is why the writable path.data() is passed, and it
  // creates the file exclusively with owner-only permissions.
  int fd = ::mkstemp(path.data());
  if (fd < 0) {
    // The body stays empty, and uploadError_ makes a PUT answer with this errno instead of storing
    // anything.
    uploadError_ = errno;
    return;
  }
  requestContentBody = path;
  requestContentStream = fd;
}

void DAVConnection::processBodyData(const SocketData& postDataChunk) {
  if (uploadError_ != 0) return;
  if (requestContentStream >= 0) {
    // The errno left by the failed write is kept as the reason the upload failed.
    if (!ShareItem::writeAll(requestContentStream, postDataChunk.bytes(), postDataChunk.length()))
      uploadError_ = errno;
  } else if (platform::Bytes* buffer = std::get_if<platform::Bytes>(&requestContentBody)) {
    buffer->insert(buffer->end(), postDataChunk.bytes(),
                   postDataChunk.bytes() + postDataChunk.length());
  }
}

void DAVConnection::closeStream() {
  if (requestContentStream < 0) return;
  // A close error is recorded as well, since some file systems only report write failures at
  // close; an earlier error is not overwritten.
  if (::close(requestContentStream) != 0 && uploadError_ == 0) uploadError_ = errno;
  requestContentStream = -1;
}

void DAVConnection::finishBody() { closeStream(); }

void DAVConnection::discardBody() {
  closeStream();
  if (const std::string* path = std::get_if<std::string>(&requestContentBody))
    ::unlink(path->c_str());  // already gone when a PUT moved it into place
  // Resetting to monostate keeps a repeated call, such as the destructor after finishResponse,
  // from unlinking the same path twice.
  requestContentBody = std::monostate();
}

void DAVConnection::finishResponse() {
  // The body is dropped before the base class finishes, so nothing of this request's body is left
  // for the next one.
  discardBody();
  HTTPConnection::finishResponse();
}

void DAVConnection::die() {
  discardBody();
  HTTPConnection::die();
}

std::optional<std::string> DAVConnection::relativePathForURI(
    const std::optional<std::string>& path) {
  std::optional<std::string> filePath = filePathForURI(path, true);
  if (!filePath || !config->root()) return std::nullopt;
  // Example: with document root "/srv/share" and file path "/srv/share/docs/a.txt", the relative
  // path is "docs/a.txt".
  std::string relativePath = pathBelowRoot(config->documentRoot().value_or(""), *filePath);
  // The share's work in progress is not one of its items.
  if (ShareItem::namesHiddenItem(relativePath)) return std::nullopt;
  return relativePath;
}

std::shared_ptr<HTTPResponse> DAVConnection::httpResponseForMethod(
    const std::string& method, const std::optional<std::string>& path) {
  std::optional<std::string> relativePath = relativePathForURI(path);
  if (!relativePath) return nullptr;
  // Files are opened beneath the root as the plain server opens them.
  if (method == "HEAD" || method == "GET")
    return HTTPConnection::httpResponseForMethod(method, path);

  const DocumentRoot& root = *config->root();

  if (method == "PUT") {
    // A failed upload is answered from its errno before any item is opened, so nothing partial is
    // stored.
    if (uploadError_ != 0) return PUTResponse::failedUpload(*relativePath, uploadError_);
    int openError = 0;
    std::optional<ShareItem> item = ShareItem::open(root, *relativePath, &openError);
    if (!item) return PUTResponse::failedUpload(*relativePath, openError);
    PUTResponse::Headers headers = request->allHeaderFields();
    // A file body is passed by its path, so the response can move the temporary file into place
    // instead of copying its bytes.
    if (const std::string* file = std::get_if<std::string>(&requestContentBody))
      return PUTResponse::initWithItem(*item, headers, *file);
    if (const platform::Bytes* bytes = std::get_if<platform::Bytes>(&requestContentBody))
      return PUTResponse::initWithItem(*item, headers, *bytes);
    HTTP_LOG_ERROR(kLogLevel, "Internal error");
    return nullptr;
  }

  // The result of ShareItem::open is passed on as it is, whether the item was found or not.
  if (method == "DELETE")
    return DELETEResponse::initWithItem(ShareItem::open(root, *relativePath), *relativePath);

  if (method == "OPTIONS" || method == "PROPFIND" || method == "MKCOL" || method == "MOVE" ||
      method == "COPY" || method == "LOCK" || method == "UNLOCK") {
    std::optional<platform::Bytes> body;
    if (const std::string* file = std::get_if<std::string>(&requestContentBody)) {
      // A file body is read back whole; maxRequestBodySize caps these methods at 1 MiB, so the
      // copy stays small.
      std::ifstream in(*file, std::ios::binary);
      body = platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (const platform::Bytes* bytes = std::get_if<platform::Bytes>(&requestContentBody)) {
      body = *bytes;
    } else if (!std::holds_alternative<std::monostate>(requestContentBody)) {
      HTTP_LOG_ERROR(kLogLevel, "Internal error");
      return nullptr;
    }
    return DAVResponse::initWithMethod(method, request->allHeaderFields(), body, *relativePath,
                                       root);
  }
  // Any method not listed above yields no response.
  return nullptr;
}
