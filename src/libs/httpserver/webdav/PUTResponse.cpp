/*
 * Stores an uploaded body at one share item. Requests with Content-Range are refused, and a folder
 * or the root answers 405. Otherwise the body is moved in from its file or written through
 * ShareItem::store. Whether attributes were found before storing tells a new item (201) from a
 * replaced one (200).
 */
#include "httpserver/webdav/PUTResponse.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "httpserver/core/HTTPLogging.h"

namespace {

constexpr int kLogLevel = kHTTPConnectionLogLevel;

// The map is keyed case-sensitively while header names are not, hence a linear case-insensitive
// scan.
bool hasHeader(const PUTResponse::Headers& headers, const char* name) {
  for (const auto& entry : headers)
    if (strcasecmp(entry.first.c_str(), name) == 0) return true;
  return false;
}

}  // namespace

std::shared_ptr<PUTResponse> PUTResponse::failedUpload(const std::string& path, int error) {
  HTTP_LOG_ERROR(kLogLevel, "Failed writing upload to \"%s\"", path.c_str());
  return std::shared_ptr<PUTResponse>(new PUTResponse(ShareItem::lacksStorage(error) ? 507 : 403));
}

std::shared_ptr<PUTResponse> PUTResponse::initWithItem(const ShareItem& item,
                                                       const Headers& headers, const Body& body) {
  const std::string& path = item.relativePath();
  if (hasHeader(headers, "Content-Range")) {
    HTTP_LOG_ERROR(kLogLevel, "Content-Range not supported for upload to \"%s\"", path.c_str());
    return std::shared_ptr<PUTResponse>(new PUTResponse(400));
  }
  // The attributes are read once, before anything is stored, and serve both the folder test and
  // the 200/201 choice.
  std::optional<struct stat> attributes = item.attributes();
  if (item.isRoot() || (attributes && S_ISDIR(attributes->st_mode))) {
    // A folder (the served root included) is never replaced by a file.
    HTTP_LOG_ERROR(kLogLevel, "Failed writing upload to \"%s\"", path.c_str());
    return std::shared_ptr<PUTResponse>(new PUTResponse(405));
  }

  bool stored = false;
  if (const std::string* file = std::get_if<std::string>(&body)) {
    // The upload file lives in a private folder; it becomes readable like any served file.
    stored = item.moveInFrom(*file);
  } else if (const platform::Bytes* bytes = std::get_if<platform::Bytes>(&body)) {
    stored =
        item.store([&](int fd) { return ShareItem::writeAll(fd, bytes->data(), bytes->size()); });
  }
  // errno is passed as an argument, so the value from the failed store is kept before
  // failedUpload's logging runs; lacksStorage then picks 507 or 403.
  if (!stored) return failedUpload(path, errno);
  return std::shared_ptr<PUTResponse>(new PUTResponse(attributes ? 200 : 201));
}
