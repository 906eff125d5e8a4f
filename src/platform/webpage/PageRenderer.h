#pragma once
// PageRenderer: the renderer process's work. It reads one `PageRenderRequest` from the
// descriptor its parent handed it, decodes the page's pictures within a budget of pixels, lays
// the page out (`WebPageLayout`), draws the view's picture as the view would show it (white
// beneath the page, a page wider than the view scaled to fit when asked, cut at the view's
// edges) and writes one `PageRenderReply` back, then ends without running exit handlers.
//
// The process runs under limits its parent sets (address space, CPU time, a deadline); the
// bounds here only make an ordinary bad page end fast rather than at a limit.

#include "platform/webpage/PageRenderReply.h"
#include "platform/webpage/PageRenderRequest.h"
#include "platform/webpage/PageResourcePolicy.h"

namespace platform {

class PageRenderer {
 public:
  // Pixels all of a page's pictures may take once decoded: a picture beyond what is left is
  // refused from its header, before it is inflated.
  static constexpr long long kMaxPicturePixels = 16LL << 20;
  // The longest URL a page may ask for, and the longest title handed back.
  static constexpr std::size_t kMaxURLBytes = PageResourcePolicy::kMaxURLBytes;
  static constexpr std::size_t kMaxTitleBytes = 16 * 1024;

  static PageRenderReply render(const PageRenderRequest& request);

  // The renderer process's `main`: argv[1] is the parent's process id; the request comes on
  // descriptor 3, and the reply goes back on it. It confines itself (`RendererSandbox::enter`)
  // before it looks at the page, and ends with `RendererSandbox::kRefusedStatus` when it cannot.
  static int runProcess(int argc, char** argv);
};

}  // namespace platform
