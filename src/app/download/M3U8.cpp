#include "download/M3U8.h"

#include <algorithm>
#include <cstdint>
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

// One attribute of a tag: its name, and its value as written (quotes kept) at `valueAt` in the
// line.
struct Attribute {
  std::string_view name;
  std::string_view value;
  std::size_t valueAt;
};

// The NAME=value attributes of a tag line after `listAt`, separated by commas; a quoted value
// may hold commas.
std::vector<Attribute> attributesOf(std::string_view line, std::size_t listAt) {
  std::vector<Attribute> attributes;
  std::size_t at = listAt;
  while (at < line.size()) {
    auto equals = line.find('=', at);
    if (equals == std::string_view::npos) break;
    std::size_t valueAt = equals + 1;
    std::size_t end = line.find(',', valueAt);
    if (valueAt < line.size() && line[valueAt] == '"') {
      auto close = line.find('"', valueAt + 1);
      end = close == std::string_view::npos ? line.size() : close + 1;
    }
    end = std::min(end, line.size());
    attributes.push_back(
        {trimmed(line.substr(at, equals - at)), line.substr(valueAt, end - valueAt), valueAt});
    auto comma = line.find(',', end);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return attributes;
}

std::optional<Attribute> attribute(const std::vector<Attribute>& attributes,
                                   std::string_view name) {
  for (const auto& candidate : attributes)
    if (candidate.name == name) return candidate;
  return std::nullopt;
}

std::string_view unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// The tag a line is when it names a file, with where its attributes begin.
std::optional<std::pair<M3U8::TagFileKind, std::size_t>> fileTagOf(std::string_view line) {
  if (line.substr(0, kMapTag.size()) == kMapTag)
    return std::make_pair(M3U8::TagFileKind::InitSegment, kMapTag.size());
  if (line.substr(0, kKeyTag.size()) == kKeyTag)
    return std::make_pair(M3U8::TagFileKind::Key, kKeyTag.size());
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A 128-bit IV written "0x" and 32 hexadecimal digits, as 16 bytes.
std::optional<std::string> ivOf(std::string_view value) {
  if (value.size() != 34 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
    return std::nullopt;
  std::string iv(16, '\0');
  for (std::size_t i = 0; i < 16; ++i) {
    int high = hexDigit(value[2 + 2 * i]), low = hexDigit(value[3 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    iv[i] = static_cast<char>(high * 16 + low);
  }
  return iv;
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

// The key in force after a key tag: AES-128 with its URI, or none.
struct KeyInForce {
  std::string uri;
  std::optional<std::string> iv;
};

std::optional<KeyInForce> keyOf(const std::vector<Attribute>& attributes) {
  auto method = attribute(attributes, "METHOD");
  auto uri = attribute(attributes, "URI");
  if (!method || method->value != "AES-128" || !uri || unquoted(uri->value).empty())
    return std::nullopt;
  auto iv = attribute(attributes, "IV");
  return KeyInForce{std::string(unquoted(uri->value)), iv ? ivOf(iv->value) : std::nullopt};
}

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
      auto attributes = attributesOf(tag, fileTag->second);
      if (fileTag->first == TagFileKind::Key) key = keyOf(attributes);
      auto uri = attribute(attributes, "URI");
      if (!uri || unquoted(uri->value).empty()) return;
      std::string named(unquoted(uri->value));
      auto& files = playlist->tagFiles_;
      if (std::none_of(files.begin(), files.end(),
                       [&](const TagFile& f) { return f.uri == named; }))
        files.push_back({std::move(named), fileTag->first});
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
      std::string_view tag = trimmed(line);
      auto uri = attribute(attributesOf(tag, fileTag->second), "URI");
      if (!uri || unquoted(uri->value).empty()) {
        rewritten += line;
      } else {
        rewritten += tag.substr(0, uri->valueAt);
        rewritten += '"' + replaceTagFile(std::string(unquoted(uri->value))) + '"';
        rewritten += tag.substr(uri->valueAt + uri->value.size());
      }
    } else {
      rewritten += line;
    }
    rewritten += end;
  });
  return rewritten;
}
