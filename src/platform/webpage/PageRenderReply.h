#pragma once
// PageRenderReply: what the renderer process hands back for a `PageRenderRequest`: the page's
// title, its laid-out size, the bound that cut it (if one did), why it ran without its filter
// (if it did), the stylesheets and pictures it
// asked for and did not have, and the drawing as pixels (cairo's ARGB32, premultiplied, rows of
// 4 x width bytes) of exactly the size asked for.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

struct PageRenderReply {
  // The largest side of a drawing, in pixels: a larger view is drawn cut.
  static constexpr int kMaxSide = 4096;
  // The most the parts of a reply other than its pixels may take.
  static constexpr std::size_t kMaxTextBytes = 1u << 20;
  // The most a decoded `unconfined` holds.
  static constexpr std::size_t kMaxReasonBytes = 200;

  std::string title;
  int pageWidth = 0;
  int pageHeight = 0;
  int cut = 0;  // HTMLPageBounds::Cut
  // Why the renderer ran without its filter (`RendererSandbox`); empty when it had it. Decoded, it
  // is text the application may write to its log as its own: every byte that could move a
  // terminal or start a line (C0 and C1 controls, DEL, a byte of no UTF-8 character, the line and
  // paragraph separators) is written as "\xHH", and the text is cut to at most
  // `kMaxReasonBytes`, ending in "..." where it was cut. Text that is so already stays as it is.
  std::string unconfined;
  std::vector<std::string> wantedStylesheets;
  std::vector<std::string> wantedImages;
  int pixelWidth = 0;
  int pixelHeight = 0;
  Bytes pixels;

  Bytes encode() const;
  // Absent unless `bytes` is one whole reply with a drawing of exactly `pixelWidth` x
  // `pixelHeight` pixels.
  // The pixels are taken over from `bytes` without a copy.
  static std::optional<PageRenderReply> decode(Bytes&& bytes, int pixelWidth, int pixelHeight);
  // The most bytes a reply with a drawing of that size may take.
  static std::size_t maxBytes(int pixelWidth, int pixelHeight);
};

}  // namespace platform
