#include "platform/webpage/NamedResources.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/net/RelativeURL.h"
#include "platform/webpage/CharacterReferences.h"

namespace platform {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lowerCase[i]) return false;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view lowerCase) {
  return at <= text.size() && equalsIgnoringCase(text.substr(at, lowerCase.size()), lowerCase);
}

// The attributes of one start tag that can name a resource, each the first of its name (the
// parser drops a repeated one), as written.
struct Tag {
  std::string name;  // lower case
  std::optional<std::string_view> src, href, rel, style;
};

// Elements whose content is text up to their end tag, not tags.
bool holdsRawText(const std::string& tag) {
  for (const char* name :
       {"style", "script", "xmp", "iframe", "noembed", "noframes", "textarea", "title"}) {
    if (tag == name) return true;
  }
  return false;
}

// The page's text as the HTML tokenizer reads it, for what can name a resource: start tags and
// their attributes, and the text of `<style>` elements; comments, end tags, declarations and the
// text of raw-text elements are passed over. Each step is linear in what it passes.
class TagReader {
 public:
  explicit TagReader(std::string_view html) : html_(html) {}

  // The next start tag, or none at the end of the text. `styleText` receives the text of a
  // `<style>` element that follows its tag.
  std::optional<Tag> next(std::string_view* styleText) {
    *styleText = {};
    while (at_ < html_.size()) {
      std::size_t open = html_.find('<', at_);
      if (open == std::string_view::npos) break;
      at_ = open + 1;
      if (at_ >= html_.size()) break;
      char c = html_[at_];
      if (c == '!') {
        skipDeclaration();
      } else if (c == '?') {
        skipPast('>');
      } else if (c == '/') {
        ++at_;
        if (at_ < html_.size() && isAlpha(html_[at_])) {
          readTag();  // an end tag's attributes are read and dropped
        } else if (at_ < html_.size() && html_[at_] != '>') {
          skipPast('>');
        }
      } else if (isAlpha(c)) {
        std::optional<Tag> tag = readTag();
        if (!tag) break;
        if (holdsRawText(tag->name)) {
          std::string_view text = rawTextOf(tag->name);
          if (tag->name == "style") *styleText = text;
        } else if (tag->name == "plaintext") {
          at_ = html_.size();
        }
        return tag;
      }
    }
    at_ = html_.size();
    return std::nullopt;
  }

 private:
  void skipPast(char c) {
    std::size_t end = html_.find(c, at_);
    at_ = end == std::string_view::npos ? html_.size() : end + 1;
  }

  // At the '!' of "<!": a comment ("<!-- -->", ended also by "--!>", or at once by "<!-->" and
  // "<!--->"), or a declaration up to its '>'.
  void skipDeclaration() {
    if (html_.substr(at_, 3) != "!--") {
      skipPast('>');
      return;
    }
    std::size_t body = at_ + 3;
    if (html_.substr(body, 1) == ">" || html_.substr(body, 2) == "->") {
      at_ = html_.find('>', body) + 1;
      return;
    }
    std::size_t end = html_.find("--", body);
    while (end != std::string_view::npos) {
      if (html_.substr(end + 2, 1) == ">") {
        at_ = end + 3;
        return;
      }
      if (html_.substr(end + 2, 2) == "!>") {
        at_ = end + 4;
        return;
      }
      end = html_.find("--", end + 1);
    }
    at_ = html_.size();
  }

