#include "httpserver/webdav/DELETEResponse.h"

#include "httpserver/core/HTTPLogging.h"

namespace {
constexpr int kLogLevel = kHTTPConnectionLogLevel;
}  // namespace

std::shared_ptr<DELETEResponse> DELETEResponse::initWithItem(const std::optional<ShareItem>& item,
                                                             const std::string& relativePath) {
  if (item && item->isRoot()) {
    HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\"", relativePath.c_str());
    return std::shared_ptr<DELETEResponse>(new DELETEResponse(403));
  }
  if (!item || !item->remove()) {
    HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\"", relativePath.c_str());
    return std::shared_ptr<DELETEResponse>(new DELETEResponse(404));
  }
  return std::shared_ptr<DELETEResponse>(new DELETEResponse(200));
}
