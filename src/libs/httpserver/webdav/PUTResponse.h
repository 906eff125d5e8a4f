#pragma once
// PUTResponse: stores an uploaded body at an item of the share (see ShareItem), in its factory, and
// answers 201 (new), 200 (replaced), 400 ("Content-Range" is not supported), 405 (the path is a
// folder: a folder is never replaced by a file), 507 (no room for the body: a full disk or
// quota, or a write past the process's file-size limit) or 403 (the body could not be stored
// otherwise). A body held in memory is written to a new file under a hidden name and renamed into
// place; a body held in a file is renamed into place. Either way a failure leaves the old file as
// it was. No body.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "httpserver/core/HTTPStatusResponse.h"
#include "httpserver/webdav/ShareItem.h"

class PUTResponse : public HTTPStatusResponse {
 public:
  using Headers = std::map<std::string, std::string>;
  // The bytes, or the path of the file that holds them.
  using Body = std::variant<std::monostate, platform::Bytes, std::string>;

  // Stores `body` at `item`.
  static std::shared_ptr<PUTResponse> initWithItem(const ShareItem& item, const Headers& headers,
                                                   const Body& body);
  // An upload that could not be received or stored whole, for the reason `error` (an errno
  // value): 507 or 403 as above, nothing stored.
  static std::shared_ptr<PUTResponse> failedUpload(const std::string& path, int error);

 private:
  explicit PUTResponse(int status) : HTTPStatusResponse(status) {}
};