  // At a tag's name: reads it and its attributes up to its '>'. None when the text ends inside
  // it (the parser drops such a tag).
  std::optional<Tag> readTag() {
    Tag tag;
    std::size_t start = at_;
    while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != '/' && html_[at_] != '>') {
      ++at_;
    }
    tag.name.reserve(at_ - start);
    for (std::size_t i = start; i < at_; ++i) tag.name += lower(html_[i]);
    while (true) {
      while (at_ < html_.size() && (isSpace(html_[at_]) || html_[at_] == '/')) ++at_;
      if (at_ >= html_.size()) return std::nullopt;
      if (html_[at_] == '>') {
        ++at_;
        return tag;
      }
      std::string_view name = readAttributeName();
      while (at_ < html_.size() && isSpace(html_[at_])) ++at_;
      std::string_view value;
      if (at_ < html_.size() && html_[at_] == '=') {
        ++at_;
        while (at_ < html_.size() && isSpace(html_[at_])) ++at_;
        if (!readAttributeValue(&value)) return std::nullopt;
      }
      keep(&tag, name, value);
    }
  }

  std::string_view readAttributeName() {
    std::size_t start = at_++;  // a first '=' belongs to the name
    while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != '/' && html_[at_] != '>' &&
           html_[at_] != '=') {
      ++at_;
    }
    return html_.substr(start, at_ - start);
  }

  // False when the text ends inside a quoted value.
  bool readAttributeValue(std::string_view* value) {
    if (at_ >= html_.size()) return true;
    char quote = html_[at_];
    if (quote == '"' || quote == '\'') {
      std::size_t close = html_.find(quote, at_ + 1);
      if (close == std::string_view::npos) return false;
      *value = html_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      return true;
    }
    std::size_t start = at_;
    while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != '>') ++at_;
    *value = html_.substr(start, at_ - start);
    return true;
  }

  static void keep(Tag* tag, std::string_view name, std::string_view value) {
    auto first = [&](std::optional<std::string_view>* slot, std::string_view wanted) {
      if (!*slot && equalsIgnoringCase(name, wanted)) *slot = value;
    };
    first(&tag->src, "src");
    first(&tag->href, "href");
    first(&tag->rel, "rel");
    first(&tag->style, "style");
  }

  // The text of the raw-text element `tag` whose start tag was just read, up to its end tag
  // ("</style" and a space, '/' or '>'), which is passed over too.
  std::string_view rawTextOf(const std::string& tag) {
    std::size_t start = at_;
    for (std::size_t close = html_.find("</", at_); close != std::string_view::npos;
         close = html_.find("</", close + 2)) {
      std::size_t after = close + 2 + tag.size();
      if (!startsWithIgnoringCase(html_, close + 2, tag) || after > html_.size()) continue;
      if (after < html_.size() && !isSpace(html_[after]) && html_[after] != '/' &&
          html_[after] != '>') {
        continue;
      }
      at_ = close + 2;
      readTag();
      return html_.substr(start, close - start);
    }
    at_ = html_.size();
    return html_.substr(start);
  }

  std::string_view html_;
  std::size_t at_ = 0;
};

// The end of a CSS comment that starts at `at` ("/*"), past its "*/".
std::size_t commentEnd(std::string_view css, std::size_t at) {
  std::size_t end = css.find("*/", at + 2);
  return end == std::string_view::npos ? css.size() : end + 2;
}

// The end of a CSS string that starts at `at`, past its closing quote (or at the line break or
// end that leaves it unclosed).
std::size_t stringEnd(std::string_view css, std::size_t at) {
  char quote = css[at];
  for (std::size_t i = at + 1; i < css.size(); ++i) {
    if (css[i] == '\\') {
      ++i;
    } else if (css[i] == quote || css[i] == '\n') {
      return i + 1;
    }
  }
  return css.size();
}

// The reference of the `url(` whose '(' is just before `at`, as the renderer's style parser
// takes it: up to the first ')' (its quotes and spaces go when it is made absolute). `end`
// receives where it ends.
std::string_view urlValue(std::string_view css, std::size_t at, std::size_t* end) {
  std::size_t close = css.find(')', at);
  if (close == std::string_view::npos) close = css.size();
  *end = std::min(close + 1, css.size());
  return css.substr(at, close - at);
}

// The sheet an `@import` names, read from `at` (just past "@import"); `end` receives where the
// reading ends. Empty when it names none.
std::string_view importValue(std::string_view css, std::size_t at, std::size_t* end) {
  while (at < css.size()) {
    if (isSpace(css[at])) {
      ++at;
    } else if (css.substr(at, 2) == "/*") {
      at = commentEnd(css, at);
    } else {
      break;
    }
  }
  *end = at;
  if (startsWithIgnoringCase(css, at, "url(")) return urlValue(css, at + 4, end);
  if (at < css.size() && (css[at] == '"' || css[at] == '\'')) {
    *end = stringEnd(css, at);
    bool closed = *end - 1 > at && css[*end - 1] == css[at];
    return css.substr(at + 1, *end - at - (closed ? 2 : 1));
  }
  return {};
}

// What a URL loses at its ends: spaces and control bytes, as a browser's parser drops them, and
// quotes, which the renderer's style reader leaves on a `url( "x" )`.
bool isEdge(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\''; }

