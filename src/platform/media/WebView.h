#pragma once
// WebView: a view that loads one page at a time, "http" and "https" through the platform URL
// connection and "file" from disk, and keeps what screens read back: the request and the text
// of the page. Its delegate hears that a load started (during `loadRequest`), then, on the main
// run loop, that it finished or failed. A page that answers with an HTTP error status still
// loads (its text is the server's error page), as a browser shows it; a page that cannot be
// reached or read fails, and so does a page that cannot be drawn. A new `loadRequest` or
// `stopLoading` drops the load under way without a word to the delegate.
//
// A loaded page is drawn on white, laid out to the view's width. Its stylesheets and pictures are
// fetched the way the page was, after the page has arrived: what the view's own reading of its
// documents (the page, then each sheet fetched for it) names, in their order and within the
// reading's bounds (`NamedResources`, read off the main thread), whatever its renderer asks for,
// which is not looked at; a page that came from a public address reaches only public addresses
// for them, judged on the address each connection actually reached, redirects included
// (`AddressScope`), each connection made to the URL's host itself, never through a proxy; the
// load finishes once the page is drawn with all of them (`isLoadingResources` says whether any
// is still out or still being read). A resource that cannot be had is left out, as a browser
// leaves it, and so is one still out when its own time or the page's time for its resources is
// up (below), and the page's own request ends within `kPageSeconds` however its bytes trickle:
// every load ends. A file page's resources are opened below the page's folder, held open since
// the page was read, following no link.
//
// The page is parsed, laid out and drawn in a renderer process of its own (`RendererProcess`,
// which runs `PageRenderer`), never in this process: a page from outside cannot crash, hold or
// grow the application, whatever it holds. The renderer hands back the view's picture as pixels,
// which the main thread only copies when the view draws. A renderer that crashes, reaches a
// limit, passes its deadline or answers garbage fails the load; the view then draws what it has
// (nothing before the first picture). The view draws its last picture until a newer one is
// ready, and asks for a new one when it is drawn at another size or scale. A new load,
// `stopLoading` and the view's end kill the renderer at once.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/media/FetchBudget.h"
#include "platform/media/RendererProcess.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/View.h"
#include "platform/webpage/NamedResources.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

namespace dispatch {
class Queue;
}

class FolderHandle;
class ResourceFetcher;
class WebView;
struct FetchResult;

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
  virtual void webViewDidFailLoadWithError(WebView&, const Error&) {}
};

class WebView : public View {
  CH_SHARED_OBJECT(WebView)

 public:
  // The most bytes of stylesheets and pictures one page may hold in this process, fetched or
  // still arriving (a resource beyond it is left out).
  static constexpr std::size_t kMaxResourceBytes = 32u << 20;
  // How many of a page's resources are fetched at once; the rest wait their turn.
  static constexpr std::size_t kMaxFetchesAtOnce = 6;
  // Seconds the page's own request may take from its start to its last byte, however its bytes
  // trickle, unless the request sets a limit of its own: a page that never ends fails as timed
  // out.
  static constexpr double kPageSeconds = 20;
  // Seconds one resource fetch may take from its start to its last byte, however its bytes
  // trickle (below the request's silence limit, so a stalled one ends by it too).
  static constexpr double kResourceSeconds = 20;
  // Seconds all of a page's resources may take, from the page's arrival: what has not arrived by
  // then is left out and the page drawn with what did. A load thus ends at most this long after
  // its page arrived, plus two drawings of the page, each within the renderer's deadline.
  static constexpr double kResourcesSeconds = 30;

  ~WebView() override;

  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

  void loadRequest(const URLRequest& request);
  void stopLoading();
  // From `loadRequest` until the delegate hears that the load finished or failed.
  bool isLoading() const { return fetch_ != nullptr || loadUnderWay_; }

  // The request of the last load, absent before the first.
  const std::optional<URLRequest>& request() const { return request_; }
  // The text of the last page that arrived; empty before one did.
  const std::string& loadedHTML() const { return html_; }
  // The HTTP status of that page (200 for a file).
  int statusCode() const { return statusCode_; }

  // Whether the loaded page is still being completed: its stylesheets or pictures fetched, or
  // its picture drawn by the renderer.
  bool isLoadingResources() const { return resourcesOutstanding() || rendering_ != nullptr; }
  // The loaded page's title; empty before one was drawn or when it has none.
  const std::string& pageTitle() const { return title_; }

