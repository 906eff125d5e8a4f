/*
 * Finds the attributes written in a page's tags and decodes the character references in their
 * values. `forEach` walks the text once, skipping comments, declarations and processing
 * instructions through `skipMarkup`, and hands each attribute's name and raw value to the visitor.
 * `decoded` turns a raw value into what it means: it looks named references up in libxml2's HTML
 * entity table and writes them, and numeric ones, as UTF-8 through `appendUtf8`. The two calls
 * share no state and may be used in any order.
 */
#include "download/HTMLAttributes.h"

#include <libxml/HTMLparser.h>

#include <cctype>
#include <string>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

void appendUtf8(std::string& out, unsigned long code) {
  // Zero, values past the Unicode range and surrogate halves become U+FFFD, so only valid UTF-8 is
  // written.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Four bytes carry 21 bits: 0x1F600 gives F0 9F 98 80.
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The longest reference name looked up: none is longer, and a bound keeps the search for its
// ";" from walking the rest of a value once per "&".
constexpr std::size_t kMaxReferenceName = 32;

// The code point of the reference `name` (what stands between "&" and ";"), or 0.
unsigned long referenceValue(std::string_view name) {
  if (name.empty() || name.size() > kMaxReferenceName) return 0;
  if (name[0] == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    // At most 8 digits keeps `value` within 32 bits: the largest is 0xFFFFFFFF in hex or 99999999
    // in decimal.
    if (digits.empty() || digits.size() > 8) return 0;
    unsigned long value = 0;
    for (char c : digits) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && std::isxdigit(static_cast<unsigned char>(c))) {
        digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      } else {
        return 0;
      }
      value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    }
    // "&#0;" yields U+FFFD, because a return of 0 tells the caller that nothing was decoded.
    return value ? value : 0xFFFD;
  }
  const std::string text(name);
  // The lookup needs a null-terminated name, and a `string_view` has none, hence the copy.
  const htmlEntityDesc* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(text.c_str()));
  return entity ? entity->value : 0;
}

// Skips a comment, a declaration or a processing instruction starting at `at` ("<!", "<?");
// returns the position after it.
std::size_t skipMarkup(std::string_view page, std::size_t at) {
  if (page.substr(at, 4) == "<!--") {
    auto end = page.find("-->", at + 4);
    return end == std::string_view::npos ? page.size() : end + 3;
  }
  auto end = page.find('>', at);
  return end == std::string_view::npos ? page.size() : end + 1;
}

}  // namespace

void HTMLAttributes::forEach(
    std::string_view page,
    const std::function<void(std::string_view name, std::string_view written)>& visit) {
  std::size_t at = 0;
  while (at < page.size()) {
    at = page.find('<', at);
    if (at == std::string_view::npos) return;
    if (at + 1 < page.size() && (page[at + 1] == '!' || page[at + 1] == '?')) {
      at = skipMarkup(page, at);
      continue;
    }
    // A "<" before anything but a letter, as in "a < b" or "</p>", is text or an end tag and
    // yields no attributes.
    if (at + 1 >= page.size() || !isLetter(page[at + 1])) {
      ++at;
      continue;
    }
    // The tag's name, then its attributes up to its end.
    ++at;
    while (at < page.size() && !isSpace(page[at]) && page[at] != '>' && page[at] != '/') ++at;
    while (at < page.size() && page[at] != '>') {
      if (isSpace(page[at]) || page[at] == '/') {
        ++at;
        continue;
      }
      const std::size_t nameStart = at;
      while (at < page.size() && !isSpace(page[at]) && page[at] != '=' && page[at] != '>' &&
             page[at] != '/')
        ++at;
      std::string_view name = page.substr(nameStart, at - nameStart);
      while (at < page.size() && isSpace(page[at])) ++at;
      // An attribute with no "=" (such as "disabled") is not visited; the scan resumes at the next
      // non-space, the next attribute.
      if (at >= page.size() || page[at] != '=') continue;
      ++at;
      while (at < page.size() && isSpace(page[at])) ++at;
      if (at >= page.size()) return;
      std::string_view written;
      if (page[at] == '"' || page[at] == '\'') {
        const char quote = page[at];
        auto end = page.find(quote, at + 1);
        // An unclosed quote returns at once: that attribute and every later tag go unvisited.
        if (end == std::string_view::npos) return;
        written = page.substr(at + 1, end - at - 1);
        at = end + 1;
      } else {
        const std::size_t start = at;
        while (at < page.size() && !isSpace(page[at]) && page[at] != '>') ++at;
        written = page.substr(start, at - start);
      }
      visit(name, written);
    }
  }
}

std::string HTMLAttributes::decoded(std::string_view written) {
  std::string out;
  out.reserve(written.size());
  std::size_t at = 0;
  while (at < written.size()) {
    const char c = written[at];
    if (c == '&') {
      // The ";" is searched for only within kMaxReferenceName + 1 characters. For "&amp;w", `end`
      // is 3, "&" is written, and `at` moves 5 places, past "&amp;".
      const std::string_view after = written.substr(at + 1, kMaxReferenceName + 1);
      const auto end = after.find(';');
      if (end != std::string_view::npos) {
        if (unsigned long value = referenceValue(after.substr(0, end))) {
          appendUtf8(out, value);
          at += end + 2;
          continue;
        }
      }
    }
    // A "&" with no ";" in reach, or one whose reference names nothing, is copied as written.
    out += c;
    ++at;
  }
  return out;
}
