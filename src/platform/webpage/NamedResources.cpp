#include "platform/webpage/NamedResources.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "platform/net/RelativeURL.h"

namespace platform {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

void appendUTF8(std::string* out, unsigned long code) {
  if (code == 0 || code > 0x10FFFF) return;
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

// An attribute value with its character references read, as the page's parser reads it.
std::string decoded(std::string_view value) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    bool read = false;
    for (const auto& [name, c] : kNamed) {
      if (value.substr(i + 1, name.size()) == name) {
        out += c;
        i += name.size();
        read = true;
        break;
      }
    }
    if (read || i + 2 >= value.size() || value[i + 1] != '#') {
      if (!read) out += '&';
      continue;
    }
    bool hex = value[i + 2] == 'x' || value[i + 2] == 'X';
    std::size_t start = i + (hex ? 3 : 2);
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos || end == start || end - start > 8) {
      out += '&';
      continue;
    }
    std::string digits(value.substr(start, end - start));
    char* stop = nullptr;
    unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
    if (*stop != '\0') {
      out += '&';
      continue;
    }
    appendUTF8(&out, code);
    i = end;
  }
  return out;
}

// The end of a quoted or bare value starting at `at`; `value` receives it.
std::size_t readValue(std::string_view text, std::size_t at, std::string_view bareEnds,
                      std::string_view* value) {
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    std::size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) close = text.size();
    *value = text.substr(at + 1, close - at - 1);
    return std::min(close + 1, text.size());
  }
  std::size_t end = text.find_first_of(bareEnds, at);
  if (end == std::string_view::npos) end = text.size();
  *value = text.substr(at, end - at);
  return end;
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  return at;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads the attributes of the tag `tag` whose name ends at `at`, up to its '>'; returns where it
// ends.
std::size_t readAttributes(std::string_view html, std::size_t at, const std::string& tag,
                           std::vector<NamedResources::Attribute>* out) {
  while (at < html.size() && html[at] != '>') {
    at = skipSpaces(html, at);
    std::size_t name = at;
    while (at < html.size() && !isSpace(html[at]) && html[at] != '=' && html[at] != '>') ++at;
    if (at == name) {
      ++at;  // a stray '/' or '='
      continue;
    }
    std::string attribute = lowered(html.substr(name, at - name));
    at = skipSpaces(html, at);
    if (at >= html.size() || html[at] != '=') continue;
    at = skipSpaces(html, at + 1);
    std::string_view value;
    at = readValue(html, at, " \t\n\r\f>", &value);
    out->push_back({tag, std::move(attribute), decoded(value)});
  }
  return at;
}

}  // namespace

std::vector<NamedResources::Attribute> NamedResources::attributes(std::string_view html) {
  std::vector<Attribute> found;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    if (html.substr(at, 4) == "<!--") {
      std::size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t name = ++at;
    if (at >= html.size() || !std::isalpha(static_cast<unsigned char>(html[at]))) continue;
    while (at < html.size() && !isSpace(html[at]) && html[at] != '>' && html[at] != '/') ++at;
    at = readAttributes(html, at, lowered(html.substr(name, at - name)), &found);
  }
  return found;
}

std::vector<std::string> NamedResources::styleReferences(std::string_view css) {
  std::vector<std::string> references;
  for (std::size_t at = 0; at < css.size(); ++at) {
    bool url = startsWithIgnoringCase(css, at, "url(");
    bool import = !url && startsWithIgnoringCase(css, at, "@import");
    if (!url && !import) continue;
    std::size_t start = skipSpaces(css, at + (url ? 4 : 7));
    // "@import url(...)" is read as the url(...) that follows.
    if (import && startsWithIgnoringCase(css, start, "url(")) continue;
    if (import && (start >= css.size() || (css[start] != '"' && css[start] != '\''))) continue;
    std::string_view value;
    at = readValue(css, start, ")", &value);
    references.push_back(trimmed(value));
    if (at > 0) --at;
  }
  return references;
}

void NamedResources::addAll(const std::vector<std::string>& references,
                            const std::vector<std::string>& bases) {
  for (const auto& reference : references) {
    for (const auto& base : bases) {
      if (urls_.size() >= kMaxNames) return;
      urls_.insert(RelativeURL::resolve(base, reference));
      urls_.insert(RelativeURL::resolve(base, trimmed(reference)));
    }
  }
}

void NamedResources::addPage(const std::string& pageURL, std::string_view html) {
  pageBases_ = {pageURL};
  std::vector<std::string> references;
  for (auto& attribute : attributes(html)) {
    // A page names the base its references are read against: each one it names counts.
    if (attribute.tag == "base" && attribute.name == "href" && pageBases_.size() < kMaxBases) {
      pageBases_.push_back(RelativeURL::resolve(pageURL, trimmed(attribute.value)));
    }
    for (auto& inner : styleReferences(attribute.value)) references.push_back(std::move(inner));
    references.push_back(std::move(attribute.value));
  }
  for (auto& inner : styleReferences(html)) references.push_back(std::move(inner));
  addAll(references, pageBases_);
}

void NamedResources::addStylesheet(const std::string& sheetURL, std::string_view css) {
  std::vector<std::string> bases = pageBases_;
  bases.push_back(sheetURL);
  addAll(styleReferences(css), bases);
}

void NamedResources::clear() {
  pageBases_.clear();
  urls_.clear();
}

}  // namespace platform
