/*
 * Turns the removal of one share item into a DELETE answer. The root and a missing item are
 * refused before anything is touched. Otherwise the item's remove() runs and its outcome picks the
 * status. A lone failure on the item itself becomes a plain status through statusForError.
 * Failures on members become a 207 body from multiStatus, each entry with its own status from the
 * same mapping.
 */
#include "httpserver/webdav/DELETEResponse.h"

#include <cerrno>

#include "httpserver/core/HTTPLogging.h"
#include "httpserver/core/HTTPMessage.h"
#include "httpserver/webdav/DAVResponse.h"

namespace {
constexpr int kLogLevel = kHTTPConnectionLogLevel;
}  // namespace

// The order of the tests matters: an error that lacksStorage counts as want of room answers 507
// before any later test is tried. For the rest, EMFILE gives 503, ENOENT gives 404 and EACCES
// falls through to 403.
int DELETEResponse::statusForError(int error) {
  if (ShareItem::lacksStorage(error)) return 507;
  if (error == ENOENT) return 404;
  if (error == EMFILE || error == ENFILE || error == ENOMEM) return 503;
  return 403;
}

std::shared_ptr<DELETEResponse> DELETEResponse::initWithItem(const std::optional<ShareItem>& item,
                                                             const std::string& relativePath) {
  // The root is refused before the null test, so the served root is never handed to remove().
  if (item && item->isRoot()) {
    HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\"", relativePath.c_str());
    return std::shared_ptr<DELETEResponse>(new DELETEResponse(403));
  }
  if (!item) {
    HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\"", relativePath.c_str());
    return std::shared_ptr<DELETEResponse>(new DELETEResponse(404));
  }
  // No look before the removal: it finds the item missing itself (ENOENT, answered 404), in the
  // same step that removes it, so nothing can come or go between a look and the act.
  const platform::ConfinedRemoval::Outcome outcome = item->remove();
  if (outcome.removed()) return std::shared_ptr<DELETEResponse>(new DELETEResponse(200));
  // The removal stopped at its budget: what went stays gone, yet the answer is 503 and no body is
  // built.
  if (!outcome.finished) {
    HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\" (cut short)", relativePath.c_str());
    return std::shared_ptr<DELETEResponse>(new DELETEResponse(503));
  }
  const platform::ConfinedRemoval::Failure& first = outcome.failures.front();
  // A single failure with an empty path is the item itself, so a plain status with no body fits;
  // for example ENOENT gives 404. Several failures, or one on a member, go to the 207 body.
  if (outcome.failureCount == 1 && first.path.empty()) {
    HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\"", relativePath.c_str());
    return std::shared_ptr<DELETEResponse>(new DELETEResponse(statusForError(first.error)));
  }
  HTTP_LOG_ERROR(kLogLevel, "Failed deleting \"/%s\" (%zu members kept)", relativePath.c_str(),
                 outcome.failureCount);
  return multiStatus(relativePath, outcome);
}

std::shared_ptr<DELETEResponse> DELETEResponse::multiStatus(
    const std::string& relativePath, const platform::ConfinedRemoval::Outcome& outcome) {
  std::string xml = DAVResponse::kXMLPrologue;
  xml += "<D:multistatus xmlns:D=\"DAV:\">\n";
  for (const platform::ConfinedRemoval::Failure& failure : outcome.failures) {
    // For relativePath "a/b" and failure path "c/d" the href is "/a/b/c/d"; an empty failure path
    // names the item, "/a/b".
    const std::string href = "/" + relativePath + (failure.path.empty() ? "" : "/" + failure.path);
    const int status = statusForError(failure.error);
    // The href is escaped before it enters the XML, and the status line reads like "HTTP/1.1 403 "
    // with its reason phrase.
    xml += "<D:response><D:href>" + DAVResponse::hrefEscaped(href) +
           "</D:href><D:status>HTTP/1.1 " + std::to_string(status) + " " +
           HTTPMessage::reasonPhrase(status) + "</D:status></D:response>\n";
  }
  xml += "</D:multistatus>";
  return std::shared_ptr<DELETEResponse>(
      new DELETEResponse(207, platform::Bytes(xml.begin(), xml.end()),
                         {{"Content-Type", DAVResponse::kXMLContentType}}));
}
