/*
 * Implements the escaping of macro results and URL percent-coding. applyEscapings walks the code
 * list, paying once per code and again for the bytes each URI code reads and makes, and passes
 * each URI code to escapeUri, which rebuilds the node through TAGTypes while keeping the static
 * flag. urlEncode and urlEncodedLength share isUnreserved, so the length paid for matches the
 * encoded output byte for byte.
 */
#include "tagmanager/values/TAGValueEscapeUtil.h"

#include "platform/foundation/Utf8.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/values/TAGTypes.h"

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TAGValueEscapeUtil::Holder TAGValueEscapeUtil::applyEscapings(
    const std::vector<std::int32_t>& escapings, Holder value, const Payment& pay) {
  const auto uri = static_cast<std::int32_t>(TAGPValue_Escaping::EscapeUri);
  std::size_t unsupported = 0;
  std::int32_t firstUnsupported = 0;
  for (std::int32_t escaping : escapings) {
    // Paid at zero cost first, so even an unsupported code counts against the caller's bound; a
    // refusal returns null at once, and the log line for unsupported codes seen so far is never
    // written.
    if (pay && !pay(0, 0)) return nullptr;
    if (escaping != uri) {
      // Only the first unsupported code is kept; the rest are counted, e.g. codes 3, 5, 12, 7 log
      // "Unsupported Value Escaping: 3, and 2 more".
      if (unsupported++ == 0) firstUnsupported = escaping;
      continue;
    }
    if (!value->value() || !isValidStringType(*value->value())) {
      // Nothing later in the list can apply to it either: one line, and the list ends.
      value = applyEscaping(escaping, std::move(value));
      break;
    }
    const std::string& text = value->value()->string();
    // The read cost is paid before the output size is worked out, and the made cost comes from
    // urlEncodedLength so no encoding happens before the bound is checked; e.g. "a b" pays 3 read,
    // then 5 made.
    if (pay && !pay(text.size(), 0)) return nullptr;
    if (pay && !pay(0, urlEncodedLength(text))) return nullptr;
    value = escapeUri(value);
  }
  if (unsupported > 0) {
    std::string line = "Unsupported Value Escaping: " + std::to_string(firstUnsupported);
    if (unsupported > 1) line += ", and " + std::to_string(unsupported - 1) + " more";
    TAGLog::error(line);
  }
  return value;
}

TAGValueEscapeUtil::Holder TAGValueEscapeUtil::applyEscaping(std::int32_t escaping, Holder value) {
  if (!value->value() || !isValidStringType(*value->value())) {
    TAGLog::error("Escaping can only be applied to strings.");
    return value;
  }
  if (escaping == static_cast<std::int32_t>(TAGPValue_Escaping::EscapeUri)) return escapeUri(value);
  TAGLog::error("Unsupported Value Escaping: " + std::to_string(escaping));
  return value;
}

TAGValueEscapeUtil::Holder TAGValueEscapeUtil::escapeUri(const Holder& value) {
  std::optional<std::string> encoded = urlEncode(value->value()->string());
  // Text that is not UTF-8 gives none, which objectToValue logs as an error and answers with
  // defaultValue.
  TAGObject object = encoded ? TAGObject::string(std::move(*encoded)) : TAGObject();
  return TAGPValueAndStatic::valueWithValue(TAGTypes::objectToValue(object), value->isStatic());
}

// Each byte is judged alone, so a multi-byte character becomes one %XX per byte; the output is
// reserved at the input size, its size when nothing needs encoding.
std::optional<std::string> TAGValueEscapeUtil::urlEncode(std::string_view text) {
  if (!platform::isValidUtf8(text)) return std::nullopt;
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(byte)) {
      out += c;
    } else {
      out += '%';
      // High nibble first, in upper-case hexadecimal, e.g. "/" (0x2F) gives "%2F".
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

std::size_t TAGValueEscapeUtil::urlEncodedLength(std::string_view text) {
  std::size_t length = 0;
  for (char c : text) length += isUnreserved(static_cast<unsigned char>(c)) ? 1 : 3;
  return length;
}

std::optional<std::string> TAGValueEscapeUtil::urlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A "%" at index i needs characters at i + 1 and i + 2, so "%4" at the end of the text fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Decoded bytes may join into multi-byte characters, so UTF-8 validity is checked once on the
  // whole result after the loop.
  if (!platform::isValidUtf8(out)) return std::nullopt;
  return out;
}

bool TAGValueEscapeUtil::isValidStringType(const TAGPValue& value) {
  return value.hasType() && value.type() == TAGPValue_Type::String && value.hasString();
}
