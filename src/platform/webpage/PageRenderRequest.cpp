/*
 * Carries a draw request from the web view to the renderer process as wire bytes, and reads it
 * back there. encodeDrawing builds the stream as parts: small headers it writes itself, plus the
 * page's HTML and resources as the caller's shared buffers, so each drawing of a load reuses them.
 * Joined in order, the parts make one request. encode builds those shared buffers from its own
 * fields and joins the parts. decode checks every number against the renderer's bounds and
 * requires the stream to end right after the last image.
 */
#include "platform/webpage/PageRenderRequest.h"

#include <cmath>
#include <cstring>

#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/RenderWire.h"

namespace platform {

namespace {

constexpr std::int64_t kMagic = 0x3151455257454843;  // "CHEWREQ1"

// Doubles travel as their 64-bit pattern, so viewWidth, viewHeight and the matrix come back bit
// for bit.
std::int64_t bitsOf(double value) {
  std::int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double doubleOf(std::int64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

namespace {

std::shared_ptr<const Bytes> sharedText(const std::string& text) {
  return std::make_shared<const Bytes>(text.begin(), text.end());
}

// `count` then each URL and its bytes: the URL and the length in a small part of their own, the
// bytes as they are shared.
void writeResources(const std::map<std::string, std::shared_ptr<const Bytes>>& resources,
                    RenderWire::Writer* out, PageRenderRequest::Parts* parts) {
  // The count goes into the writer before the loop. With an empty map it stays there and ends up
  // at the head of the next part, which is why the caller flushes whatever is left.
  out->number(static_cast<std::int64_t>(resources.size()));
  for (const auto& [url, bytes] : resources) {
    out->text(url);
    // A null resource is written with length 0 and no bytes, so decode reads it as empty, the form
    // that stands for one that could not be had.
    out->number(bytes ? static_cast<std::int64_t>(bytes->size()) : 0);
    // Taking the writer's bytes empties it, so the shared bytes follow right after their length
    // and the next entry starts a fresh part.
    parts->push_back(std::make_shared<const Bytes>(out->take()));
    if (bytes && !bytes->empty()) parts->push_back(bytes);
  }
}

}  // namespace

PageRenderRequest::Parts PageRenderRequest::encodeDrawing(const SharedPage& page) const {
  Parts parts;
  RenderWire::Writer out;
  out.number(kMagic);
  out.number(viewportWidth);
  out.number(viewportHeight);
  out.number(scalesPageToFit ? 1 : 0);
  out.number(bitsOf(viewWidth));
  out.number(bitsOf(viewHeight));
  // All six entries go in cairo order xx, yx, xy, yy, x0, y0, and are read back into the same
  // array positions.
  for (double m : matrix) out.number(bitsOf(m));
  out.number(pixelWidth);
  out.number(pixelHeight);
  out.text(page.pageURL);
  // Only the HTML's length is written here. Its bytes follow as a part of their own, and joined
  // they read back as the text decode takes for `html`.
  out.number(page.html ? static_cast<std::int64_t>(page.html->size()) : 0);
  parts.push_back(std::make_shared<const Bytes>(out.take()));
  // An empty or null page adds no part, leaving just the zero length.
  if (page.html && !page.html->empty()) parts.push_back(page.html);
  writeResources(page.stylesheets, &out, &parts);
  writeResources(page.images, &out, &parts);
  Bytes rest = out.take();  // the count of an empty map at the end
  if (!rest.empty()) parts.push_back(std::make_shared<const Bytes>(std::move(rest)));
  return parts;
}

Bytes PageRenderRequest::encode() const {
  // Wraps this request's own fields as a SharedPage, so the single stream is built by the same
  // code as the split one.
  SharedPage page{pageURL, sharedText(html), {}, {}};
  for (const auto& [url, text] : stylesheets) page.stylesheets[url] = sharedText(text);
  for (const auto& [url, bytes] : images) page.images[url] = std::make_shared<const Bytes>(bytes);
  Bytes out;
  // The parts are joined in order; each stylesheet and image has already been copied once into its
  // shared buffer.
  for (const auto& part : encodeDrawing(page)) out.insert(out.end(), part->begin(), part->end());
  return out;
}

std::optional<PageRenderRequest> PageRenderRequest::decode(const Bytes& bytes) {
  RenderWire::Reader in(bytes.data(), bytes.size());
  PageRenderRequest request;
  std::int64_t magic = 0;
  int fit = 0;
  // Viewport sides must be 1 to kMaxSide and the fit flag 0 or 1 before any double is read.
  if (!in.number(&magic) || magic != kMagic ||
      !in.number(&request.viewportWidth, 1, PageRenderReply::kMaxSide) ||
      !in.number(&request.viewportHeight, 1, PageRenderReply::kMaxSide) || !in.number(&fit, 0, 1)) {
    return std::nullopt;
  }
  for (double* size : {&request.viewWidth, &request.viewHeight}) {
    std::int64_t bits = 0;
    if (!in.number(&bits)) return std::nullopt;
    *size = doubleOf(bits);
    // isfinite refuses NaN, which would pass both comparisons, and the infinities; a view 0 points
    // wide is allowed, unlike the viewport.
    if (!std::isfinite(*size) || *size < 0 || *size > PageRenderReply::kMaxSide)
      return std::nullopt;
  }
  request.scalesPageToFit = fit == 1;
  for (double& m : request.matrix) {
    std::int64_t bits = 0;
    if (!in.number(&bits)) return std::nullopt;
    m = doubleOf(bits);
    // Only finiteness is required of the matrix; a matrix that cannot be inverted is still
    // accepted here.
    if (!std::isfinite(m)) return std::nullopt;
  }
  if (!in.number(&request.pixelWidth, 1, PageRenderReply::kMaxSide) ||
      !in.number(&request.pixelHeight, 1, PageRenderReply::kMaxSide) ||
      !in.text(&request.pageURL) || !in.text(&request.html)) {
    return std::nullopt;
  }
  int count = 0;
  // At most 2^20 entries per map; a repeated URL keeps its last text.
  if (!in.number(&count, 0, 1 << 20)) return std::nullopt;
  for (int i = 0; i < count; ++i) {
    std::string url;
    std::string text;
    if (!in.text(&url) || !in.text(&text)) return std::nullopt;
    request.stylesheets[url] = std::move(text);
  }
  if (!in.number(&count, 0, 1 << 20)) return std::nullopt;
  for (int i = 0; i < count; ++i) {
    std::string url;
    Bytes image;
    // Images are read as raw bytes and stylesheets as text; either may be empty.
    if (!in.text(&url) || !in.bytes(&image)) return std::nullopt;
    request.images[url] = std::move(image);
  }
  // Any bytes left after the last image make the whole request absent.
  if (!in.atEnd()) return std::nullopt;
  return request;
}

}  // namespace platform
