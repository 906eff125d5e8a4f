/*
 * Builds the answers to the WebDAV methods other than GET, HEAD, PUT and DELETE. initWithMethod
 * dispatches on the method name to one handler, which sets _status and, for PROPFIND and LOCK, an
 * XML body held in _data. readDataOfLength then hands that body out piece by piece. When a handler
 * returns false, initWithMethod returns null; MKCOL and LOCK always produce a response. Request
 * XML is parsed with libxml2 through the XMLDocument wrapper, and every item is reached through
 * DocumentRoot or ShareItem beneath the root.
 */
#include "httpserver/webdav/DAVResponse.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/chvalid.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/xmlstring.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "httpserver/core/HTTPLogging.h"
#include "httpserver/core/RequestPath.h"
#include "httpserver/webdav/ShareItem.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Digest.h"

namespace {

constexpr int kLogLevel = kHTTPConnectionLogLevel;

// Bit flags for the PROPFIND properties, combined into one int; for example, resourcetype with
// getcontentlength gives 1 | 8 = 9.
constexpr int kResourceType = 1;
constexpr int kCreationDate = 2;
constexpr int kLastModified = 4;
constexpr int kContentLength = 8;

// Header names are matched without regard to case, and the first match in iteration order wins.
std::optional<std::string> headerValue(const DAVResponse::Headers& headers, const char* name) {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name) == 0) return value;
  return std::nullopt;
}

// A parsed request body; absent without a body or when libxml2 makes nothing of it.
class XMLDocument {
 public:
  explicit XMLDocument(const std::optional<platform::Bytes>& body) {
    if (!body || body->empty()) return;
    // NONET keeps the parser from fetching anything over the network, and RECOVER returns what
    // could be made of a malformed body instead of nothing. NOBLANKS drops whitespace-only text
    // nodes. The int cast fits because the connection caps these bodies at 1 MiB.
    doc_ = xmlReadMemory(reinterpret_cast<const char*>(body->data()),
                         static_cast<int>(body->size()), nullptr, nullptr,
                         XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                             XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_COMPACT);
  }
  ~XMLDocument() {
    if (doc_) xmlFreeDoc(doc_);
  }
  // Copying is forbidden because two copies would free the same document.
  XMLDocument(const XMLDocument&) = delete;
  XMLDocument& operator=(const XMLDocument&) = delete;
  // The top-level nodes.
  xmlNodePtr children() const { return doc_ ? doc_->children : nullptr; }

 private:
  xmlDocPtr doc_ = nullptr;
};

// The first element named `name` (namespaces ignored) in a node list.
xmlNodePtr findElement(xmlNodePtr node, const char* name) {
  for (; node; node = node->next) {
    // Only element nodes are compared, and only by local name, so "D:propfind" and an unprefixed
    // "propfind" both match.
    if (node->type == XML_ELEMENT_NODE &&
        xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0)
      return node;
  }
  return nullptr;
}

std::string bodyText(const std::optional<platform::Bytes>& body) {
  return body ? std::string(body->begin(), body->end()) : std::string("(null)");
}

std::optional<platform::Date> birthTime(int fd) {
  struct statx attributes {};
  // With AT_EMPTY_PATH and an empty path, statx examines the descriptor itself. A file system that
  // records no birth time leaves STATX_BTIME out of the mask, and then no creation date is
  // reported.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &attributes) != 0 ||
      !(attributes.stx_mask & STATX_BTIME))
    return std::nullopt;
  return platform::Date(std::chrono::seconds(attributes.stx_btime.tv_sec));
}

// `relativePath` (below the root, no separators at either end) with `name` below it.
std::string childPath(const std::string& relativePath, const std::string& name) {
  // Example: childPath("", "a") is "a", and childPath("docs", "a") is "docs/a".
  return relativePath.empty() ? name : relativePath + "/" + name;
}

