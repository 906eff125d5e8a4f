/*
 * Parses an HTTP request head that arrives in arbitrary chunks, and builds request or response
 * messages for sending. appendData cuts bytes into CR LF lines; parseLine sends the first to the
 * request line and the rest to header lines, and a blank line completes the head, after which
 * bytes are body. Names and values are kept as offsets into one storage. Repeated names are
 * chained and joined with ", " when the head ends, and the storage is rebuilt once replaced values
 * exceed half of it. writeMessageData sizes the whole message before copying it out in one pass.
 */
#include "httpserver/core/HTTPMessage.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <utility>

namespace {

// Setting bit 0x20 maps 'A' to 'Z' onto 'a' to 'z'; the zero test matters because strchr would
// otherwise match the string's own terminator.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

bool isDigits(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "HTTP/" digits "." digits.
bool isVersion(std::string_view text) {
  if (text.substr(0, 5) != "HTTP/") return false;
  std::string_view numbers = text.substr(5);
  std::size_t dot = numbers.find('.');
  // Both sides of the dot must be non-empty digits: "HTTP/1.1" passes, "HTTP/1." and "HTTP/1"
  // fail.
  return dot != std::string_view::npos && isDigits(numbers.substr(0, dot)) &&
         isDigits(numbers.substr(dot + 1));
}

// No space is allowed in the target, so a third space in a request line lands in the version and
// fails its check.
bool isTarget(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

// Visible text, spaces, tabs and bytes of other encodings; no control bytes.
bool isFieldValue(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Length, type, range, date, "Accept-Ranges" and one more.
constexpr std::size_t kUsualResponseFields = 6;

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

HTTPMessage::HTTPMessage() = default;

HTTPMessage::HTTPMessage(std::string method, std::string url, std::string version)
    : state_(State::Complete),
      _method(std::move(method)),
      _url(std::move(url)),
      _version(std::move(version)) {}

// Without a description the reason phrase is used, which is empty for codes reasonPhrase does not
// list.
HTTPMessage::HTTPMessage(int statusCode, std::optional<std::string> description,
                         std::string version)
    : isRequest_(false),
      state_(State::Complete),
      _version(std::move(version)),
      _statusCode(statusCode),
      statusDescription_(description ? std::move(*description) : reasonPhrase(statusCode)) {
  // Room for the fields a reply usually has, taken once instead of grown field by field.
  headers_.reserve(kUsualResponseFields);
}

// Once invalid it keeps answering false; once complete every byte is body. For example, "GET /
// HTTP/1.1\r\nHo" parses the request line and keeps "Ho" pending for the next call.
bool HTTPMessage::appendData(std::string_view data) {
  if (state_ == State::Invalid) return false;
  if (state_ == State::Complete) {
    _body.append(data);
    return true;
  }
  // Whole lines are parsed where they are; only the start of a line not ended yet is kept.
  if (!pending_.empty()) {
    pending_.append(data);
    data = pending_;
  }
  std::size_t start = 0;
  while (state_ != State::Complete) {
    std::size_t lf = data.find('\n', start);
    if (lf == std::string_view::npos) break;
    // Every line must end in CR LF, the blank one included; lf == start also keeps lf - 1 from
    // reaching before the line.
    if (lf == start || data[lf - 1] != '\r' || !parseLine(data.substr(start, lf - 1 - start))) {
      state_ = State::Invalid;
      pending_ = std::string();
      return false;
    }
    start = lf + 1;
  }
  // Copied before pending_ is emptied, since data may be a view of pending_'s own bytes.
  std::string rest(data.substr(start));
  pending_ = std::string();
  if (state_ == State::Complete) {
    _body.append(rest);
    return true;
  }
  // A CR may only start the line's ending; a line whose CR is not yet followed by its LF
  // waits for the next bytes.
  std::size_t cr = rest.find('\r');
  // A CR as the last byte may be a line ending split by the chunk boundary; anywhere else, as in
  // "Host: a\rb", it makes the message invalid.
  if (cr != std::string::npos && cr + 1 != rest.size()) {
    state_ = State::Invalid;
    return false;
  }
  pending_ = std::move(rest);
  return true;
}

bool HTTPMessage::parseLine(std::string_view line) {
  // Refuses "A\r\r\n", whose line is "A\r": the only CR allowed is the one ending the line.
  if (line.find('\r') != std::string_view::npos) return false;
  if (state_ == State::RequestLine) return parseRequestLine(line);
  if (line.empty()) {
    joinRepeats();
    state_ = State::Complete;
    return true;
  }
  return parseHeaderLine(line);
}

bool HTTPMessage::parseRequestLine(std::string_view line) {
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!isToken(method) || !isTarget(target) || !isVersion(version)) return false;
  _method = method;
  _url = target;
  _version = version;
  state_ = State::Headers;
  return true;
}

// The name must be a token right up to the colon, so a space before it fails; the value is checked
// first and only then loses outer spaces and tabs.
bool HTTPMessage::parseHeaderLine(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  if (!isToken(name) || !isFieldValue(value)) return false;
  value = trimmed(value);
  for (Field& existing : headers_) {
    if (!sameName(nameOf(existing), name)) continue;
    // Two lengths cannot both be believed; other repeated fields form one list, in which empty
    // elements count for nothing.
    if (sameName(name, "Content-Length")) return false;
    // An earlier empty value is replaced and a later empty one dropped: "Accept: ", "Accept: a",
    // "Accept: " leaves "a".
    if (existing.valueLength == 0) {
      setValue(existing, value);
    } else if (!value.empty()) {
      addRepeat(existing, value);
    }
    return true;
  }
  addField(name, value);
  return true;
}

// The field stores offsets into head_, not pointers, so growing the storage does not move what it
// names.
void HTTPMessage::addField(std::string_view name, std::string_view value) {
  Field field;
  field.name = head_.append(name);
  field.nameLength = name.size();
  headers_.push_back(field);
  setValue(headers_.back(), value);
}

// Repeats form a list threaded through repeats_ by index; lastRepeat lets each new one join the
// tail at once, keeping arrival order.
void HTTPMessage::addRepeat(Field& field, std::string_view value) {
  Repeat repeat;
  repeat.value = head_.append(value);
  repeat.valueLength = value.size();
  const std::size_t index = repeats_.size();
  repeats_.push_back(repeat);
  if (field.lastRepeat == kNoRepeat) {
    field.firstRepeat = index;
  } else {
    repeats_[field.lastRepeat].next = index;
  }
  field.lastRepeat = index;
}

// For example "a" with repeats "b" and "cd" needs 1 + (2+1) + (2+2) = 8 bytes, "a, b, cd"; room is
// reserved once, and the originals left behind count as replaced.
void HTTPMessage::joinRepeats() {
  for (Field& field : headers_) {
    if (field.firstRepeat == kNoRepeat) continue;
    std::size_t length = field.valueLength;
    for (std::size_t at = field.firstRepeat; at != kNoRepeat; at = repeats_[at].next)
      length += 2 + repeats_[at].valueLength;
    head_.reserveMore(length);
    const std::size_t joined = head_.appendCopy(field.value, field.valueLength);
    for (std::size_t at = field.firstRepeat; at != kNoRepeat; at = repeats_[at].next) {
      head_.append(", ");
      head_.appendCopy(repeats_[at].value, repeats_[at].valueLength);
      replacedBytes_ += repeats_[at].valueLength;
    }
    replacedBytes_ += field.valueLength;
    field.value = joined;
    field.valueLength = length;
    field.firstRepeat = field.lastRepeat = kNoRepeat;
  }
  repeats_.clear();
  if (replacedBytes_ > head_.size() / 2) compactHead();
}

void HTTPMessage::setValue(Field& field, std::string_view value) {
  replacedBytes_ += field.valueLength;
  field.value = head_.append(value);
  field.valueLength = value.size();
  // A value replaced stays behind in the storage: once such values are most of it, the fields
  // move to a storage of their own, so a field repeated in a head costs its length, not its
  // square.
  if (replacedBytes_ > head_.size() / 2) compactHead();
}

// Copies live names, values and pending repeats into fresh storage, rebasing offsets; replaced
// bytes are left behind, so the count restarts at zero.
void HTTPMessage::compactHead() {
  HeadStorage compact;
  for (Field& field : headers_) {
    const std::size_t name = compact.append(nameOf(field));
    field.value = compact.append(valueOf(field));
    field.name = name;
  }
  for (Repeat& repeat : repeats_)
    repeat.value = compact.append(head_.view(repeat.value, repeat.valueLength));
  head_ = std::move(compact);
  replacedBytes_ = 0;
}

// Answers only for a complete request; a response or a head still being parsed gives none.
std::optional<std::string> HTTPMessage::url() const {
  if (!isRequest_ || state_ != State::Complete) return std::nullopt;
  return _url;
}

// No emplace is lost: parsing and setHeaderField never add a second field with a case-blind equal
// name.
std::map<std::string, std::string> HTTPMessage::allHeaderFields() const {
  std::map<std::string, std::string> fields;
  for (const Field& field : headers_) fields.emplace(nameOf(field), valueOf(field));
  return fields;
}

std::optional<std::string> HTTPMessage::headerField(std::string_view name) const {
  for (const Field& field : headers_)
    if (sameName(nameOf(field), name)) return std::string(valueOf(field));
  return std::nullopt;
}

// Replaces the first case-blind match, or appends a new field at the end.
void HTTPMessage::setHeaderField(std::string_view name, std::string_view value) {
  for (Field& field : headers_) {
    if (sameName(nameOf(field), name)) {
      setValue(field, value);
      return;
    }
  }
  addField(name, value);
}

// Sized first and then copied piece by piece: a head is written in one pass, without growing.
template <class Out>
void HTTPMessage::writeMessageData(Out& out) const {
  // Holds " <code> "; 16 bytes fit any int with both spaces, and to_chars stops one byte short so
  // the trailing space fits.
  char status[16];
  std::size_t statusLength = 0;
  std::size_t size = 2 + 2 + _body.size();  // the first line's end and the blank line
  if (isRequest_) {
    size += _method.size() + 1 + _url.size() + 1 + _version.size();
  } else {
    status[0] = ' ';
    char* end = std::to_chars(status + 1, status + sizeof status - 1, _statusCode).ptr;
    *end++ = ' ';
    statusLength = static_cast<std::size_t>(end - status);
    size += _version.size() + statusLength + statusDescription_.size();
  }
  // Each field adds name, ": ", value and CR LF, so "A: bc" costs 1 + 2 + 2 + 2 = 7.
  for (const Field& field : headers_) size += field.nameLength + 2 + field.valueLength + 2;

  // The message goes after whatever out already holds, and out grows once to the exact size, so
  // cursor stays inside it.
  const std::size_t start = out.size();
  out.resize(start + size);
  char* cursor = reinterpret_cast<char*>(out.data()) + start;
  const auto put = [&cursor](std::string_view text) {
    // Empty pieces are skipped so memcpy never gets an empty view's data pointer, which may be
    // null.
    if (text.empty()) return;
    std::memcpy(cursor, text.data(), text.size());
    cursor += text.size();
  };
  if (isRequest_) {
    put(_method);
    put(" ");
    put(_url);
    put(" ");
    put(_version);
  } else {
    put(_version);
    put(std::string_view(status, statusLength));
    put(statusDescription_);
  }
  put("\r\n");
  for (const Field& field : headers_) {
    put(nameOf(field));
    put(": ");
    put(valueOf(field));
    put("\r\n");
  }
  put("\r\n");
  put(_body);
}

std::string HTTPMessage::messageData() const {
  std::string out;
  writeMessageData(out);
  return out;
}

void HTTPMessage::appendMessageData(std::vector<std::uint8_t>& out) const { writeMessageData(out); }

void HTTPMessage::clear() {
  // A head that grew past a small heap block leaves with its message (see HeadStorage).
  if (head_.isMapped()) head_ = HeadStorage();
  head_.clear();
  isRequest_ = true;
  state_ = State::RequestLine;
  pending_ = std::string();
  _method.clear();
  _url.clear();
  _version.clear();
  _statusCode = 0;
  statusDescription_.clear();
  replacedBytes_ = 0;
  headers_.clear();
  repeats_.clear();
  _body = std::string();
}

void HTTPMessage::clearAsResponse(int statusCode, std::string_view version) {
  clear();
  isRequest_ = false;
  state_ = State::Complete;
  _version = version;
  _statusCode = statusCode;
  statusDescription_ = reasonPhrase(statusCode);
}

// Unlisted codes give an empty phrase, so the status line ends with the code and a space.
std::string HTTPMessage::reasonPhrase(int statusCode) {
  switch (statusCode) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 423:
      return "Locked";
    case 426:
      return "Upgrade Required";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    default:
      return "";
  }
}
