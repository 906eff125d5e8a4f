#include "platform/media/WebView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Thread.h"
#include "platform/media/ResourceFetcher.h"
#include "platform/net/AddressScope.h"
#include "platform/net/URLError.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/webpage/HTMLPageBounds.h"
#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"
#include "platform/webpage/PageResourcePolicy.h"

namespace platform {

namespace {

// How many times a page is drawn as its resources (and the sheets those import) arrive: a chain
// of imports beyond this is left out rather than followed round after round.
constexpr int kMaxRenders = 4;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A kernel that refuses the renderer's filter refuses it for every page: each reason is said
// once. Main thread only.
void logUnconfinedOnce(const std::string& reason) {
  static auto* said = new std::set<std::string>;
  if (said->size() >= 8 || !said->insert(reason).second) return;
  SystemLog::write("the page renderer runs without its filter: " + reason);
}

// Clamped while still a double: a length beyond `int` has no conversion.
int clampedSide(double length) {
  if (!(length >= 1)) return 1;  // NaN included
  return static_cast<int>(std::min(length, double(PageRenderReply::kMaxSide)));
}

int wholePoints(double length) { return clampedSide(std::floor(length)); }

// The page's own request: once it has reached a public address, no later one of its redirects
// reaches another kind. `reachedPublic` says which it was.
URLRequest::AddressCheck pageCheck(WebView::AddressClassifier isPublic,
                                   std::shared_ptr<std::atomic<bool>> reachedPublic) {
  return [isPublic = std::move(isPublic), reachedPublic = std::move(reachedPublic)](
             const std::string& address, int port) {
    if (isPublic(address, port)) {
      *reachedPublic = true;
      return true;
    }
    return !reachedPublic->load();
  };
}

}  // namespace

// The renderer's pixels, kept as they came and drawn from where they are.
struct WebView::Picture {
  Target target;
  Bytes pixels;
  cairo_surface_t* surface = nullptr;

