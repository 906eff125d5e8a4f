#include "platform/webpage/CharacterReferences.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>

#include "platform/webpage/CharacterReferenceTable.h"

namespace platform {

namespace {

using Named = CharacterReferenceTable::Named;

constexpr char32_t kReplacement = 0xFFFD;

// What the numbers 0x80 to 0x9F name, as the parser reads them (0 where it keeps the number).
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isAlphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

void appendUTF8(std::string* out, char32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The number a numeric reference names, as the parser takes it.
char32_t numbered(std::uint32_t number) {
  if (number == 0 || number > 0x10FFFF || (number >= 0xD800 && number <= 0xDFFF)) {
    return kReplacement;
  }
  if (number >= 0x80 && number <= 0x9F && kWindows1252[number - 0x80] != 0) {
    return kWindows1252[number - 0x80];
  }
  return number;
}

// The named reference `text` (what follows '&') begins with, the longest there is.
const Named* longestNamed(std::string_view text) {
  std::span<const Named> table = CharacterReferenceTable::named();
  std::size_t run = 0;
  while (run < text.size() && run < CharacterReferenceTable::kLongestName &&
         isAlphanumeric(text[run])) {
    ++run;
  }
  std::size_t longest = run < text.size() && text[run] == ';' ? run + 1 : run;
  for (std::size_t length = longest; length > 0; --length) {
    std::string_view name = text.substr(0, length);
    auto found = std::lower_bound(table.begin(), table.end(), name,
                                  [](const Named& a, std::string_view b) { return a.name < b; });
    if (found != table.end() && found->name == name) return &*found;
  }
  return nullptr;
}

// Reads the numeric reference at `text` ("#65;", "#x41"); answers how many bytes it took, 0 when
// it is none (no digit follows).
std::size_t readNumeric(std::string_view text, std::string* out) {
  bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
  std::size_t at = hex ? 2 : 1;
  std::size_t start = at;
  std::uint32_t number = 0;
  for (; at < text.size(); ++at) {
    auto c = static_cast<unsigned char>(text[at]);
    int digit = -1;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (hex && std::isxdigit(c)) {
      digit = std::tolower(c) - 'a' + 10;
    }
    if (digit < 0) break;
    // Past Unicode it stays past it, however many digits follow.
    number = std::min<std::uint32_t>(number * (hex ? 16 : 10) + digit, 0x110000);
  }
  if (at == start) return 0;
  if (at < text.size() && text[at] == ';') ++at;
  appendUTF8(out, numbered(number));
  return at;
}

}  // namespace

std::string CharacterReferences::decodeAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
      continue;
    }
    if (c == '\0') {
      appendUTF8(&out, kReplacement);
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    std::string_view rest = value.substr(i + 1);
    if (!rest.empty() && rest[0] == '#') {
      std::size_t taken = readNumeric(rest, &out);
      if (taken == 0) out += '&';
      i += taken;
      continue;
    }
    const Named* named = longestNamed(rest);
    std::size_t length = named ? named->name.size() : 0;
    // In an attribute, a name without its ';' before '=' or a letter or digit is text: a URL's
    // query ("?a=1&copy=2") keeps its words.
    bool isText = !named || (named->name.back() != ';' && length < rest.size() &&
                             (rest[length] == '=' || isAlphanumeric(rest[length])));
    if (isText) {
      out += '&';
      continue;
    }
    out += named->text;
    i += length;
  }
  return out;
}

}  // namespace platform
