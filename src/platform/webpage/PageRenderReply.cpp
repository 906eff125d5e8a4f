#include "platform/webpage/PageRenderReply.h"

#include "platform/webpage/RenderWire.h"

namespace platform {

namespace {

constexpr std::int64_t kMagic = 0x3150455257454843;  // "CHEWREP1"
constexpr int kMaxLength = 1 << 30;

}  // namespace

Bytes PageRenderReply::encode() const {
  RenderWire::Writer out;
  out.number(kMagic);
  out.text(title);
  out.number(pageWidth);
  out.number(pageHeight);
  out.number(cut);
  out.text(unconfined);
  for (const auto* urls : {&wantedStylesheets, &wantedImages}) {
    out.number(static_cast<std::int64_t>(urls->size()));
    for (const auto& url : *urls) out.text(url);
  }
  out.number(pixelWidth);
  out.number(pixelHeight);
  out.raw(pixels.data(), pixels.size());
  return out.take();
}

std::size_t PageRenderReply::maxBytes(int pixelWidth, int pixelHeight) {
  return kMaxTextBytes + static_cast<std::size_t>(pixelWidth) * pixelHeight * 4;
}

std::optional<PageRenderReply> PageRenderReply::decode(Bytes&& bytes, int pixelWidth,
                                                       int pixelHeight) {
  if (bytes.size() > maxBytes(pixelWidth, pixelHeight)) return std::nullopt;
  RenderWire::Reader in(bytes.data(), bytes.size());
  PageRenderReply reply;
  std::int64_t magic = 0;
  if (!in.number(&magic) || magic != kMagic || !in.text(&reply.title) ||
      !in.number(&reply.pageWidth, 0, kMaxLength) || !in.number(&reply.pageHeight, 0, kMaxLength) ||
      !in.number(&reply.cut, 0, 16) || !in.text(&reply.unconfined)) {
    return std::nullopt;
  }
  for (auto* urls : {&reply.wantedStylesheets, &reply.wantedImages}) {
    int count = 0;
    if (!in.number(&count, 0, 1 << 16)) return std::nullopt;
    for (int i = 0; i < count; ++i) {
      std::string url;
      if (!in.text(&url)) return std::nullopt;
      urls->push_back(std::move(url));
    }
  }
  if (!in.number(&reply.pixelWidth, pixelWidth, pixelWidth) ||
      !in.number(&reply.pixelHeight, pixelHeight, pixelHeight)) {
    return std::nullopt;
  }
  const unsigned char* at = nullptr;
  std::size_t size = static_cast<std::size_t>(pixelWidth) * pixelHeight * 4;
  if (!in.raw(size, &at) || !in.atEnd()) return std::nullopt;
  bytes.erase(bytes.begin(), bytes.begin() + (at - bytes.data()));
  reply.pixels = std::move(bytes);
  return reply;
}

}  // namespace platform