  Picture(const Target& t, Bytes p) : target(t), pixels(std::move(p)) {
    surface =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, target.pixelWidth,
                                            target.pixelHeight, target.pixelWidth * 4);
  }
  ~Picture() { cairo_surface_destroy(surface); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

WebView::WebView(const Rect& frame)
    : View(frame), reading_(dispatch::Queue::serial("web view names")) {
  setAddressClassifier(nullptr);
}

void WebView::setAddressClassifier(AddressClassifier isPublic) {
  if (!isPublic) {
    isPublic = [](const std::string& address, int) { return AddressScope::isPublic(address); };
  }
  isPublic_ = std::move(isPublic);
}

WebView::~WebView() {
  if (fetch_) fetch_->cancel();
  dropPage();
}

void WebView::loadRequest(const URLRequest& request) {
  assertMainThread("WebView::loadRequest");
  stopLoading();
  request_ = request;
  // The fetcher belongs to this view and reports nothing once cancelled, which the destructor
  // does, so the completion never outlives the view.
  URLRequest sent = request;
  if (!sent.timeLimit()) sent.setTimeLimit(kPageSeconds);
  pageReachedPublic_ = std::make_shared<std::atomic<bool>>(false);
  sent.setAddressCheck(pageCheck(isPublic_, pageReachedPublic_));
  fetch_ = ResourceFetcher::start(sent, true, [this](const FetchResult& r) { loadEnded(r); });
  if (auto d = delegate()) d->webViewDidStartLoad(*this);
}

void WebView::stopLoading() {
  assertMainThread("WebView::stopLoading");
  if (fetch_) fetch_->cancel();
  fetch_.reset();
  cancelFetches();
  dropReadings();
  rendering_.reset();
  loadUnderWay_ = false;
}

void WebView::setScalesPageToFit(bool scales) {
  if (scales == scalesPageToFit_) return;
  scalesPageToFit_ = scales;
  if (wantedTarget_) wantedTarget_->scalesPageToFit = scales;
  if (hasPage_ && !renderFailed_) startRender(currentTarget());
  setNeedsDisplay();
}

void WebView::loadEnded(const FetchResult& result) {
  fetch_.reset();
  if (result.error) {
    if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, *result.error);
    return;
  }
  html_.assign(result.body.begin(), result.body.end());
  statusCode_ = result.statusCode;
  dropPage();
  pageFolder_ = result.folder;
  // Owned by this view: `dropPage` (and so the view's end) cancels it.
  RunLoop::main()->performAfter(
      seconds(kResourcesSeconds), [this] { resourcesTimeUp(); }, this);
  // The renderer reads no more of a page than its bounds allow: the rest stays here.
  std::size_t sent = std::min(result.body.size(), HTMLPageBounds::kMaxBytes + 4);
  pageBytes_ = std::make_shared<const Bytes>(result.body.begin(), result.body.begin() + sent);
  named_ = std::make_shared<NamedResources>(request_ ? request_->url() : std::string());
  read(pageBytes_, std::nullopt);
  hasPage_ = true;
  loadUnderWay_ = true;
  ++renders_;
  startRender(currentTarget());
}

void WebView::cancelFetches() {
  for (auto& [key, fetch] : resourceFetches_) fetch->cancel();
  resourceFetches_.clear();
  queuedFetches_.clear();
}

void WebView::dropPage() {
  cancelFetches();
  rendering_.reset();
  picture_.reset();
  hasPage_ = false;
  loadUnderWay_ = false;
  title_.clear();
  stylesheets_.clear();
  images_.clear();
  pageBytes_.reset();
  held_.clear();
  pageFolder_.reset();
  dropReadings();
  named_.reset();
  RunLoop::main()->cancelPerforms(this);
  resourcesTimedOut_ = false;
  budget_ = std::make_shared<FetchBudget>(kMaxResourceBytes);
  renderFailed_ = false;
  unrendered_ = false;
  renders_ = 0;
  setNeedsDisplay();
}

WebView::Target WebView::currentTarget() const {
  return wantedTarget_ ? *wantedTarget_ : defaultTarget();
}

WebView::Target WebView::targetFor(const std::array<double, 6>& ctm, double* originX,
                                   double* originY) const {
  Rect b = bounds();
  cairo_matrix_t m;
  cairo_matrix_init(&m, ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]);
  cairo_matrix_translate(&m, b.x(), b.y());
  // Drawn from a whole device pixel: a view that moves by a fraction of a pixel (a smooth
  // scroll) shows the picture it has, half a pixel off at most, rather than start a renderer for
  // every fraction.
  m.x0 = std::round(m.x0);
  m.y0 = std::round(m.y0);
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  for (auto [x, y] :
       {std::pair{0.0, 0.0}, {b.width(), 0.0}, {0.0, b.height()}, {b.width(), b.height()}}) {
    cairo_matrix_transform_point(&m, &x, &y);
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  // The pixels start at whole device pixels, so the picture is drawn without resampling.
  *originX = std::floor(left);
  *originY = std::floor(top);
  Target target;
  target.matrix = {m.xx, m.yx, m.xy, m.yy, m.x0 - *originX, m.y0 - *originY};
  auto side = [](double from, double to) { return clampedSide(std::ceil(to) - from); };
  target.pixelWidth = side(*originX, right);
  target.pixelHeight = side(*originY, bottom);
  target.viewWidth = std::min(b.width(), double(PageRenderReply::kMaxSide));
  target.viewHeight = std::min(b.height(), double(PageRenderReply::kMaxSide));
  target.scalesPageToFit = scalesPageToFit_;
  return target;
}

// Before the view is drawn: as the screen draws it.
WebView::Target WebView::defaultTarget() const {
  double scale = Screen::mainScreen().scale();
  double x = 0, y = 0;
  return targetFor({scale, 0, 0, scale, 0, 0}, &x, &y);
}

void WebView::startRender(const Target& target) {
  PageRenderRequest request;
  Rect b = bounds();
  request.viewportWidth = wholePoints(b.width());
  request.viewportHeight = wholePoints(b.height());
  request.viewWidth = target.viewWidth;
  request.viewHeight = target.viewHeight;
  request.scalesPageToFit = target.scalesPageToFit;
  request.matrix = target.matrix;
  request.pixelWidth = target.pixelWidth;
  request.pixelHeight = target.pixelHeight;
  PageRenderRequest::SharedPage page{request_ ? request_->url() : std::string(), pageBytes_,
                                     stylesheets_, images_};
  renderingTarget_ = target;
  unrendered_ = false;
  // Owned by this view and cancelled with it (or with the next render), after which nothing is
  // reported.
  rendering_ = RendererProcess::start(
      rendererProgram_, request.encodeDrawing(page),
      PageRenderReply::maxBytes(target.pixelWidth, target.pixelHeight), limits_,
      [this](RendererProcess::Result result) { renderEnded(std::move(result)); });
}

void WebView::renderEnded(RendererProcess::Result result) {
  rendering_.reset();
  std::optional<PageRenderReply> reply;
  if (result.ok) {
    reply = PageRenderReply::decode(std::move(result.reply), renderingTarget_.pixelWidth,
                                    renderingTarget_.pixelHeight);
    if (!reply) result.reason = "the page renderer answered garbage";
  }
  if (!reply) {
    failLoad(result.reason);
    return;
  }
  // What the renderer asks for is not looked at: the page's resources are what the view's own
  // reading of its documents names, fetched whatever the renderer says.
  if (!reply->unconfined.empty()) logUnconfinedOnce(reply->unconfined);
  picture_ = std::make_shared<Picture>(renderingTarget_, std::move(reply->pixels));
  title_ = reply->title;
  setNeedsDisplay();
  resourcesChanged();
}

void WebView::failLoad(const std::string& reason) {
  renderFailed_ = true;
  cancelFetches();
  dropReadings();
  setNeedsDisplay();
  if (!std::exchange(loadUnderWay_, false)) return;
  Error error = urlError(kURLErrorCannotDecodeContentData, request_ ? request_->url() : "");
  error.userInfo()[kLocalizedFailureReasonKey] = reason;
  if (auto d = delegate()) d->webViewDidFailLoadWithError(*this, error);
}

void WebView::finishLoadWhenComplete() {
  if (!loadUnderWay_ || rendering_ || resourcesOutstanding()) return;
  loadUnderWay_ = false;
  if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

namespace {

std::string fetchKey(const std::string& url, bool stylesheet) {
  return (stylesheet ? "css " : "img ") + url;
}

}  // namespace

void WebView::fetchResource(const std::string& url, bool stylesheet) {
  if (resourcesTimedOut_) {
    (stylesheet ? stylesheets_ : images_)[url] = nullptr;
    return;
  }
  // Each URL comes once from the page's reading: it waits its turn.
  queuedFetches_.push_back(fetchKey(url, stylesheet));
}

void WebView::startQueuedFetches() {
  while (resourceFetches_.size() < kMaxFetchesAtOnce && !queuedFetches_.empty()) {
    std::string key = std::move(queuedFetches_.front());
    queuedFetches_.pop_front();
    bool stylesheet = key.starts_with("css ");
    std::string url = key.substr(4);
    // No body may pass what the page has left; what the other fetches take meanwhile comes off
    // the same budget as their bytes arrive.
    URLRequest request(url);
    request.setMaximumBodyLength(budget_->left());
    request.setTimeLimit(kResourceSeconds);
    // A public page's resources reach public addresses only.
    if (pageReachedPublic_->load()) {
      request.setAddressCheck([isPublic = isPublic_](const std::string& address, int port) {
        return isPublic(address, port);
      });
    }
    // Cancelled with the page (and so with this view), after which nothing is reported.
    resourceFetches_[key] = ResourceFetcher::start(
        request, true,
        [this, url, stylesheet](FetchResult r) { resourceArrived(url, stylesheet, std::move(r)); },
        budget_, pageFolder_);
  }
}

void WebView::resourceArrived(const std::string& url, bool stylesheet, FetchResult result) {
  resourceFetches_.erase(fetchKey(url, stylesheet));
  std::shared_ptr<const Bytes> body;
  // A failure, an error page and what came beyond the page's share of this process are left out
  // alike, as nothing.
  if (!result.error && isSuccess(result.statusCode)) {
    body = std::make_shared<const Bytes>(std::move(result.body));
    held_.push_back(std::move(result.held));
    if (stylesheet) read(body, url);
  }
  (stylesheet ? stylesheets_ : images_)[url] = std::move(body);
  unrendered_ = true;
  startQueuedFetches();
  resourcesChanged();
}

bool WebView::resourcesOutstanding() const {
  return !resourceFetches_.empty() || !queuedFetches_.empty() || readings_ > 0;
}

void WebView::resourcesChanged() {
  // litehtml takes styles and picture sizes in while it parses: once every resource the page
  // names is in (the sheets those name included), the page is drawn again with them.
  if (rendering_ || resourcesOutstanding()) return;
  if (unrendered_ && loadUnderWay_ && renders_ < kMaxRenders && !renderFailed_) {
    ++renders_;
    startRender(currentTarget());
    return;
  }
  finishLoadWhenComplete();
}

void WebView::read(std::shared_ptr<const Bytes> document, std::optional<std::string> sheetURL) {
  ++readings_;
  std::weak_ptr<Responder> weak = weak_from_this();
  // One reading at a time, in the order they were asked for: the page's first, then its sheets'.
  reading_->async([weak, reading = readingNumber_, named = named_, document = std::move(document),
                   sheetURL = std::move(sheetURL)] {
    std::string_view text(reinterpret_cast<const char*>(document->data()), document->size());
    auto names = sheetURL ? named->readStylesheet(*sheetURL, text) : named->readPage(text);
    RunLoop::main()->perform([weak, reading, names = std::move(names)] {
      if (auto self = std::static_pointer_cast<WebView>(weak.lock()))
        self->namesRead(reading, names);
    });
  });
}

void WebView::namesRead(std::uint64_t reading, const std::vector<NamedResources::Name>& names) {
  if (reading != readingNumber_) return;
  --readings_;
  for (const auto& name : names) fetchResource(name.url, name.stylesheet);
  startQueuedFetches();
  resourcesChanged();
}

void WebView::dropReadings() {
  ++readingNumber_;
  readings_ = 0;
}

void WebView::resourcesTimeUp() {
  if (!loadUnderWay_) return;
  resourcesTimedOut_ = true;
  for (const auto& [key, fetch] : resourceFetches_)
    fetchResource(key.substr(4), key.starts_with("css "));
  for (const auto& key : queuedFetches_) fetchResource(key.substr(4), key.starts_with("css "));
  cancelFetches();
  dropReadings();
  unrendered_ = true;
  resourcesChanged();
}

void WebView::drawRect(GraphicsContext& context, const Rect& rect) {
  View::drawRect(context, rect);
  if (!hasPage_) return;
  Rect b = bounds();
  if (std::floor(b.width()) <= 0 || std::floor(b.height()) <= 0) return;
  cairo_t* cr = context.cairo();
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  double originX = 0, originY = 0;
  Target wanted = targetFor({ctm.xx, ctm.yx, ctm.xy, ctm.yy, ctm.x0, ctm.y0}, &originX, &originY);
  // Drawn at another size or scale than its picture: the page is drawn again for it (what the
  // renderer was drawing for another one is dropped), and the picture it has is shown meanwhile.
  // A page the renderer failed on is not tried again.
  wantedTarget_ = wanted;
  const Target* latest = rendering_ ? &renderingTarget_ : picture_ ? &picture_->target : nullptr;
  if (!renderFailed_ && (!latest || !(*latest == wanted))) startRender(wanted);
  if (!picture_) return;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, picture_->surface, originX, originY);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace platform