// A URL as a browser's parser takes it: tabs and line breaks dropped wherever they are, then
// its edge bytes at either end.
std::string cleaned(std::string_view reference) {
  while (!reference.empty() && isEdge(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && isEdge(reference.back())) reference.remove_suffix(1);
  std::string out;
  out.reserve(reference.size());
  for (char c : reference) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::string NamedResources::resolve(const std::string& base, std::string_view reference) {
  // The URL is asked for as it is made here (curl refuses a space or a control byte), and the
  // renderer's container looks its pictures up by it: both escape alike.
  return RelativeURL::escaped(RelativeURL::resolve(base, cleaned(reference)));
}

std::string NamedResources::pageBase(const std::string& pageURL, std::string_view html) {
  TagReader reader(html);
  std::string_view styleText;
  while (std::optional<Tag> tag = reader.next(&styleText)) {
    if (tag->name != "base" || !tag->href) continue;
    if (tag->href->size() > PageResourcePolicy::kMaxURLBytes) break;
    std::string base = resolve(pageURL, CharacterReferences::decodeAttribute(*tag->href));
    if (base.size() > PageResourcePolicy::kMaxURLBytes) break;
    return base;
  }
  return pageURL;
}

bool NamedResources::name(bool stylesheet, std::string_view reference, const std::string& base,
                          std::vector<Name>* out) {
  if (references_ >= kMaxReferences) return false;
  ++references_;
  if (reference.size() > PageResourcePolicy::kMaxURLBytes) return true;
  std::size_t cost = base.size() + reference.size();
  if (cost > kMaxReadBytes - readBytes_) {
    readBytes_ = kMaxReadBytes;
    return false;
  }
  readBytes_ += cost;
  // An empty reference names nothing (not the page it would resolve to). Cleaned, it is empty
  // when it is all edge bytes: tabs and line breaks are edge bytes too.
  if (std::all_of(reference.begin(), reference.end(), isEdge)) return true;
  std::string url = resolve(base, reference);
  if (!PageResourcePolicy::allows(pageURL_, url)) return true;
  std::set<std::string>& named = stylesheet ? sheets_ : images_;
  if (named.size() >= (stylesheet ? kMaxStylesheets : kMaxImages)) return true;
  if (!named.insert(url).second) return true;
  out->push_back({stylesheet, std::move(url)});
  return true;
}

bool NamedResources::readStyle(std::string_view css, bool sheetsToo, const std::string& base,
                               std::vector<Name>* out) {
  for (std::size_t at = 0; at < css.size();) {
    char c = css[at];
    if (c == '/' && css.substr(at, 2) == "/*") {
      at = commentEnd(css, at);
    } else if (c == '"' || c == '\'') {
      at = stringEnd(css, at);
    } else if ((c == 'u' || c == 'U') && startsWithIgnoringCase(css, at, "url(")) {
      if (!name(false, urlValue(css, at + 4, &at), base, out)) return false;
    } else if (c == '@' && startsWithIgnoringCase(css, at, "@import")) {
      std::string_view sheet = importValue(css, at + 7, &at);
      if (sheetsToo && !sheet.empty() && !name(true, sheet, base, out)) return false;
    } else {
      ++at;
    }
  }
  return true;
}

std::vector<NamedResources::Name> NamedResources::readPage(std::string_view html) {
  pageBase_ = pageBase(pageURL_, html);
  std::vector<Name> names;
  auto attribute = [&](bool stylesheet, std::string_view value) {
    return name(stylesheet, CharacterReferences::decodeAttribute(value), pageBase_, &names);
  };
  TagReader reader(html);
  std::string_view styleText;
  while (std::optional<Tag> tag = reader.next(&styleText)) {
    bool more = true;
    if (tag->name == "img" && tag->src) more = attribute(false, *tag->src);
    if (more && tag->name == "link" && tag->href && tag->rel &&
        CharacterReferences::decodeAttribute(*tag->rel) == "stylesheet") {
      more = attribute(true, *tag->href);
    }
    if (more && tag->style) {
      more = readStyle(CharacterReferences::decodeAttribute(*tag->style), false, pageBase_, &names);
    }
    if (more && !styleText.empty()) more = readStyle(styleText, true, pageBase_, &names);
    if (!more) break;
  }
  return names;
}

std::vector<NamedResources::Name> NamedResources::readStylesheet(const std::string& sheetURL,
                                                                 std::string_view css) {
  std::vector<Name> names;
  readStyle(css, true, sheetURL, &names);
  return names;
}

}  // namespace platform