  // A page laid out wider than the view (a wide picture, a fixed width) is scaled down to the
  // view's width when set; otherwise it is cut at the view's edge.
  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool scales);

  // The limits each renderer of this view runs under.
  const RendererLimits& rendererLimits() const { return limits_; }
  void setRendererLimits(const RendererLimits& limits) { limits_ = limits; }
  // The renderer process drawing the page now; 0 when none runs.
  pid_t rendererPid() const { return rendering_ ? rendering_->pid() : 0; }
  // The renderer program this view starts; empty (the default) for the one built beside it.
  // Tests stand in a renderer that does what its page tells it.
  void setRendererProgram(std::string path) { rendererProgram_ = std::move(path); }

  // Whether an address a connection reached (and its port) is a public one: `AddressScope`
  // unless set. Called on the connections' thread. Tests stand in one that takes a loopback
  // port for a public host. An empty one stands for the default.
  using AddressClassifier = std::function<bool(const std::string& address, int port)>;
  void setAddressClassifier(AddressClassifier isPublic);
  // The judge the view's fetches use: the one set, else its own.
  const AddressClassifier& addressClassifier() const { return isPublic_; }

  void drawRect(GraphicsContext& context, const Rect& rect) override;

 protected:
  explicit WebView(const Rect& frame = {});

 private:
  // A picture of the view: its pixel size, how the view's rectangle maps onto it and the
  // page's layout it shows. Two drawings with the same target show the same pixels.
  struct Target {
    std::array<double, 6> matrix{};
    int pixelWidth = 0;
    int pixelHeight = 0;
    double viewWidth = 0;
    double viewHeight = 0;
    bool scalesPageToFit = false;
    bool operator==(const Target&) const = default;
  };
  struct Picture;

  void loadEnded(const FetchResult& result);
  // The target of a drawing through `ctm` (the view's own coordinates to the device's), and
  // where its pixels go on the device.
  Target targetFor(const std::array<double, 6>& ctm, double* originX, double* originY) const;
  Target defaultTarget() const;
  // What the next picture is drawn for: the last drawing's target, else the default one.
  Target currentTarget() const;
  void startRender(const Target& target);
  void renderEnded(RendererProcess::Result result);
  // Reads the page (no `sheetURL`) or a sheet of it on `reading_`; what it names comes back to
  // `namesRead` on the main run loop, unless the readings were dropped meanwhile.
  void read(std::shared_ptr<const Bytes> document, std::optional<std::string> sheetURL);
  void namesRead(std::uint64_t reading, const std::vector<NamedResources::Name>& names);
  // Readings under way come to nothing.
  void dropReadings();
  // Whether a resource of the page is being fetched, waits its turn or may yet be named.
  bool resourcesOutstanding() const;
  void fetchResource(const std::string& url, bool stylesheet);
  void startQueuedFetches();
  void cancelFetches();
  void resourceArrived(const std::string& url, bool stylesheet, FetchResult result);
  void resourcesChanged();
  // The page's time for its resources is up: those still out or waiting are left out.
  void resourcesTimeUp();
  void finishLoadWhenComplete();
  void failLoad(const std::string& reason);
  void dropPage();

  // Main thread only.
  std::weak_ptr<WebViewDelegate> delegate_;
  std::optional<URLRequest> request_;
  std::shared_ptr<ResourceFetcher> fetch_;
  std::string html_;
  int statusCode_ = 0;
  bool scalesPageToFit_ = false;
  RendererLimits limits_;

  // The page being shown: its text, what was fetched for it (a failure included, as empty bytes,
  // so it is not fetched again) and its last picture.
  bool hasPage_ = false;
  bool loadUnderWay_ = false;
  std::string title_;
  // Kept shared: every drawing's request sends these very bytes.
  std::shared_ptr<const Bytes> pageBytes_;
  std::map<std::string, std::shared_ptr<const Bytes>> stylesheets_;
  std::map<std::string, std::shared_ptr<const Bytes>> images_;
  // What the page's resources hold of this process, and the holds of the kept ones.
  std::shared_ptr<FetchBudget> budget_;
  // A file page's folder, held open: its resources are opened below it.
  std::shared_ptr<const FolderHandle> pageFolder_;
  std::vector<FetchBudget::Hold> held_;
  std::shared_ptr<Picture> picture_;
  // The renderer at work, and what it draws.
  std::unique_ptr<RendererProcess> rendering_;
  Target renderingTarget_;
  std::optional<Target> wantedTarget_;
  bool renderFailed_ = false;
  // A resource arrived (or was left out) since the last drawing was asked for.
  bool unrendered_ = false;
  // Once the page's time for its resources is up, nothing more is fetched for it.
  bool resourcesTimedOut_ = false;
  int renders_ = 0;
  // Resource fetches of the page, by "css " or "img " and URL; each is cancelled with the page.
  std::map<std::string, std::shared_ptr<ResourceFetcher>> resourceFetches_;
  // Those waiting for their turn, by the same keys, in the order they were asked for.
  std::deque<std::string> queuedFetches_;
  std::string rendererProgram_;
  AddressClassifier isPublic_;
  // Whether the page's own request reached a public address; set on the connections' thread.
  std::shared_ptr<std::atomic<bool>> pageReachedPublic_ = std::make_shared<std::atomic<bool>>();
  // The reading of the page's documents, which names all that is fetched for it. Used only by
  // the work queued on `reading_`, one at a time; replaced with the page.
  std::shared_ptr<NamedResources> named_;
  std::shared_ptr<dispatch::Queue> reading_;
  // Readings asked for and not come back; those of an older number are dropped when they do.
  int readings_ = 0;
  std::uint64_t readingNumber_ = 0;
};

}  // namespace platform
