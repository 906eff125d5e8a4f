#pragma once
// DELETEResponse: removes an item of the share (see ShareItem), a folder with its contents, in
// its factory, and answers 200 (it existed), 404 (it could not be removed, a missing item or
// one reached only through a link leading out of the root included) or 403 for the served root
// itself, which is never removed. No body.

#include <memory>
#include <optional>
#include <string>

#include "httpserver/core/HTTPStatusResponse.h"
#include "httpserver/webdav/ShareItem.h"

class DELETEResponse : public HTTPStatusResponse {
 public:
  // `item`: absent when the folder it lies in could not be opened.
  static std::shared_ptr<DELETEResponse> initWithItem(const std::optional<ShareItem>& item,
                                                      const std::string& relativePath);

 private:
  explicit DELETEResponse(int status) : HTTPStatusResponse(status) {}
};
