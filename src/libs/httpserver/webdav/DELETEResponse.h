#pragma once
// DELETEResponse: removes an item of the share (see ShareItem), a folder with its contents at any
// depth, in its factory, and answers how it went:
// - 200: it is gone, all of it;
// - 404: nothing bears the name (a missing item, or one reached only through a link leading out
//   of the root);
// - 403 for the served root itself, which is never removed;
// - 207 Multi-Status when members of a folder could not be removed: the body names each of them
//   (at most platform::ConfinedRemoval::kMaxReportedFailures) with its own status, and every
//   folder above one of them is kept; the rest is gone, so the client can deal with those and
//   delete again;
// - when the item itself could not be removed: 507 for want of room (a file system that needs
//   room to remove), 503 for want of descriptors or memory, 403 otherwise;
// - 503 as well when the removal was cut short at its budget of entries (what went stays gone,
//   and a DELETE again goes on with the rest).
// A member's status in the body follows the same rule.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "httpserver/core/HTTPDataResponse.h"
#include "httpserver/webdav/ShareItem.h"

class DELETEResponse : public HTTPDataResponse {
 public:
  // `item`: absent when the folder it lies in could not be opened.
  static std::shared_ptr<DELETEResponse> initWithItem(const std::optional<ShareItem>& item,
                                                      const std::string& relativePath);

  std::optional<int> status() override { return _status; }
  std::optional<std::map<std::string, std::string>> httpHeaders() override { return _headers; }

  // The status a removal that failed with `error` is answered with.
  static int statusForError(int error);

 private:
  explicit DELETEResponse(int status, platform::Bytes body = {},
                          std::map<std::string, std::string> headers = {})
      : HTTPDataResponse(std::move(body)), _status(status), _headers(std::move(headers)) {}
  // The 207 answer naming the members of `relativePath` that `outcome` kept.
  static std::shared_ptr<DELETEResponse> multiStatus(
      const std::string& relativePath, const platform::ConfinedRemoval::Outcome& outcome);

  const int _status;
  const std::map<std::string, std::string> _headers;
};
