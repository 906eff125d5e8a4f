#include "download/M3U8.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Calls `visit(line, end)` for each line of `text` (byte-order mark skipped): `line` without its
// line end, `end` the line end as written ("\n", "\r\n" or "" for a last line without one).
template <class Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  text = withoutByteOrderMark(text);
  while (!text.empty()) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    std::size_t endLength = newline == std::string_view::npos ? 0 : 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      ++endLength;
    }
    visit(line, text.substr(line.size(), endLength));
    text.remove_prefix(std::min(text.size(), line.size() + endLength));
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Players stream playlists whose lines carry blanks around the URI; an entry is what is between
// them.
std::string_view trimmed(std::string_view line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return line;
}

bool isEntry(std::string_view line) {
  line = trimmed(line);
  return !line.empty() && line.front() != '#';
}

constexpr std::string_view kMapTag = "#EXT-X-MAP:";
constexpr std::string_view kKeyTag = "#EXT-X-KEY:";
constexpr std::string_view kMediaSequenceTag = "#EXT-X-MEDIA-SEQUENCE:";

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The most of a value the player's reader keeps, by attribute (longer values are cut there).
std::size_t keptBytes(std::string_view name) {
  if (name == "METHOD") return 10;
  if (name == "IV") return 34;
  if (name == "BYTERANGE") return 31;
  return 4095;
}

// The NAME=value attributes of a tag's attribute list as the player's playlist reader takes them:
// runs of blanks and commas part them (before the first one too); a name is everything up to its
// "="; a value is quoted (a backslash takes the next character as it is) or runs up to the next
// blank or comma; a name given twice takes its last value.
std::map<std::string, std::string, std::less<>> attributesOf(std::string_view list) {
  std::map<std::string, std::string, std::less<>> attributes;
  std::size_t at = 0;
  for (;;) {
    while (at < list.size() && (isSpace(list[at]) || list[at] == ',')) ++at;
    auto equals = list.find('=', at);
    if (at >= list.size() || equals == std::string_view::npos) break;
    std::string name(list.substr(at, equals - at));
    std::string value;
    at = equals + 1;
    if (at < list.size() && list[at] == '"') {
      for (++at; at < list.size() && list[at] != '"'; ++at) {
        if (list[at] == '\\') {
          if (at + 1 >= list.size()) break;
          ++at;
        }
        value += list[at];
      }
      if (at < list.size() && list[at] == '"') ++at;
    } else {
      for (; at < list.size() && !isSpace(list[at]) && list[at] != ','; ++at) value += list[at];
    }
    value.resize(std::min(value.size(), keptBytes(name)));
    attributes[std::move(name)] = std::move(value);
  }
  return attributes;
}

using Attributes = std::map<std::string, std::string, std::less<>>;

