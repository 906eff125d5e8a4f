#pragma once
// What the web view tests share: a delegate that notes what it hears, in order, and the last
// error, and the view drawn alone.

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/WebView.h"
#include "platform/ui/GraphicsContext.h"

namespace mediatest {

class Recorder : public platform::WebViewDelegate {
 public:
  void webViewDidStartLoad(platform::WebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(platform::WebView&) override { events.push_back("finish"); }
  void webViewDidFailLoadWithError(platform::WebView&, const platform::Error& e) override {
    events.push_back("fail");
    error = e;
  }
  bool ended() const {
    return !events.empty() && (events.back() == "finish" || events.back() == "fail");
  }
  // Why the load failed, for a test's message; empty when it did not.
  std::string reason() const {
    if (!error) return "";
    auto found = error->userInfo().find(platform::kLocalizedFailureReasonKey);
    return found == error->userInfo().end() ? "" : found->second.stringValue();
  }

  std::vector<std::string> events;
  std::optional<platform::Error> error;
};

// A page whose layout keeps its renderer busy for a while: a selector litehtml matches against
// every ancestor of 120 nested blocks.
inline const std::string kSlowPage = [] {
  std::string page =
      "<html><head><style>section div div div div span { color: red }</style></head><body><p>";
  for (int i = 0; i < 120; ++i) page += "<div>";
  return page + "<span>讲义</span></body></html>";
}();

// A view whose renderer has real time to spare. The tests hold a page to the renderer's CPU time
// (the default 5 s), which a busy machine does not stretch, not to its real-time deadline, which
// a sanitizer build on a busy machine passes on ordinary pages. Tests of a limit set their own.
inline std::shared_ptr<platform::WebView> patientView(platform::Rect frame) {
  auto view = platform::WebView::create(frame);
  platform::RendererLimits limits;
  limits.deadlineSeconds = 60;
  view->setRendererLimits(limits);
  return view;
}

// The web view drawn alone at scale 2 on a black surface; the caller destroys it.
inline cairo_surface_t* drawn(platform::WebView& view) {
  platform::Rect b = view.bounds();
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(b.width() * 2), static_cast<int>(b.height() * 2));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 2, 2);
  platform::GraphicsContext context(cr);
  view.drawRect(context, b);
  cairo_destroy(cr);
  return surface;
}

}  // namespace mediatest