// The properties of an item opened beneath the root, read from its descriptor.
void appendPropertyResponse(std::string& xml, const DocumentRoot::Item& item,
                            const std::string& href, int properties) {
  const struct stat& attributes = item.attributes;
  const bool directory = S_ISDIR(attributes.st_mode);
  xml += "<D:response>";
  xml += "<D:href>" + DAVResponse::hrefEscaped(href) + "</D:href>";
  xml += "<D:propstat>";
  xml += "<D:prop>";
  if (properties & kResourceType) {
    xml += directory ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
  }
  if (properties & kCreationDate) {
    if (std::optional<platform::Date> created = birthTime(item.fd.get())) {
      xml += "<D:creationdate>" +
             platform::formatDate(*created, "yyyy-MM-dd'T'HH:mm:ss'+00:00'",
                                  platform::TimeZone::utc()) +
             "</D:creationdate>";
    }
  }
  if (properties & kLastModified) {
    // Only whole seconds are used; both dates are in UTC, creationdate in ISO 8601 form and
    // getlastmodified in HTTP date form.
    platform::Date modified{std::chrono::seconds(attributes.st_mtim.tv_sec)};
    xml += "<D:getlastmodified>" +
           platform::formatDate(modified, "EEE', 'd' 'MMM' 'yyyy' 'HH:mm:ss' GMT'",
                                platform::TimeZone::utc()) +
           "</D:getlastmodified>";
  }
  // Folders get no getcontentlength, even when the client asks for it.
  if ((properties & kContentLength) && !directory) {
    char length[64];
    // Example: a 1536-byte file gives <D:getcontentlength>1536</D:getcontentlength>.
    std::snprintf(length, sizeof length, "%" PRIu64,
                  static_cast<std::uint64_t>(attributes.st_size));
    xml += std::string("<D:getcontentlength>") + length + "</D:getcontentlength>";
  }
  xml += "</D:prop>";
  xml += "<D:status>HTTP/1.1 200 OK</D:status>";
  xml += "</D:propstat>";
  xml += "</D:response>\n";
}

// Whether `text` can stand as XML character data once escaped: UTF-8 made only of characters
// XML allows.
bool isXMLText(const std::string& text) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(text.data());
  int left = static_cast<int>(text.size());
  while (left > 0) {
    int length = left;
    // xmlGetUTF8Char receives the number of bytes left in length and returns in it how many it
    // consumed. A negative result means a malformed sequence, and xmlIsCharQ rejects code points
    // XML forbids, such as most control characters.
    int character = xmlGetUTF8Char(cursor, &length);
    if (character < 0 || !xmlIsCharQ(character)) return false;
    cursor += length;
    left -= length;
  }
  return true;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// One element of a "Timeout" list, "Second-" and a count of at most 32 bits or "Infinite"
// (names without regard to case), in the form the answer gives it back; absent when it is
// neither.
std::optional<std::string> lockTimeType(std::string_view element) {
  constexpr std::string_view kSecond = "Second-";
  // The exact length of 8 keeps a longer word that merely starts with "Infinite" from matching.
  if (element.size() == 8 && startsWithNoCase(element, "Infinite")) return "Infinite";
  if (!startsWithNoCase(element, kSecond)) return std::nullopt;
  std::string_view digits = element.substr(kSecond.size());
  std::uint32_t seconds = 0;
  // from_chars into a uint32_t fails on overflow and accepts no sign or spaces, so
  // "Second-4294967296" and "Second--1" are refused. The count is printed back canonically, so
  // "second-007" becomes "Second-7".
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return "Second-" + std::to_string(seconds);
}

