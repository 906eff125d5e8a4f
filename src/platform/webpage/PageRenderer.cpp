#include "platform/webpage/PageRenderer.h"

#include <cairo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/webpage/ImageHeader.h"
#include "platform/webpage/RendererSandbox.h"
#include "platform/webpage/WebPageLayout.h"

namespace platform {

namespace {

constexpr int kParentFd = 3;

// The page's pictures, decoded until their pixels would pass the budget; the rest are refused
// from their headers (and stand as pictures that could not be had).
WebPageLayout::Resources resourcesOf(const PageRenderRequest& request) {
  WebPageLayout::Resources resources;
  resources.stylesheets = request.stylesheets;
  long long budget = PageRenderer::kMaxPicturePixels;
  for (const auto& [url, bytes] : request.images) {
    std::shared_ptr<Image> image;
    auto size = ImageHeader::pixelSize(bytes);
    if (size && size->width > 0 && size->height > 0 && size->pixels() <= budget) {
      image = Image::imageWithData(bytes);
      if (image) budget -= size->pixels();
    }
    resources.images[url] = std::move(image);
  }
  return resources;
}

// URLs longer than any a notes page uses are not asked for.
std::vector<std::string> bounded(std::vector<std::string> urls) {
  std::erase_if(urls,
                [](const std::string& url) { return url.size() > PageRenderer::kMaxURLBytes; });
  return urls;
}

// `text` cut to at most `limit` bytes, between characters.
std::string cutBetweenCharacters(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

bool readAll(int fd, std::size_t limit, Bytes* out) {
  unsigned char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out->size() + static_cast<std::size_t>(n) > limit) return false;
    out->insert(out->end(), buffer, buffer + n);
  }
}

bool writeAll(int fd, const Bytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

PageRenderReply PageRenderer::render(const PageRenderRequest& request) {
  std::unique_ptr<WebPageLayout> layout =
      WebPageLayout::layOut(request.html, request.pageURL, resourcesOf(request),
                            request.viewportWidth, request.viewportHeight);
  PageRenderReply reply;
  reply.title = cutBetweenCharacters(layout->title(), kMaxTitleBytes);
  reply.pageWidth = std::max(0, layout->pageWidth());
  reply.pageHeight = std::max(0, layout->pageHeight());
  reply.cut = static_cast<int>(layout->cut());
  reply.wantedStylesheets = bounded(layout->wantedStylesheets());
  reply.wantedImages = bounded(layout->wantedImages());
  reply.pixelWidth = request.pixelWidth;
  reply.pixelHeight = request.pixelHeight;

  // Drawn as the view draws itself: the view's rectangle in white, then the page over it, cut at
  // the rectangle, through the view's own transformation to the picture's pixels.
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, request.pixelWidth, request.pixelHeight);
  cairo_t* cr = cairo_create(surface);
  const auto& m = request.matrix;
  cairo_matrix_t matrix;
  cairo_matrix_init(&matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
  if (cairo_matrix_invert(&matrix) == CAIRO_STATUS_SUCCESS) {
    cairo_matrix_init(&matrix, m[0], m[1], m[2], m[3], m[4], m[5]);
    cairo_set_matrix(cr, &matrix);
    int width = request.viewportWidth;
    int height = request.viewportHeight;
    Rect view{0, 0, request.viewWidth, request.viewHeight};
    GraphicsContext context(cr);
    context.setFillColor(Color::whiteColor());
    context.fillRect(view);
    double scale = 1;
    if (request.scalesPageToFit && reply.pageWidth > width) {
      scale = double(width) / reply.pageWidth;
    }
    cairo_save(cr);
    context.clipToRect(view);
    cairo_scale(cr, scale, scale);
    layout->draw(cr, static_cast<int>(std::ceil(width / scale)),
                 static_cast<int>(std::ceil(height / scale)));
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::size_t row = static_cast<std::size_t>(request.pixelWidth) * 4;
  reply.pixels.resize(row * request.pixelHeight);
  for (int y = 0; data && y < request.pixelHeight; ++y) {
    std::memcpy(reply.pixels.data() + row * y, data + static_cast<std::size_t>(stride) * y, row);
  }
  cairo_surface_destroy(surface);
  return reply;
}

int PageRenderer::runProcess(int argc, char** argv) {
  // Ended by the kernel with its parent, whichever way the parent goes; a parent gone before
  // this was set is seen as another parent.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2 || std::to_string(::getppid()) != argv[1]) return 2;
  RendererSandbox::dropPrivileges();
  Bytes input;
  if (!readAll(kParentFd, PageRenderRequest::kMaxBytes, &input)) return 3;
  std::optional<PageRenderRequest> request = PageRenderRequest::decode(input);
  if (!request) return 4;
  input = Bytes();
  // Nothing of the page has been looked at yet: what the page can reach from here on is only
  // what the filter leaves.
  std::string unconfined = RendererSandbox::enter();
  PageRenderReply reply = render(*request);
  reply.unconfined = std::move(unconfined);
  if (!writeAll(kParentFd, reply.encode())) return 5;
  // Nothing of the process's end is needed: the text shaping and font libraries' exit handlers
  // only free what the kernel takes back anyway.
  ::_exit(0);
}

}  // namespace platform
