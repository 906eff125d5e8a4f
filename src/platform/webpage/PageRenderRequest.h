#pragma once
// PageRenderRequest: what the web view asks its renderer process to draw: one page with the
// stylesheets and pictures fetched for it so far (pictures as the bytes that came, decoded only
// in the renderer), laid out for the view's size, and the drawing the view will show: a picture
// of `pixelWidth` x `pixelHeight` pixels, onto which the view's rectangle (origin 0, 0, in
// points) is mapped by `matrix`, as cairo's matrix (xx, yx, xy, yy, x0, y0).

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

struct PageRenderRequest {
  // The most a request may take on the wire: the page, its sheets and its pictures.
  static constexpr std::size_t kMaxBytes = 160u << 20;

  std::string pageURL;
  std::string html;
  // The size the page is laid out for (whole points), and the view's own size as drawn.
  int viewportWidth = 0;
  int viewportHeight = 0;
  double viewWidth = 0;
  double viewHeight = 0;
  bool scalesPageToFit = false;
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  int pixelWidth = 0;
  int pixelHeight = 0;
  // By absolute URL; an empty text or empty bytes stand for one that could not be had.
  std::map<std::string, std::string> stylesheets;
  std::map<std::string, Bytes> images;

  // The page's side of a request as the web view keeps it: every drawing of a load sends the
  // same shared bytes, never a copy. A null resource is one that could not be had.
  struct SharedPage {
    std::string pageURL;
    std::shared_ptr<const Bytes> html;
    std::map<std::string, std::shared_ptr<const Bytes>> stylesheets;
    std::map<std::string, std::shared_ptr<const Bytes>> images;
  };
  // A request's bytes as parts sent one after another.
  using Parts = std::vector<std::shared_ptr<const Bytes>>;

  // The bytes of this request's drawing of `page` (its own page fields are not read): only the
  // small parts are made, the page's text and resources go as the shared bytes themselves.
  Parts encodeDrawing(const SharedPage& page) const;
  Bytes encode() const;
  // Absent when the bytes are not one whole request.
  static std::optional<PageRenderRequest> decode(const Bytes& bytes);
};

}  // namespace platform