// The timeout a LOCK is granted: the client's first choice of a comma-separated list whose every
// element is well formed (empty ones count for nothing); absent when any is not, or none is
// given.
std::optional<std::string> lockTimeout(std::string_view header) {
  std::optional<std::string> first;
  for (;;) {
    const std::size_t comma = header.find(',');
    // Without a comma, substr takes the rest of the header as the last element.
    std::string_view element = header.substr(0, comma);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
      element.remove_prefix(1);
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
      element.remove_suffix(1);
    if (!element.empty()) {
      std::optional<std::string> timeType = lockTimeType(element);
      // One bad element rejects the whole header, even after a good one: "Infinite, Second-x"
      // yields nothing.
      if (!timeType) return std::nullopt;
      if (!first) first = std::move(timeType);
    }
    if (comma == std::string_view::npos) return first;
    // Example: for "Second-60, Infinite", "Second-60" is kept as first, "Infinite" is still
    // checked, and "Second-60" is returned.
    header.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string DAVResponse::xmlEscaped(const std::string& text) {
  // xmlEncodeSpecialChars works on the string alone when given no document, escaping the markup
  // characters; a null result gives an empty string.
  xmlChar* escaped = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar*>(text.c_str()));
  if (!escaped) return std::string();
  std::string result(reinterpret_cast<const char*>(escaped));
  xmlFree(escaped);
  return result;
}

std::string DAVResponse::hrefEscaped(const std::string& path) {
  static const char* const kKept = "-._~!$'()*,;:@/=";
  std::string out;
  // Every byte outside the kept set becomes %XX, including each byte of a multi-byte UTF-8
  // character. Example: "my file.txt" becomes "my%20file.txt".
  for (unsigned char c : path) {
    // The c < 0x80 test keeps a locale-dependent isalnum from letting high bytes through
    // unescaped.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (std::strchr(kKept, c) && c != '\0') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      // escape holds the '%', two hex digits and the terminator.
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

std::shared_ptr<DAVResponse> DAVResponse::initWithMethod(const std::string& method,
                                                         const Headers& headers,
                                                         const std::optional<platform::Bytes>& body,
                                                         const std::string& relativePath,
                                                         const DocumentRoot& root) {
  std::shared_ptr<DAVResponse> response(new DAVResponse());
  // MKCOL and LOCK set their status themselves and always yield a response.
  bool served = true;
  if (method == "OPTIONS") {
    served = response->options(headers);
  } else if (method == "PROPFIND") {
    served = response->propfind(headers, body, relativePath, root);
  } else if (method == "MKCOL") {
    response->mkcol(relativePath, root);
  } else if (method == "COPY" || method == "MOVE") {
    served = response->copyOrMove(method == "MOVE", headers, relativePath, root);
  } else if (method == "LOCK") {
    response->lock(headers, body, relativePath, root);
  } else if (method == "UNLOCK") {
    served = response->unlock(headers, relativePath, root);
  } else {
    served = false;
  }
  return served ? response : nullptr;
}

std::optional<platform::Bytes> DAVResponse::readDataOfLength(std::size_t length) {
  if (!_data) return std::nullopt;
  // Clamping the offset makes reads past the end return an empty buffer. Example: with 10 bytes
  // and an offset of 8, a read of 4 returns bytes 8 and 9 and leaves the offset at 10.
  std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(_offset, _data->size()));
  std::size_t count = std::min(length, _data->size() - start);
  _offset = start + count;
  return platform::Bytes(_data->begin() + static_cast<std::ptrdiff_t>(start),
                         _data->begin() + static_cast<std::ptrdiff_t>(start + count));
}

void DAVResponse::setXMLBody(const std::string& xml) {
  _headers["Content-Type"] = kXMLContentType;
  _data = platform::Bytes(xml.begin(), xml.end());
}

bool DAVResponse::options(const Headers& headers) {
  std::optional<std::string> userAgent = headerValue(headers, "User-Agent");
  // Only a User-Agent beginning with "WebDAVFS/" is told that DAV class 2 (locking) is supported;
  // every other client sees class 1.
  _headers["DAV"] = userAgent && userAgent->rfind("WebDAVFS/", 0) == 0 ? "1, 2" : "1";
  return true;
}

bool DAVResponse::propfind(const Headers& headers, const std::optional<platform::Bytes>& body,
                           const std::string& relativePath, const DocumentRoot& root) {
  std::optional<std::string> depth = headerValue(headers, "Depth");
  // A missing Depth header and "infinity" are both refused, so only the item, or the item and its
  // direct children, are ever listed.
  if (depth != "0" && depth != "1") {
    HTTP_LOG_ERROR(kLogLevel, "Unsupported DAV depth \"%s\"", depth.value_or("(null)").c_str());
    return false;
  }

  int properties = 0;
  XMLDocument document(body);
  // With a body, the requested properties come from propfind/prop; names that are not recognised
  // are logged and skipped.
  if (body) {
    xmlNodePtr propfindNode = findElement(document.children(), "propfind");
    xmlNodePtr prop = propfindNode ? findElement(propfindNode->children, "prop") : nullptr;
    if (prop) {
      for (xmlNodePtr child = prop->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const char* name = reinterpret_cast<const char*>(child->name);
        if (std::strcmp(name, "resourcetype") == 0) {
          properties |= kResourceType;
        } else if (std::strcmp(name, "creationdate") == 0) {
          properties |= kCreationDate;
        } else if (std::strcmp(name, "getlastmodified") == 0) {
          properties |= kLastModified;
        } else if (std::strcmp(name, "getcontentlength") == 0) {
          properties |= kContentLength;
        } else {
          HTTP_LOG_WARN(kLogLevel, "Unknown DAV property requested \"%s\"", name);
        }
      }
    } else {
      HTTP_LOG_WARN(kLogLevel, "HTTP Server: Invalid DAV properties\n%s", bodyText(body).c_str());
    }
  }
  // No body, or no recognised property, means all four properties are reported.
  if (!properties) properties = kResourceType | kCreationDate | kLastModified | kContentLength;

  // The item, and each item listed in a folder, is opened beneath the root as a GET opens it:
  // what a link would show from outside the root is not found, and not listed.
  std::optional<DocumentRoot::Item> item = root.openItem(relativePath, nullptr);
  // An item that cannot be opened beneath the root gets no response here.
  if (!item) return false;

  std::string href = "/" + relativePath;
  std::string xml = kXMLPrologue;
  xml += "<D:multistatus xmlns:D=\"DAV:\">\n";
  appendPropertyResponse(xml, *item, href, properties);
  // depth was checked above to be "0" or "1", so dereferencing it here is valid.
  if (*depth == "1" && S_ISDIR(item->attributes.st_mode)) {
    // Children's hrefs are the folder href plus a slash and the name; the root's href "/" already
    // ends in one.
    if (href.back() != '/') href += '/';
    std::vector<std::string> names;
    // openat of "." gives a fresh descriptor to fdopendir, which takes it over and closes it with
    // closedir, so the item's own descriptor stays open.
    int listingFd = ::openat(item->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr) {
      while (dirent* entry = ::readdir(listing)) {
        // The share's work in progress is no item of its own.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            !ShareItem::isHiddenName(entry->d_name))
          names.emplace_back(entry->d_name);
      }
      ::closedir(listing);
    } else if (listingFd >= 0) {
      ::close(listingFd);
    }
    // Sorting makes the listing order independent of the order readdir returns entries in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::optional<DocumentRoot::Item> child =
          root.openItem(childPath(relativePath, name), nullptr);
      // A child that vanished or cannot be opened beneath the root is left out of the listing.
      if (!child) continue;
      appendPropertyResponse(xml, *child, href + name, properties);
    }
  }
  xml += "</D:multistatus>";
  // 207 Multi-Status carries one result per listed item.
  _status = 207;
  setXMLBody(xml);
  return true;
}

void DAVResponse::mkcol(const std::string& relativePath, const DocumentRoot& root) {
  std::optional<ShareItem> item = ShareItem::open(root, relativePath);
  if (!item) {
    HTTP_LOG_ERROR(kLogLevel, "Missing intermediate collection(s) at \"/%s\"",
                   relativePath.c_str());
    // A target that cannot be opened is taken to lack its parent folders, so the answer is 409
    // Conflict.
    _status = 409;
    return;
  }
  if (!item->makeFolder()) {
    HTTP_LOG_ERROR(kLogLevel, "Failed creating collection at \"/%s\"", relativePath.c_str());
    // lacksStorage sorts the errno into no room (507 Insufficient Storage) or anything else (405).
    _status = ShareItem::lacksStorage(errno) ? 507 : 405;
  }
}

bool DAVResponse::copyOrMove(bool isMove, const Headers& headers, const std::string& sourcePath,
                             const DocumentRoot& root) {
  // Only COPY checks Depth, and it accepts only "infinity"; MOVE ignores the header.
  if (!isMove) {
    std::optional<std::string> depth = headerValue(headers, "Depth");
    if (depth != "infinity") {
      HTTP_LOG_ERROR(kLogLevel, "Unsupported DAV depth \"%s\"", depth.value_or("(null)").c_str());
      return false;
    }
  }
  std::optional<ShareItem> source = ShareItem::open(root, sourcePath);
  if (!source || !source->exists()) return false;

  // The destination takes the same road as a request path: decoded, standardised and kept
  // inside the root.
  std::optional<std::string> host = headerValue(headers, "Host");
  std::optional<std::string> destinationHeader = headerValue(headers, "Destination");
  if (!host || !destinationHeader) return false;
  std::size_t hostAt = destinationHeader->find(*host);
  // An empty Host would match at position zero, so it is refused.
  if (host->empty() || hostAt == std::string::npos) return false;
  std::optional<std::string> relative =
      relativePathOfURI(destinationHeader->substr(hostAt + host->size()));
  if (!relative) return false;
  std::optional<std::string> resolved = pathUnderRoot(root.path(), *relative);
  if (!resolved) return false;
  // After resolution, the destination is written like sourcePath (below the root, with no leading
  // slash), so the two compare as plain strings.
  const std::string destinationPath = pathBelowRoot(root.path(), *resolved);

  // The root is never moved away or replaced, nothing is copied or moved into itself, and the
  // share's hidden names are its own.
  if (sourcePath.empty() || destinationPath.empty() || destinationPath == sourcePath ||
      ShareItem::namesHiddenItem(destinationPath) ||
      destinationPath.compare(0, sourcePath.size() + 1, sourcePath + "/") == 0) {
    HTTP_LOG_ERROR(
        kLogLevel,
        isMove ? "Failed moving \"/%s\" to \"/%s\"" : "Failed copying \"/%s\" to \"/%s\"",
        sourcePath.c_str(), destinationPath.c_str());
    _status = 403;
    return true;
  }

  std::optional<ShareItem> destination = ShareItem::open(root, destinationPath);
  if (!destination) {
    HTTP_LOG_ERROR(kLogLevel, "Invalid destination path \"/%s\"", destinationPath.c_str());
    _status = 409;
    return true;
  }
  // Names that differ may still lead to one item, or into one another, through links inside
  // the share: what they lead to decides, before anything is touched.
  if (source->overlaps(*destination)) {
    HTTP_LOG_ERROR(kLogLevel, "\"/%s\" and \"/%s\" are one item or lie in one another",
                   sourcePath.c_str(), destinationPath.c_str());
    _status = 403;
    return true;
  }

  // Whether the destination existed decides between 204 and 201, and whether the Overwrite header
  // matters at all.
  const bool replaced = destination->exists();
  if (replaced) {
    std::optional<std::string> overwrite = headerValue(headers, "Overwrite");
    // A missing Overwrite header counts as allowing replacement, so an existing destination is
    // overwritten.
    if (overwrite && strcasecmp(overwrite->c_str(), "F") == 0) {
      HTTP_LOG_ERROR(kLogLevel, "Pre-existing destination path \"/%s\"", destinationPath.c_str());
      _status = 412;
      return true;
    }
  }

  if (!(isMove ? source->moveTo(*destination) : source->copyTo(*destination))) {
    // errno is saved before logging can change it.
    const int error = errno;
    HTTP_LOG_ERROR(
        kLogLevel,
        isMove ? "Failed moving \"/%s\" to \"/%s\"" : "Failed copying \"/%s\" to \"/%s\"",
        sourcePath.c_str(), destinationPath.c_str());
    _status = ShareItem::lacksStorage(error) ? 507 : 403;
    return true;
  }
  _status = replaced ? 204 : 201;
  return true;
}

void DAVResponse::lock(const Headers& headers, const std::optional<platform::Bytes>& body,
                       const std::string& resourcePath, const DocumentRoot& root) {
  std::optional<std::string> scope;
  std::optional<std::string> type;
  std::optional<std::string> owner;
  XMLDocument document(body);
  // With no body or unreadable XML, lockinfo is null, and scope and type stay absent. The request
  // then ends in a 403 below, unless a bad Timeout header answers it with 400 first.
  xmlNodePtr lockinfo = findElement(document.children(), "lockinfo");
  if (lockinfo) {
    if (xmlNodePtr node = findElement(lockinfo->children, "lockscope"))
      if (xmlNodePtr first = node->children) scope = reinterpret_cast<const char*>(first->name);
    if (xmlNodePtr node = findElement(lockinfo->children, "locktype"))
      if (xmlNodePtr first = node->children) type = reinterpret_cast<const char*>(first->name);
    if (xmlNodePtr node = findElement(lockinfo->children, "owner")) {
      if (xmlNodePtr href = findElement(node->children, "href")) {
        if (xmlNodePtr text = href->children) {
          // xmlNodeGetContent returns a newly allocated string, which is freed once it has been
          // copied into owner.
          if (xmlChar* content = xmlNodeGetContent(text)) {
            owner = reinterpret_cast<const char*>(content);
            xmlFree(content);
          }
        }
      }
    }
  } else {
    HTTP_LOG_WARN(kLogLevel, "HTTP Server: Invalid DAV properties\n%s", bodyText(body).c_str());
  }

  // Only what the share can stand behind goes back to the client: a timeout it parsed, an owner
  // that is XML text.
  std::optional<std::string> timeout;
  if (std::optional<std::string> header = headerValue(headers, "Timeout")) {
    // A Timeout header that is present but malformed gets a 400; an absent one just leaves the
    // timeout out of the answer.
    timeout = lockTimeout(*header);
    if (!timeout) {
      HTTP_LOG_ERROR(kLogLevel, "Invalid lock timeout for \"%s\"", resourcePath.c_str());
      _status = 400;
      return;
    }
  }
  // The owner is echoed inside the XML answer, so bytes that XML cannot carry would make the
  // answer malformed.
  if (owner && !isXMLText(*owner)) {
    HTTP_LOG_ERROR(kLogLevel, "Invalid lock owner for \"%s\"", resourcePath.c_str());
    _status = 400;
    return;
  }

  std::optional<std::string> depth = headerValue(headers, "Depth");
  // Only exclusive write locks of depth 0 are granted.
  bool allowed = scope == "exclusive" && type == "write" && depth == "0";
  if (allowed) {
    // A missing item is made an empty file (nothing to read half-made); where it would lie is
    // settled beneath the root.
    std::optional<ShareItem> item = ShareItem::open(root, resourcePath);
    // A missing target is created as an empty file; if it cannot be opened or created, the lock is
    // refused.
    allowed = item && (item->exists() || item->makeEmptyFile());
  }
  if (!allowed) {
    HTTP_LOG_ERROR(kLogLevel, "Locking request \"%s/%s/%s\" for \"%s\" is not allowed",
                   scope.value_or("(null)").c_str(), type.value_or("(null)").c_str(),
                   depth.value_or("(null)").c_str(), resourcePath.c_str());
    _status = 403;
    return;
  }

  std::string token = "urn:uuid:" + platform::makeUuid();
  std::string xml = kXMLPrologue;
  xml += "<D:prop xmlns:D=\"DAV:\">\n";
  xml += "<D:lockdiscovery>\n<D:activelock>\n";
  // type, scope and depth are all present here, because allowed required each one to equal a fixed
  // value.
  xml += "<D:locktype><D:" + *type + "/></D:locktype>\n";
  xml += "<D:lockscope><D:" + *scope + "/></D:lockscope>\n";
  xml += "<D:depth>" + *depth + "</D:depth>\n";
  if (owner) xml += "<D:owner><D:href>" + xmlEscaped(*owner) + "</D:href></D:owner>\n";
  if (timeout) xml += "<D:timeout>" + *timeout + "</D:timeout>\n";
  xml += "<D:locktoken><D:href>" + token + "</D:href></D:locktoken>\n";
  xml += "</D:activelock>\n</D:lockdiscovery>\n";
  xml += "</D:prop>";
  _status = 200;
  setXMLBody(xml);
}

bool DAVResponse::unlock(const Headers& headers, const std::string& relativePath,
                         const DocumentRoot& root) {
  std::optional<ShareItem> item = ShareItem::open(root, relativePath);
  // UNLOCK of an item that does not exist gives no response here.
  if (!item || !item->exists()) return false;
  // Any Lock-Token value is accepted: the answer is 204 when the header is present and 400 when it
  // is absent.
  _status = headerValue(headers, "Lock-Token") ? 204 : 400;
  return true;
}