std::optional<std::string> attribute(const Attributes& attributes, std::string_view name) {
  auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An IV as the player reads one: written "0x" (either case) and hexadecimal digits, taken two by
// two (blanks between skipped) until anything else; the bytes not given are zero. A value
// without "0x" gives no IV.
std::optional<std::string> ivOf(std::string_view value) {
  if (value.size() < 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
    return std::nullopt;
  std::string iv(16, '\0');
  std::size_t bytes = 0;
  int pending = -1;
  for (char c : value.substr(2)) {
    if (isSpace(c)) continue;
    int digit = hexDigit(c);
    if (digit < 0 || bytes == iv.size()) break;
    if (pending < 0) {
      pending = digit;
      continue;
    }
    iv[bytes++] = static_cast<char>(pending * 16 + digit);
    pending = -1;
  }
  return iv;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// The media sequence number as the 16-byte big-endian IV of an entry without one.
std::string ivOfSequence(std::uint64_t sequence) {
  std::string iv(16, '\0');
  for (int i = 15; i >= 8; --i, sequence >>= 8)
    iv[static_cast<std::size_t>(i)] = static_cast<char>(sequence & 0xFF);
  return iv;
}

std::uint64_t leadingNumber(std::string_view text) {
  std::uint64_t number = 0;
  for (char c : trimmed(text)) {
    if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10) break;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

// A file tag as the player reads it: what it names and how, or why the player cannot play it.
struct FileTag {
  M3U8::TagFileKind kind;
  // The method of a key tag; a method the player does not know is none to it.
  std::string method;
  std::string uri;                // empty for a key of no method
  std::optional<std::string> iv;  // a key's, when the tag gives one
  std::optional<std::string> byteRange;
  std::string problem;  // why the player cannot play the tag, when it cannot
};

bool namesKeyFile(const std::string& method) {
  return method == "AES-128" || method == "SAMPLE-AES";
}

FileTag readFileTag(M3U8::TagFileKind kind, std::string_view list) {
  auto attributes = attributesOf(list);
  FileTag tag{kind, {}, attribute(attributes, "URI").value_or(""), {}, {}, {}};
  if (kind == M3U8::TagFileKind::InitSegment) {
    tag.byteRange = attribute(attributes, "BYTERANGE");
    if (tag.uri.empty()) tag.problem = "an #EXT-X-MAP without a URI";
    return tag;
  }
  tag.method = attribute(attributes, "METHOD").value_or("");
  // The player fetches a key for these methods only; any other is no cipher to it.
  if (!namesKeyFile(tag.method)) {
    tag.method = "NONE";
    tag.uri.clear();
    return tag;
  }
  if (tag.uri.empty()) tag.problem = "an #EXT-X-KEY without a URI";
  if (auto iv = attribute(attributes, "IV")) tag.iv = ivOf(*iv);
  return tag;
}

// The tag written back so that the player reads exactly `tag`, naming `uri`: each attribute once,
// quoted where it may hold separators.
std::string writtenTag(const FileTag& tag, const std::string& uri) {
  if (tag.kind == M3U8::TagFileKind::InitSegment) {
    std::string line = std::string(kMapTag) + "URI=\"" + uri + "\"";
    if (tag.byteRange) line += ",BYTERANGE=\"" + *tag.byteRange + "\"";
    return line;
  }
  if (tag.uri.empty()) return std::string(kKeyTag) + "METHOD=NONE";
  std::string line = std::string(kKeyTag) + "METHOD=" + tag.method + ",URI=\"" + uri + "\"";
  if (tag.iv) line += ",IV=0x" + hexOf(*tag.iv);
  return line;
}

// The tag a line is when it names a file, with its attribute list.
std::optional<FileTag> fileTagOf(std::string_view line) {
  if (line.substr(0, kMapTag.size()) == kMapTag)
    return readFileTag(M3U8::TagFileKind::InitSegment, line.substr(kMapTag.size()));
  if (line.substr(0, kKeyTag.size()) == kKeyTag)
    return readFileTag(M3U8::TagFileKind::Key, line.substr(kKeyTag.size()));
  return std::nullopt;
}

// The key in force after a key tag: AES-128 with its URI, or none.
struct KeyInForce {
  std::string uri;
  std::optional<std::string> iv;
};

}  // namespace

std::shared_ptr<M3U8> M3U8::create(const std::optional<std::string>& text) {
  auto playlist = std::make_shared<M3U8>();
  if (!text) return playlist;
  std::optional<KeyInForce> key;
  std::uint64_t sequence = 0;
  forEachLine(*text, [&](std::string_view line, std::string_view) {
    std::string_view tag = trimmed(line);
    if (tag.substr(0, kMediaSequenceTag.size()) == kMediaSequenceTag) {
      sequence = leadingNumber(tag.substr(kMediaSequenceTag.size()));
      playlist->_mediaSequece = static_cast<std::int64_t>(sequence);
      return;
    }
    if (auto fileTag = fileTagOf(tag)) {
      if (!fileTag->problem.empty() && playlist->problem_.empty())
        playlist->problem_ = fileTag->problem;
      if (fileTag->kind == TagFileKind::Key) {
        key.reset();
        if (fileTag->method == "AES-128" && !fileTag->uri.empty())
          key = KeyInForce{fileTag->uri, fileTag->iv};
      }
      if (fileTag->uri.empty()) return;
      auto& files = playlist->tagFiles_;
      if (std::none_of(files.begin(), files.end(),
                       [&](const TagFile& f) { return f.uri == fileTag->uri; }))
        files.push_back({fileTag->uri, fileTag->kind});
      // An init segment is ciphered with the key in force where its tag stands.
      if (fileTag->kind == TagFileKind::InitSegment && key) {
        playlist->initKeys_.emplace(
            fileTag->uri, M3U8File::Key{key->uri, key->iv.value_or(ivOfSequence(sequence))});
      }
      return;
    }
    if (!isEntry(line)) return;
    auto file = std::make_shared<M3U8File>();
    file->setFileName(std::string(tag));
    if (key) file->setKey(M3U8File::Key{key->uri, key->iv.value_or(ivOfSequence(sequence))});
    ++sequence;
    playlist->_m3u8Files.push_back(std::move(file));
  });
  return playlist;
}

const M3U8File::Key* M3U8::initKey(const std::string& uri) const {
  auto found = initKeys_.find(uri);
  return found == initKeys_.end() ? nullptr : &found->second;
}

bool M3U8::hasPlaylistHeader(std::string_view text) {
  std::string_view rest = withoutByteOrderMark(text);
  // Blank lines before the header are skipped by players as well.
  while (!rest.empty() && (isBlank(rest.front()) || rest.front() == '\r' || rest.front() == '\n'))
    rest.remove_prefix(1);
  std::string_view first = rest.substr(0, rest.find('\n'));
  // Trailing blanks are no reason to refuse a playlist; players ignore them too.
  while (!first.empty() && (first.back() == '\r' || first.back() == ' ' || first.back() == '\t'))
    first.remove_suffix(1);
  return first == "#EXTM3U";
}

std::string M3U8::rewriteEntries(
    const std::string& text,
    const std::function<std::string(std::size_t index, const std::string& entry)>& replace,
    const std::function<std::string(const std::string& uri)>& replaceTagFile) {
  std::string rewritten;
  rewritten.reserve(text.size());
  std::size_t index = 0;
  forEachLine(text, [&](std::string_view line, std::string_view end) {
    if (isEntry(line)) {
      rewritten += replace(index++, std::string(trimmed(line)));
    } else if (auto fileTag = replaceTagFile ? fileTagOf(trimmed(line)) : std::nullopt) {
      rewritten += fileTag->uri.empty() && fileTag->kind == TagFileKind::InitSegment
                       ? std::string(line)
                       : writtenTag(*fileTag, fileTag->uri.empty() ? std::string()
                                                                   : replaceTagFile(fileTag->uri));
    } else {
      rewritten += line;
    }
    rewritten += end;
  });
  return rewritten;
}
