/*
 * Turns a PageRenderReply into the renderer's wire bytes and back. Fields go in one fixed order:
 * magic, title, page size, cut, reason, the two URL lists each as a count then its texts, pixel
 * size, then raw pixels; encode and decode must keep that order in step. decode refuses anything
 * but one whole reply with a drawing of the asked size, and it rewrites the reason through
 * asOwnText so the reason can reach the log as the application's own text.
 */
#include "platform/webpage/PageRenderReply.h"

#include <string_view>

#include "platform/webpage/RenderWire.h"

namespace platform {

namespace {

// Read first by decode: a stream that does not start with this value is refused before any other
// field is looked at.
constexpr std::int64_t kMagic = 0x3150455257454843;  // "CHEWREP1"
// The largest page width or height decode accepts.
constexpr int kMaxLength = 1 << 30;

// The length of the UTF-8 character at the start of `text` that may be shown as it is, 0 when
// its bytes must be escaped.
std::size_t showableCharacter(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // `text` is never empty here, since asOwnText calls this only while at < size.
  unsigned char lead = byte(0);
  // Printable ASCII is kept as one byte; 0x00 to 0x1F and 0x7F fall through and end with length 0.
  if (lead >= 0x20 && lead < 0x7F) return 1;
  // Leads 0x80 to 0xC1 (continuation bytes and the overlong two-byte leads) and 0xF5 and up give
  // 0.
  std::size_t length = lead >= 0xF5   ? 0
                       : lead >= 0xF0 ? 4
                       : lead >= 0xE0 ? 3
                       : lead >= 0xC2 ? 2
                                      : 0;
  // A sequence that runs past the end of the text is escaped byte by byte.
  if (length == 0 || length > text.size()) return 0;
  // Keeps the lead's payload bits: mask 0x1F, 0x0F or 0x07 for two, three or four bytes.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  // Below 0xA0 also catches C1 controls sent as two bytes. U+2028 (E2 80 A8) gives 0; only its
  // first byte is escaped, and the two after it are continuation bytes, so they are escaped too,
  // giving \xe2\x80\xa8.
  bool control = code < 0xA0 || code == 0x2028 || code == 0x2029;
  bool invalid = code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
  return overlong || control || invalid ? 0 : length;
}

// Room for the cut mark is kept unless the piece is the last one. 201 printable bytes come out as
// 197 plus "...", exactly 200 bytes, while 200 printable bytes stay whole.
std::string asOwnText(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  static constexpr std::string_view kCut = "...";
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = showableCharacter(text.substr(at));
    std::string piece;
    if (length > 0) {
      piece = text.substr(at, length);
    } else {
      auto byte = static_cast<unsigned char>(text[at]);
      // Lowercase two-digit hex, so one bad byte becomes four showable bytes.
      piece = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
      length = 1;
    }
    bool last = at + length == text.size();
    // A piece is never split, so an escape is never half written.
    if (out.size() + piece.size() + (last ? 0 : kCut.size()) > PageRenderReply::kMaxReasonBytes) {
      return out + std::string(kCut);
    }
    out += piece;
    at += length;
  }
  return out;
}

}  // namespace

Bytes PageRenderReply::encode() const {
  RenderWire::Writer out;
  out.number(kMagic);
  out.text(title);
  out.number(pageWidth);
  out.number(pageHeight);
  out.number(cut);
  out.text(unconfined);
  // Stylesheets, then images, each as a count followed by its URLs; decode reads them back in this
  // same order.
  for (const auto* urls : {&wantedStylesheets, &wantedImages}) {
    out.number(static_cast<std::int64_t>(urls->size()));
    for (const auto& url : *urls) out.text(url);
  }
  out.number(pixelWidth);
  out.number(pixelHeight);
  // Pixels go last and raw, so decode finds them as the final width x height x 4 bytes.
  out.raw(pixels.data(), pixels.size());
  return out.take();
}

std::size_t PageRenderReply::maxBytes(int pixelWidth, int pixelHeight) {
  // For example, 100 x 50 pixels allow 1 MiB plus 20000 bytes.
  return kMaxTextBytes + static_cast<std::size_t>(pixelWidth) * pixelHeight * 4;
}

std::optional<PageRenderReply> PageRenderReply::decode(Bytes&& bytes, int pixelWidth,
                                                       int pixelHeight) {
  // Checked before any parsing, so an oversized reply is refused without being read.
  if (bytes.size() > maxBytes(pixelWidth, pixelHeight)) return std::nullopt;
  RenderWire::Reader in(bytes.data(), bytes.size());
  PageRenderReply reply;
  std::int64_t magic = 0;
  if (!in.number(&magic) || magic != kMagic || !in.text(&reply.title) ||
      !in.number(&reply.pageWidth, 0, kMaxLength) || !in.number(&reply.pageHeight, 0, kMaxLength) ||
      !in.number(&reply.cut, 0, 16) || !in.text(&reply.unconfined)) {
    return std::nullopt;
  }
  // Written by a process that reads the page: it reaches the log only as the application's text.
  reply.unconfined = asOwnText(reply.unconfined);
  for (auto* urls : {&reply.wantedStylesheets, &reply.wantedImages}) {
    int count = 0;
    // Each list holds at most 65536 URLs; a stream shorter than its count claims fails at a text
    // read.
    if (!in.number(&count, 0, 1 << 16)) return std::nullopt;
    for (int i = 0; i < count; ++i) {
      std::string url;
      if (!in.text(&url)) return std::nullopt;
      urls->push_back(std::move(url));
    }
  }
  // The drawing must be exactly the size asked for: the lower and upper bound are both the
  // requested value.
  if (!in.number(&reply.pixelWidth, pixelWidth, pixelWidth) ||
      !in.number(&reply.pixelHeight, pixelHeight, pixelHeight)) {
    return std::nullopt;
  }
  const unsigned char* at = nullptr;
  std::size_t size = static_cast<std::size_t>(pixelWidth) * pixelHeight * 4;
  // The pixels must end the stream; any bytes after them refuse the reply.
  if (!in.raw(size, &at) || !in.atEnd()) return std::nullopt;
  // The header bytes before the pixels are erased, so the buffer that becomes `pixels` holds only
  // the drawing.
  bytes.erase(bytes.begin(), bytes.begin() + (at - bytes.data()));
  reply.pixels = std::move(bytes);
  return reply;
}

}  // namespace platform
