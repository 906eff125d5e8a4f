/*
 * Runs one HTTP request as a queued operation. Callers shape a request (URL, parameters, headers,
 * credentials, multipart parts) and register handlers. The queue then calls start, which builds
 * the body, marks the operation executing and opens a connection scheduled on the main run loop.
 * The connection reports back through the delegate methods: they buffer the body in memory or
 * write it to download streams, report progress, and on finish sort the status into success,
 * not-modified or failure before calling the matching handlers. One mutex guards every field, and
 * handlers, encoders and streams are called with it released after copying what they need; start,
 * cancel and the finish paths each decide under it, so an operation is finished once. Operations
 * can also be archived to JSON and restored, copied, matched as duplicates by an MD5 identifier,
 * and given cached bytes and conditional-request headers by the engine.
 */
#include "httpengine/HttpOperation.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "httpengine/HttpBase64.h"
#include "httpengine/HttpEngineAdditions.h"
#include "httpengine/RFC1123.h"
#include "httpengine/RequestEncoding.h"
#include "httpengine/SaturatingDate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Utf8.h"
#include "platform/net/URLError.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Error;
using platform::Value;
namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;

namespace {

// Methods whose fields travel as an encoded body rather than in the query; DELETE is not one of
// them, so initWithURLString puts its fields in the URL like GET.
bool isBodyMethod(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// Whether the request asked the server to answer 304 when its copy is current.
bool sentValidators(const platform::URLRequest& request) {
  return request.valueForHTTPHeaderField("If-None-Match") ||
         request.valueForHTTPHeaderField("If-Modified-Since");
}

// A URL the connection can use: absolute, with a scheme and no characters that URLs forbid.
bool isValidURL(const std::string& text) {
  if (text.empty()) return false;
  // libcurl's URL parser does the check: a text without a scheme, or with characters a URL
  // forbids, makes curl_url_set fail. CURLU_NON_SUPPORT_SCHEME lets schemes that curl itself
  // cannot fetch pass.
  CURLU* url = curl_url();
  CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  curl_url_cleanup(url);
  return code == CURLUE_OK;
}

// The user's preferred languages, from the locale settings of the process.
std::vector<std::string> preferredLanguages() {
  std::vector<std::string> result;
  auto add = [&](std::string tag) {
    // Drops any codeset or modifier and turns the separator into a hyphen, so "de_DE.UTF-8"
    // becomes "de-DE"; "C" and "POSIX" mean no language and are skipped, and a tag already listed
    // is not added twice.
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (!tag.empty() && tag != "C" && tag != "POSIX" &&
        std::find(result.begin(), result.end(), tag) == result.end())
      result.push_back(tag);
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string text = list;
    std::size_t at = 0;
    // Splits on ':' with `<=` so the last segment is taken too: "de:fr" gives "de" then "fr", and
    // a trailing ':' adds an empty segment that `add` ignores.
    while (at <= text.size()) {
      std::size_t end = text.find(':', at);
      if (end == std::string::npos) end = text.size();
      add(text.substr(at, end - at));
      at = end + 1;
    }
  }
  // LANGUAGE comes first, so its order leads; the single-valued settings are appended after it in
  // the order the C library consults them.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name)) add(value);
  }
  // With no usable setting the list is never empty, so the Accept-Language header always starts
  // with a language.
  if (result.empty()) result.push_back("en");
  return result;
}

// The separator goes only between parts that follow non-empty text, so {"a","b"} with ", " gives
// "a, b".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

bool containsText(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string lastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Headers are stored as [name, value] pairs so requestFromJson can rebuild them pair by pair, and
// the body as Base64 text because JSON strings cannot carry raw bytes.
nlohmann::json requestToJson(const platform::URLRequest& request) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : request.allHTTPHeaderFields().fields())
    headers.push_back({name, value});
  nlohmann::json j = {{"url", request.url()},
                      {"method", request.httpMethod()},
                      {"headers", headers},
                      {"timeout", request.timeoutInterval()}};
  if (request.httpBody()) j["body"] = platform::base64Encode(*request.httpBody());
  return j;
}

// The text under `key` of a part's dictionary ("" when absent: parts made here always have it).
std::string textOf(const Dictionary& part, const std::string& key) {
  const Value* value = platform::find(part, key);
  return value ? value->stringValue() : std::string();
}

// A custom handler wins over the encoding number; an encoding with no built-in encoder and no
// handler gives an empty body.
std::string encodePostData(const HttpOperation::EncodingBlock& handler, const Dictionary& fields,
                           int encoding) {
  if (handler) return handler(fields);
  switch (encoding) {
    case HttpOperation::kPostDataEncodingTypeURL:
      return RequestEncoding::urlEncodedKeyValueString(fields);
    case HttpOperation::kPostDataEncodingTypeJSON:
      return RequestEncoding::jsonEncodedKeyValueString(fields);
    case HttpOperation::kPostDataEncodingTypePlist:
      return RequestEncoding::plistEncodedKeyValueString(fields);
    default:
      return "";
  }
}

// The whole content of a multipart file part; absent, with `error` set for the request `url`,
// when the path names nothing, a folder, or something that is not a plain readable file (a
// device could be read for ever).
std::optional<std::string> readFilePart(const std::string& path, const std::string& url,
                                        Error* error) {
  auto fail = [&](int code, const std::string& why) -> std::optional<std::string> {
    if (error) {
      *error = platform::urlError(code, url);
      error->userInfo()[platform::kLocalizedFailureReasonKey] = why + ": " + path;
    }
    return std::nullopt;
  };
  std::error_code code;
  // The error_code overload is used so a missing or unreadable path yields a failure code instead
  // of an exception.
  auto status = fs::status(path, code);
  if (code || !fs::exists(status)) return fail(platform::kURLErrorFileDoesNotExist, "no such file");
  if (fs::is_directory(status)) return fail(platform::kURLErrorFileIsDirectory, "a folder");
  if (!fs::is_regular_file(status))
    return fail(platform::kURLErrorNoPermissionsToReadFile, "not a plain file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(platform::kURLErrorNoPermissionsToReadFile, "cannot be opened");
  // Reads the whole stream into memory; `bad` after the read catches an I/O failure part way,
  // which a plain end of file does not set.
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(platform::kURLErrorNoPermissionsToReadFile, "cannot be read");
  return content;
}

// The entries of an archived list of part dictionaries, each required to hold every key of
// `keys` as text; absent when the list is not an array or an entry falls short.
std::optional<std::vector<Dictionary>> archivedParts(const nlohmann::json& archive,
                                                     const char* listKey,
                                                     std::initializer_list<const char*> keys) {
  std::vector<Dictionary> parts;
  const nlohmann::json* list = platform::Json::member(archive, listKey);
  // An archive without the list, or with null under it, restores no parts; only a list of the
  // wrong type or a short entry refuses the archive.
  if (!list || list->is_null()) return parts;
  if (!list->is_array()) return std::nullopt;
  for (const auto& entry : *list) {
    if (!entry.is_object()) return std::nullopt;
    Dictionary part;
    for (const char* key : keys) {
      auto text = platform::Json::member(entry, key);
      if (!text || !text->is_string()) return std::nullopt;
      // Each required key is copied as text; other keys an entry holds are left behind.
      part[key] = text->get<std::string>();
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

platform::URLRequest requestFromJson(const nlohmann::json& j) {
  // Fields missing from the archive fall back to an empty URL, GET and a 35-second timeout;
  // initWithCoder has already refused an archive whose URL is unusable.
  platform::URLRequest request(platform::Json::stringValue(j, "url").value_or(""));
  request.setHTTPMethod(platform::Json::stringValue(j, "method").value_or("GET"));
  request.setTimeoutInterval(platform::Json::doubleValue(j, "timeout").value_or(35.0));
  if (auto* headers = platform::Json::arrayValue(j, "headers")) {
    for (const auto& pair : *headers) {
      // A pair that is not two strings is skipped rather than refusing the request; setValue takes
      // the value first, so pair[1] is the value and pair[0] the name.
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
        request.setValue(pair[1].get<std::string>(), pair[0].get<std::string>());
    }
  }
  if (auto body = platform::Json::stringValue(j, "body"))
    request.setHTTPBody(platform::base64Decode(*body));
  return request;
}

// Ends `task` through the installed host (an invalid one, or none installed, does nothing).
void endHostTask(HttpEngineHost::BackgroundTaskIdentifier task) {
  if (task == HttpEngineHost::kBackgroundTaskInvalid) return;
  if (auto host = HttpEngineHost::installed()) host->endBackgroundTask(task);
}

}  // namespace

HttpOperation::HttpOperation(Tag) {}

// The connection and task are taken under the lock and handled after it is released, since
// cancelling a connection may wait on work that needs this operation.
HttpOperation::~HttpOperation() {
  std::shared_ptr<platform::URLConnection> connection;
  HttpEngineHost::BackgroundTaskIdentifier task;
  {
    platform::MutexLock lock(mutex_);
    connection = std::move(_connection);
    task = _backgroundTaskId;
  }
  if (connection) connection->cancel();
  // An operation dropped before it ended (its queue went away) must not leave its task running.
  endHostTask(task);
}

namespace {

nlohmann::json notificationToJson(const std::optional<platform::LocalNotification>& notification) {
  // No notification is archived as JSON null, which notificationFromJson reads back as absent
  // because objectValue finds no object.
  if (!notification) return nullptr;
  nlohmann::json out = {{"userInfo", platform::Json::fromValue(Value(notification->userInfo))}};
  if (notification->alertBody) out["alertBody"] = *notification->alertBody;
  if (notification->alertAction) out["alertAction"] = *notification->alertAction;
  if (notification->fireDate) {
    // The fire date is stored as whole nanoseconds since the epoch and turned back into the Date's
    // own duration on restore.
    out["fireDate"] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          notification->fireDate->time_since_epoch())
                          .count();
  }
  return out;
}

std::optional<platform::LocalNotification> notificationFromJson(const nlohmann::json& archive) {
  using platform::Json;
  const nlohmann::json* stored = Json::objectValue(archive, "localNotification");
  if (!stored) return std::nullopt;
  platform::LocalNotification notification;
  notification.alertBody = Json::stringValue(*stored, "alertBody");
  notification.alertAction = Json::stringValue(*stored, "alertAction");
  if (auto nanoseconds = Json::intValue(*stored, "fireDate"))
    notification.fireDate = platform::Date(std::chrono::duration_cast<platform::Date::duration>(
        std::chrono::nanoseconds(*nanoseconds)));
  if (auto* info = Json::objectValue(*stored, "userInfo")) {
    Value value = Json::toValue(*info);
    // User info that does not decode to a dictionary is left empty rather than refusing the
    // archive.
    if (auto* d = value.asDictionary()) notification.userInfo = *d;
  }
  return notification;
}

}  // namespace

// Needs the operation to be owned by a shared_ptr; shared_from_this comes from the Operation base,
// so the const is removed and the pointer cast back to this type.
HttpOperation::Ptr HttpOperation::self() const {
  return std::static_pointer_cast<HttpOperation>(
      std::const_pointer_cast<platform::Operation>(shared_from_this()));
}

bool HttpOperation::initWithURLString(const std::string& urlString,
                                      const std::optional<Dictionary>& params,
                                      const std::optional<std::string>& method) {
  platform::MutexLock lock(mutex_);
  // Parameters replace the field set only when given; a call without them keeps fields added
  // earlier.
  if (params) _fieldsToBePosted = *params;
  _stringEncoding = kUTF8StringEncoding;
  std::string httpMethod = method.value_or("GET");
  // GET gets an empty cache-header dictionary, which marks it as a request whose responses may
  // record cache headers.
  if (httpMethod == "GET") _cacheHeaders = Dictionary();
  std::string finalURL = urlString;
  if ((httpMethod == "GET" || httpMethod == "DELETE") && !_fieldsToBePosted.empty()) {
    // Used as is: a URL that already holds "?" gets a second one, as callers have relied on.
    finalURL = urlString + "?" + RequestEncoding::urlEncodedKeyValueString(_fieldsToBePosted);
  }
  // On an invalid URL the request is left as it was and the state is not set to ready, but fields
  // and string encoding have already been stored.
  if (!isValidURL(finalURL)) return false;
  _request = platform::URLRequest(finalURL);
  _request.setTimeoutInterval(kRequestTimeout);
  _request.setHTTPMethod(httpMethod);
  // The system languages come first and "en-us" is always appended, so a "de_DE" locale sends
  // "de-DE, en-us".
  _request.setValue(joined(preferredLanguages(), ", ") + ", en-us", "Accept-Language");
  // POST and PUT with fields default to form encoding, which also sets Content-Type; PATCH keeps
  // whatever encoding was set.
  if ((httpMethod == "POST" || httpMethod == "PUT") && !_fieldsToBePosted.empty())
    setPostDataEncodingLocked(kPostDataEncodingTypeURL);
  _state = kStateReady;
  return true;
}

// ---- Request shaping ----

void HttpOperation::addParams(const Dictionary& params) {
  platform::MutexLock lock(mutex_);
  for (const auto& [key, value] : params) _fieldsToBePosted[key] = value;
}

void HttpOperation::addHeaders(const HeaderDictionary& headers) {
  platform::MutexLock lock(mutex_);
  // addValue adds to an existing header instead of replacing it, unlike the setters below.
  for (const auto& [name, value] : headers) _request.addValue(value, name);
}

// Reads _stringEncoding without locking, so callers must already hold mutex_; any encoding other
// than ASCII or Latin-1 is named "utf-8".
std::string HttpOperation::charsetName() const {
  switch (_stringEncoding) {
    case kASCIIStringEncoding:
      return "us-ascii";
    case kISOLatin1StringEncoding:
      return "iso-8859-1";
    default:
      return "utf-8";
  }
}

void HttpOperation::setPostDataEncoding(int encoding) {
  platform::MutexLock lock(mutex_);
  setPostDataEncodingLocked(encoding);
}

// Expects mutex_ to be held. An encoding with no built-in MIME type, such as custom, stores the
// number but leaves Content-Type as it was.
void HttpOperation::setPostDataEncodingLocked(int encoding) {
  _postDataEncoding = encoding;
  const char* type = encoding == kPostDataEncodingTypeURL     ? "application/x-www-form-urlencoded"
                     : encoding == kPostDataEncodingTypeJSON  ? "application/json"
                     : encoding == kPostDataEncodingTypePlist ? "application/x-plist"
                                                              : nullptr;
  // Example: form encoding with UTF-8 sets "application/x-www-form-urlencoded; charset=utf-8".
  if (type) _request.setValue(std::string(type) + "; charset=" + charsetName(), "Content-Type");
}

int HttpOperation::postDataEncoding() const {
  platform::MutexLock lock(mutex_);
  return _postDataEncoding;
}

void HttpOperation::setAuthorizationHeaderValue(const std::string& value,
                                                const std::string& authType) {
  platform::MutexLock lock(mutex_);
  _request.setValue(authType + " " + value, "Authorization");
}

void HttpOperation::setUsername(const std::string& username, const std::string& password) {
  platform::MutexLock lock(mutex_);
  _username = username;
  _password = password;
}

// The flag is not read: besides storing the credential for challenges, this always sets a Basic
// header carrying Base64 of "username:password".
void HttpOperation::setUsername(const std::string& username, const std::string& password,
                                bool /*basicAuth*/) {
  setUsername(username, password);
  setAuthorizationHeaderValue(HttpBase64::base64EncodedString(bytesOf(username + ":" + password)),
                              "Basic");
}

void HttpOperation::setCustomPostDataEncodingHandler(EncodingBlock handler,
                                                     const std::string& contentType) {
  platform::MutexLock lock(mutex_);
  _postDataEncoding = kPostDataEncodingTypeCustom;
  _postDataEncodingHandler = std::move(handler);
  // The charset is the string encoding at this moment; changing the encoding later does not
  // rewrite the header.
  _request.setValue(contentType + "; charset=" + charsetName(), "Content-Type");
}

void HttpOperation::setUploadStream(std::shared_ptr<std::istream> stream) {
  platform::MutexLock lock(mutex_);
  // A body stream set here makes start skip building a body from fields and parts.
  _request.setHTTPBodyStream(std::move(stream));
}

void HttpOperation::addData(const Bytes& data, const std::string& key) {
  addData(data, key, "application/octet-stream", "file");
}

void HttpOperation::addData(const Bytes& data, const std::string& key, const std::string& mimeType,
                            const std::string& fileName) {
  platform::MutexLock lock(mutex_);
  // Adding a part turns a GET into a POST so the part is sent as a body; other methods are kept.
  if (_request.httpMethod() == "GET") _request.setHTTPMethod("POST");
  _dataToBePosted.push_back(
      {{"data", Value(data)}, {"name", key}, {"mimetype", mimeType}, {"filename", fileName}});
}

void HttpOperation::addFile(const std::string& filePath, const std::string& key) {
  addFile(filePath, key, "application/octet-stream");
}

void HttpOperation::addFile(const std::string& filePath, const std::string& key,
                            const std::string& mimeType) {
  platform::MutexLock lock(mutex_);
  if (_request.httpMethod() == "GET") _request.setHTTPMethod("POST");
  _filesToBePosted.push_back({{"filepath", filePath}, {"name", key}, {"mimetype", mimeType}});
}

void HttpOperation::setFreezable(bool freezable) {
  platform::MutexLock lock(mutex_);
  // A GET is never freezable: the request is ignored rather than stored.
  if (freezable && _request.httpMethod() == "GET") return;
  _freezable = freezable;
  // The unique id is made once and kept, so it stays stable across calls and becomes part of
  // uniqueIdentifier.
  if (freezable && _uniqueId.empty()) _uniqueId = HttpEngineAdditions::uniqueString();
}

bool HttpOperation::freezable() const {
  platform::MutexLock lock(mutex_);
  return _freezable;
}

// ---- Handlers ----

void HttpOperation::addCompletionHandler(ResponseBlock completion,
                                         ResponseErrorBlock errorHandler) {
  platform::MutexLock lock(mutex_);
  // Empty handlers are skipped here; these error handlers also receive the operation, unlike those
  // given to onCompletion.
  if (completion) _responseBlocks.push_back(std::move(completion));
  if (errorHandler) _errorBlocksType2.push_back(std::move(errorHandler));
}

void HttpOperation::onCompletion(ResponseBlock completion, ErrorBlock errorHandler) {
  platform::MutexLock lock(mutex_);
  _responseBlocks.push_back(std::move(completion));
  _errorBlocks.push_back(std::move(errorHandler));
}

void HttpOperation::onNotModified(VoidBlock handler) {
  platform::MutexLock lock(mutex_);
  _notModifiedHandlers.push_back(std::move(handler));
}

void HttpOperation::onUploadProgressChanged(ProgressBlock handler) {
  platform::MutexLock lock(mutex_);
  _uploadProgressChangedHandlers.push_back(std::move(handler));
}

void HttpOperation::onDownloadProgressChanged(ProgressBlock handler) {
  platform::MutexLock lock(mutex_);
  _downloadProgressChangedHandlers.push_back(std::move(handler));
}

void HttpOperation::addDownloadStream(std::shared_ptr<platform::OutputStream> stream) {
  platform::MutexLock lock(mutex_);
  if (stream) _downloadStreams.push_back(std::move(stream));
}

void HttpOperation::setCacheHandler(ResponseBlock handler) {
  platform::MutexLock lock(mutex_);
  _cacheHandlingBlock = std::move(handler);
}

void HttpOperation::setOperationStateChangedHandler(StateBlock handler) {
  platform::MutexLock lock(mutex_);
  _operationStateChangedHandler = std::move(handler);
}

void HttpOperation::setAuthHandler(AuthBlock handler) {
  platform::MutexLock lock(mutex_);
  _authHandler = std::move(handler);
}

// ---- Results ----

std::optional<Bytes> HttpOperation::responseData() const {
  platform::MutexLock lock(mutex_);
  // After finishing, the buffered body is returned, which is absent when the body went to download
  // streams; before that, any bytes the engine supplied from its cache.
  if (_state == kStateFinished) return _mutableData;
  return _cachedResponse;
}

std::optional<std::string> HttpOperation::responseString() const {
  return responseStringWithEncoding(stringEncoding());
}

std::optional<std::string> HttpOperation::responseStringWithEncoding(unsigned encoding) const {
  auto data = responseData();
  if (!data) return std::nullopt;
  // Latin-1 bytes map one to one onto code points, so each byte of 0x80 or more becomes two UTF-8
  // bytes: 0xE9 becomes 0xC3 0xA9.
  if (encoding == kISOLatin1StringEncoding) {
    std::string out;
    for (std::uint8_t b : *data) {
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else {
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return out;
  }
  // ASCII refuses any byte above 0x7F; every other encoding, UTF-8 included, must pass the UTF-8
  // check below.
  if (encoding == kASCIIStringEncoding &&
      std::any_of(data->begin(), data->end(), [](std::uint8_t b) { return b > 0x7F; }))
    return std::nullopt;
  if (!platform::isValidUtf8(*data)) return std::nullopt;
  return std::string(data->begin(), data->end());
}

std::optional<nlohmann::json> HttpOperation::responseJSON() const {
  auto data = responseData();
  if (!data) return std::nullopt;
  // Parses the bytes in place through a string_view over the buffer; the result is absent when
  // parsing fails, as far as Json::parse reports it.
  return platform::Json::parse(
      std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void HttpOperation::responseJSONWithCompletionHandler(JSONBlock handler) const {
  responseJSONWithOptions(0, std::move(handler));
}

void HttpOperation::responseJSONWithOptions(unsigned /*options*/, JSONBlock handler) const {
  auto data = responseData();
  // With no body the handler runs at once on the calling thread; otherwise it runs later on the
  // main queue.
  if (!data) {
    handler(std::nullopt);
    return;
  }
  dispatch::Queue::global(dispatch::Priority::High)
      ->async([data = std::move(*data), handler = std::move(handler)] {
        auto decoded = platform::Json::parse(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        dispatch::Queue::main()->async(
            [decoded = std::move(decoded), handler] { handler(decoded); });
      });
}

bool HttpOperation::isCachedResponse() const {
  platform::MutexLock lock(mutex_);
  return _cachedResponse.has_value();
}

std::optional<Error> HttpOperation::error() const {
  platform::MutexLock lock(mutex_);
  return _error;
}

std::string HttpOperation::url() const {
  platform::MutexLock lock(mutex_);
  return _request.url();
}

platform::URLRequest HttpOperation::readonlyRequest() const {
  platform::MutexLock lock(mutex_);
  return _request;
}

std::optional<platform::URLResponse> HttpOperation::readonlyResponse() const {
  platform::MutexLock lock(mutex_);
  return _response;
}

Dictionary HttpOperation::readonlyPostDictionary() const {
  platform::MutexLock lock(mutex_);
  return _fieldsToBePosted;
}

std::string HttpOperation::HTTPMethod() const {
  platform::MutexLock lock(mutex_);
  return _request.httpMethod();
}

int HttpOperation::HTTPStatusCode() const {
  platform::MutexLock lock(mutex_);
  // Zero means no response has arrived yet.
  return _response ? _response->statusCode() : 0;
}

std::uint64_t HttpOperation::downloadedDataSize() const {
  platform::MutexLock lock(mutex_);
  return _downloadedDataSize;
}

std::int64_t HttpOperation::startPosition() const {
  platform::MutexLock lock(mutex_);
  return _startPosition;
}

std::string HttpOperation::uniqueId() const {
  platform::MutexLock lock(mutex_);
  return _uniqueId;
}

std::size_t HttpOperation::completionHandlerCount() const {
  platform::MutexLock lock(mutex_);
  return _responseBlocks.size();
}

int HttpOperation::state() const {
  platform::MutexLock lock(mutex_);
  return _state;
}

// ---- Settings ----

void HttpOperation::setStringEncoding(unsigned encoding) {
  platform::MutexLock lock(mutex_);
  _stringEncoding = encoding;
}

unsigned HttpOperation::stringEncoding() const {
  platform::MutexLock lock(mutex_);
  return _stringEncoding;
}

bool HttpOperation::shouldContinueWithInvalidCertificate() const {
  platform::MutexLock lock(mutex_);
  return _shouldContinueWithInvalidCertificate;
}

void HttpOperation::setShouldContinueWithInvalidCertificate(bool value) {
  platform::MutexLock lock(mutex_);
  _shouldContinueWithInvalidCertificate = value;
}

void HttpOperation::setClientCertificate(const std::string& pkcs12Path) {
  platform::MutexLock lock(mutex_);
  _clientCertificate = pkcs12Path;
}

void HttpOperation::setClientCertificatePassword(const std::string& password) {
  platform::MutexLock lock(mutex_);
  _clientCertificatePassword = password;
}

void HttpOperation::setShouldNotCacheResponse(bool value) {
  platform::MutexLock lock(mutex_);
  _shouldNotCacheResponse = value;
}

void HttpOperation::setShouldCacheResponseEvenIfProtocolIsHTTPS(bool value) {
  platform::MutexLock lock(mutex_);
  _shouldCacheResponseEvenIfProtocolIsHTTPS = value;
}

void HttpOperation::setCredentialPersistence(unsigned persistence) {
  platform::MutexLock lock(mutex_);
  _credentialPersistence = persistence;
}

void HttpOperation::setTimeoutInterval(double seconds) {
  platform::MutexLock lock(mutex_);
  _request.setTimeoutInterval(seconds);
}

void HttpOperation::setLocalNotification(std::optional<platform::LocalNotification> notification) {
  platform::MutexLock lock(mutex_);
  _localNotification = std::move(notification);
}

std::optional<platform::LocalNotification> HttpOperation::localNotification() const {
  platform::MutexLock lock(mutex_);
  return _localNotification;
}

void HttpOperation::setShouldShowLocalNotificationOnError(bool value) {
  platform::MutexLock lock(mutex_);
  _shouldShowLocalNotificationOnError = value;
}

HttpEngineHost::BackgroundTaskIdentifier HttpOperation::backgroundTaskId() const {
  platform::MutexLock lock(mutex_);
  return _backgroundTaskId;
}

// ---- Operation life ----

bool HttpOperation::isReady() const { return state() == kStateReady; }
bool HttpOperation::isExecuting() const { return state() == kStateExecuting; }
bool HttpOperation::isFinished() const { return state() == kStateFinished; }
bool HttpOperation::isCancelled() const {
  platform::MutexLock lock(mutex_);
  return _isCancelled;
}

// The new state is queued in the same locked step that sets it, so deliverStates hands states on
// in the order they were taken.
void HttpOperation::setState(int state) {
  {
    platform::MutexLock lock(mutex_);
    _state = state;
    pendingStates_.push_back(state);
  }
  stateDidChange();
  deliverStates();
}

// Returns false when cancelled or already finished, so of a cancel, a failure and a successful
// finish only the first reports an outcome.
bool HttpOperation::finishUnlessCancelled() {
  {
    platform::MutexLock lock(mutex_);
    if (_isCancelled || _state == kStateFinished) return false;
    _state = kStateFinished;
    pendingStates_.push_back(kStateFinished);
  }
  stateDidChange();
  deliverStates();
  return true;
}

void HttpOperation::deliverStates() {
  // States are queued under the lock in the order they are taken, and handed to the handler
  // by one thread at a time in that order: a cancel on another thread that finishes the
  // operation just after a start made it executing must not have its "finished" seen first.
  {
    platform::MutexLock lock(mutex_);
    // A second caller leaves its queued state to the thread already looping, which picks it up
    // before it stops.
    if (deliveringStates_) return;  // the thread delivering now hands ours on too
    deliveringStates_ = true;
  }
  for (;;) {
    int state;
    StateBlock handler;
    {
      platform::MutexLock lock(mutex_);
      // The flag is cleared under the same lock that finds the queue empty, so a state queued
      // after this check starts a new delivery instead of being lost.
      if (pendingStates_.empty()) {
        deliveringStates_ = false;
        return;
      }
      state = pendingStates_.front();
      pendingStates_.pop_front();
      // The handler is copied under the lock and called outside it, so it may call back into the
      // operation.
      handler = _operationStateChangedHandler;
    }
    if (handler) handler(state);
  }
}

void HttpOperation::beginBackgroundTask() {
  auto host = HttpEngineHost::installed();
  // Without an installed host no task is begun and the id stays as it was.
  if (!host) return;
  // The expiry callback holds only a weak reference, so the host does not keep a dropped operation
  // alive; expiry is handled on the main queue.
  std::weak_ptr<HttpOperation> weak = self();
  auto task = host->beginBackgroundTask([weak] {
    dispatch::Queue::main()->async([weak] {
      if (auto me = weak.lock()) me->backgroundTaskExpired();
    });
  });
  HttpEngineHost::BackgroundTaskIdentifier previous;
  {
    platform::MutexLock lock(mutex_);
    previous = _backgroundTaskId;
    _backgroundTaskId = task;
  }
  // Started twice: the first task would otherwise never end.
  endHostTask(previous);
}

void HttpOperation::backgroundTaskExpired() {
  HttpEngineHost::BackgroundTaskIdentifier task;
  {
    platform::MutexLock lock(mutex_);
    // The id is cleared before the task is ended, so the cancel below finds no task and
    // endBackgroundTask does nothing.
    task = std::exchange(_backgroundTaskId, HttpEngineHost::kBackgroundTaskInvalid);
  }
  endHostTask(task);
  cancel();
}

void HttpOperation::endBackgroundTask() {
  {
    platform::MutexLock lock(mutex_);
    // A quick check saves a hop to the main queue when there is nothing to end.
    if (_backgroundTaskId == HttpEngineHost::kBackgroundTaskInvalid) return;
  }
  auto me = self();
  dispatch::Queue::main()->async([me] {
    HttpEngineHost::BackgroundTaskIdentifier task;
    {
      platform::MutexLock lock(me->mutex_);
      // Taken and cleared in one locked step on the main queue: of two queued ends, only the first
      // finds a task.
      task = std::exchange(me->_backgroundTaskId, HttpEngineHost::kBackgroundTaskInvalid);
    }
    endHostTask(task);
  });
}

void HttpOperation::start() {
  // The task begins before the state changes, so the host sees the operation as running in the
  // background for the whole request.
  beginBackgroundTask();
  bool wantsBody;
  {
    platform::MutexLock lock(mutex_);
    // No body is built for a cancelled operation, for methods outside POST, PUT and PATCH, or when
    // a body stream is already set.
    wantsBody = !_isCancelled && isBodyMethod(_request.httpMethod()) && !_request.httpBodyStream();
  }
  std::optional<Error> failure;
  if (wantsBody) {
    Error error;
    // Reading multipart files can fail; the error is kept and reported only after the state is
    // set, so the failure goes through the normal finish path.
    if (auto body = bodyData(&error)) {
      platform::MutexLock lock(mutex_);
      _request.setHTTPBody(std::move(*body));
    } else {
      failure = std::move(error);
    }
  }
  // One decision under the lock with `cancel`: a cancel that came first finishes the operation
  // here; one that comes later finds it executing and finishes it itself. Decided apart, a
  // cancel landing between the check and the change left it executing for ever, holding a
  // place of the queue. Executing before the connection exists, so a quick finish on the main
  // thread can never be overwritten by this state.
  bool cancelled;
  {
    platform::MutexLock lock(mutex_);
    cancelled = _isCancelled;
    _state = cancelled ? kStateFinished : kStateExecuting;
    pendingStates_.push_back(_state);
  }
  stateDidChange();
  deliverStates();
  // A cancel that arrived first leaves the operation finished here, with its background task ended
  // and no connection opened.
  if (cancelled) {
    endBackgroundTask();
    return;
  }
  auto me = self();
  if (failure) {
    // A body that could not be built fails on the main queue, where the connection's own outcomes
    // are reported too.
    dispatch::Queue::main()->async([me, error = *failure] { me->failBeforeSending(error); });
    return;
  }
  // Started from this queue thread rather than after a hop through the main queue: the
  // connection is scheduled on the main run loop, so everything it reports still arrives on the
  // main thread, and a request goes out one thread wake-up sooner.
  startConnection();
}

void HttpOperation::startConnection() {
  platform::MutexLock lock(mutex_);
  // A held operation is being cancelled by freezing; that cancel ends it.
  if (_isCancelled || sendingHeld_ || _state != kStateExecuting) return;
  // Marks the request as sent while still under the lock, so cancelUnlessSent can no longer hold
  // it back.
  requestSent_ = true;
  platform::URLRequest request = _request;
  // A body written away as it arrives is not held in memory, so its length needs no limit.
  if (!_downloadStreams.empty() || !keepsBodyInMemory()) request.setMaximumBodyLength(std::nullopt);
  // Redirects keep the method, headers and body of the operation's own request.
  request.setKeepsMethodOnRedirect(true);
  request.setAllowsInvalidCertificates(_shouldContinueWithInvalidCertificate);
  // A credential is attached only when both username and password are set.
  if (_username && _password) request.setCredential(platform::Credential{*_username, *_password});
  if (_clientCertificate)
    request.setClientCertificate(
        platform::ClientCertificate{*_clientCertificate, _clientCertificatePassword});
  // The connection gets a weak delegate, so it does not keep the operation alive; the operation
  // keeps the connection in _connection.
  std::weak_ptr<platform::URLConnectionDelegate> delegate = self();
  _connection = platform::URLConnection::make(std::move(request), delegate);
  _connection->scheduleInRunLoop(platform::RunLoop::main());
  _connection->start();
}

void HttpOperation::failBeforeSending(const Error& error) {
  // The same check as the delegate paths: a failure that comes after a cancel or another finish
  // reports nothing.
  if (!finishUnlessCancelled()) return;
  endBackgroundTask();
  closeStreams();
  operationFailedWithError(error);
}

void HttpOperation::closeStreams() {
  std::vector<std::shared_ptr<platform::OutputStream>> streams;
  {
    platform::MutexLock lock(mutex_);
    // The streams are copied and closed outside the lock, because closing may call into other
    // code.
    streams = _downloadStreams;
  }
  for (const auto& stream : streams) stream->close();
}

void HttpOperation::cancel() {
  std::shared_ptr<platform::URLConnection> connection;
  std::vector<std::shared_ptr<platform::OutputStream>> streams;
  bool wasExecuting;
  {
    platform::MutexLock lock(mutex_);
    // A finished operation has reported its outcome: the cancel does not take.
    if (_state == kStateFinished) return;
    _isCancelled = true;
    connection = std::move(_connection);
    // All handlers are dropped so nothing reports an outcome after a cancel; the buffered body and
    // its count are cleared too.
    _responseBlocks.clear();
    _errorBlocks.clear();
    _errorBlocksType2.clear();
    _notModifiedHandlers.clear();
    _uploadProgressChangedHandlers.clear();
    _downloadProgressChangedHandlers.clear();
    // The streams are taken out of the operation and closed below, outside the lock.
    streams.swap(_downloadStreams);
    _authHandler = nullptr;
    _mutableData.reset();
    _cacheHandlingBlock = nullptr;
    _downloadedDataSize = 0;
    // Decided with the cancel, under the same lock as `start` decides: a started operation is
    // finished by this cancel, one not yet started is finished by its start.
    wasExecuting = _state == kStateExecuting;
    if (wasExecuting) {
      _state = kStateFinished;
      pendingStates_.push_back(kStateFinished);
    }
  }
  // Outside the lock: cancelling waits for a delivery in progress on the main thread, which
  // may need the lock to finish.
  if (connection) connection->cancel();
  for (const auto& stream : streams) stream->close();
  if (wasExecuting) {
    stateDidChange();
    deliverStates();
  }
  endBackgroundTask();
  // The base class cancel runs last, after this operation's own state is settled.
  platform::Operation::cancel();
}

// ---- Engine hooks ----

bool HttpOperation::cancelUnlessSent() {
  {
    platform::MutexLock lock(mutex_);
    if (requestSent_) return false;
    // While held, startConnection will not open a connection, so a start racing this cancel cannot
    // send the request.
    sendingHeld_ = true;
  }
  cancel();
  platform::MutexLock lock(mutex_);
  sendingHeld_ = false;
  return _isCancelled;
}

bool HttpOperation::isCacheable() const {
  platform::MutexLock lock(mutex_);
  // Any credential or client certificate makes the response private to that caller, so it is never
  // cached.
  if (_shouldNotCacheResponse || _username || _password || _clientCertificate ||
      _clientCertificatePassword)
    return false;
  if (_request.httpMethod() != "GET") return false;
  // The scheme is the text before the first ':', compared without case; HTTPS is cached only when
  // asked for, plain HTTP only when no download streams take the body.
  std::string scheme = _request.url().substr(0, _request.url().find(':'));
  if (platform::equalsIgnoringCase(scheme, "https"))
    return _shouldCacheResponseEvenIfProtocolIsHTTPS;
  return _downloadStreams.empty();
}

void HttpOperation::notifyCache() {
  ResponseBlock block;
  {
    platform::MutexLock lock(mutex_);
    block = _cacheHandlingBlock;
  }
  // The cache block receives the operation itself, so it can read the response data and cache
  // headers.
  if (!isCacheable() || isCancelled() || !block) return;
  block(self());
}

void HttpOperation::setCachedData(const Bytes& data) {
  {
    platform::MutexLock lock(mutex_);
    _cachedResponse = data;
  }
  // Cached bytes count as success at once: the completion handlers run with the cached data before
  // any network answer.
  operationSucceeded();
}

void HttpOperation::updateOperationBasedOnPreviousHeaders(const Dictionary& headers) {
  platform::MutexLock lock(mutex_);
  // Stored cache headers turn the request into a conditional one: Last-Modified becomes
  // If-Modified-Since and ETag becomes If-None-Match, so an unchanged resource can answer 304.
  if (auto* modified = platform::find(headers, "Last-Modified"); modified && modified->asText())
    _request.setValue(*modified->asText(), "IF-MODIFIED-SINCE");
  if (auto* tag = platform::find(headers, "ETag"); tag && tag->asText())
    _request.setValue(*tag->asText(), "IF-NONE-MATCH");
}

void HttpOperation::updateHandlersFromOperation(const HttpOperation& other) {
  if (&other == this) return;
  // Read the other's lists first, then append under this one's lock: never both locks at once,
  // so two operations merged into each other cannot deadlock.
  std::vector<ResponseBlock> responses;
  std::vector<ErrorBlock> errors;
  std::vector<ResponseErrorBlock> operationErrors;
  std::vector<VoidBlock> notModified;
  std::vector<ProgressBlock> uploads, downloads;
  std::vector<std::shared_ptr<platform::OutputStream>> streams;
  {
    platform::MutexLock lock(other.mutex_);
    responses = other._responseBlocks;
    errors = other._errorBlocks;
    operationErrors = other._errorBlocksType2;
    notModified = other._notModifiedHandlers;
    uploads = other._uploadProgressChangedHandlers;
    downloads = other._downloadProgressChangedHandlers;
    streams = other._downloadStreams;
  }
  // Appends the other operation's handlers and streams after this one's, so both sets of callers
  // hear the same outcome.
  auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  platform::MutexLock lock(mutex_);
  append(_responseBlocks, responses);
  append(_errorBlocks, errors);
  append(_errorBlocksType2, operationErrors);
  append(_notModifiedHandlers, notModified);
  append(_uploadProgressChangedHandlers, uploads);
  append(_downloadProgressChangedHandlers, downloads);
  append(_downloadStreams, streams);
}

std::string HttpOperation::uniqueIdentifier() const {
  platform::MutexLock lock(mutex_);
  // Method and URL identify the request; credentials are added so two users' requests never match,
  // and a freezable operation adds its unique id so it never matches another.
  std::string text = _request.httpMethod() + " " + _request.url();
  if (_username || _password)
    text += " [" + _username.value_or("") + ":" + _password.value_or("") + "]";
  if (_freezable) text += _uniqueId;
  // The digest is asked for on every duplicate check and cache lookup; the text it is made of
  // changes only while the creator shapes the request.
  if (text != identifierSource_ || identifier_.empty()) {
    identifier_ = HttpEngineAdditions::md5(text);
    identifierSource_ = std::move(text);
  }
  return identifier_;
}

bool HttpOperation::isEqual(const HttpOperation& other) const {
  if (&other == this) return true;
  // An operation of a derived type matches only an operation of the very same type.
  if (typeid(*this) != typeid(HttpOperation) && typeid(other) != typeid(*this)) return false;
  std::string method = HTTPMethod();
  // Only GET and HEAD requests are merged as duplicates; any other method is equal only to itself.
  if (method != "GET" && method != "HEAD") return false;
  return uniqueIdentifier() == other.uniqueIdentifier();
}

// Hashes the same identifier isEqual compares, so operations that are equal hash alike.
std::size_t HttpOperation::hash() const { return std::hash<std::string>()(uniqueIdentifier()); }

Dictionary HttpOperation::cacheHeaders() const {
  platform::MutexLock lock(mutex_);
  return _cacheHeaders.value_or(Dictionary());
}

// ---- Authentication ----

HttpOperation::ChallengeAnswer HttpOperation::answerChallenge(
    const AuthenticationChallenge& challenge) const {
  using Trust = AuthenticationChallenge::TrustResult;
  AuthBlock handler;
  {
    platform::MutexLock lock(mutex_);
    // A challenge that already failed once is answered without credentials, so a wrong password is
    // not sent again and again.
    if (challenge.previousFailureCount != 0) return ChallengeAnswer::ContinueWithoutCredential;
    const std::string& method = challenge.authenticationMethod;
    bool passwordMethod =
        method == kAuthenticationMethodDefault || method == kAuthenticationMethodHTTPBasic ||
        method == kAuthenticationMethodHTTPDigest || method == kAuthenticationMethodNTLM;
    // A password method is answered from the stored username and password only when both are set;
    // otherwise it falls through to the auth handler.
    if (passwordMethod && _username && _password) return ChallengeAnswer::UseCredential;
    if (method == kAuthenticationMethodClientCertificate && _clientCertificate) {
      return ChallengeAnswer::UseCredential;
    }
    if (method == kAuthenticationMethodServerTrust) {
      // Only a trust the system accepts is used; a recoverable failure (self-signed, wrong
      // host, expired) is accepted only when the caller asked to continue with invalid
      // certificates.
      if (challenge.trustResult == Trust::Proceed || challenge.trustResult == Trust::Unspecified)
        return ChallengeAnswer::UseCredential;
      return _shouldContinueWithInvalidCertificate ? ChallengeAnswer::UseCredential
                                                   : ChallengeAnswer::ContinueWithoutCredential;
    }
    handler = _authHandler;
  }
  // Without a handler the challenge goes on without a credential; with one, the handler answers it
  // and the connection is told it was handled.
  if (!handler) return ChallengeAnswer::ContinueWithoutCredential;
  handler(challenge);
  return ChallengeAnswer::Handled;
}

// ---- Bodies ----

std::string HttpOperation::encodedPostDataString() const {
  EncodingBlock handler;
  Dictionary fields;
  int encoding;
  {
    platform::MutexLock lock(mutex_);
    handler = _postDataEncodingHandler;
    fields = _fieldsToBePosted;
    encoding = _postDataEncoding;
  }
  // The caller's encoder runs unlocked: it may ask the operation about itself.
  return encodePostData(handler, fields, encoding);
}

std::optional<Bytes> HttpOperation::bodyData(Error* error) {
  bool multipart;
  {
    platform::MutexLock lock(mutex_);
    multipart = !_filesToBePosted.empty() || !_dataToBePosted.empty();
  }
  // Without files or data parts the body is the encoded fields; with any part the whole body is
  // multipart, fields included.
  if (!multipart) return bytesOf(encodedPostDataString());
  return multipartBody(error);
}

std::optional<Bytes> HttpOperation::multipartBody(Error* error) {
  Dictionary fields;
  std::vector<Dictionary> files, data;
  std::string url;
  {
    // Everything needed is copied under the lock; the long work below runs without it.
    platform::MutexLock lock(mutex_);
    fields = _fieldsToBePosted;
    files = _filesToBePosted;
    data = _dataToBePosted;
    url = _request.url();
  }
  const std::string boundary = kBoundary;
  std::string body;
  for (const auto& [key, value] : fields) {
    // Each field becomes its own form-data part: the boundary line, the disposition with the field
    // name, a blank line, then the value as text.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + key + "\"\r\n\r\n" +
            value.stringValue() + "\r\n";
  }
  auto partHead = [&](const std::string& name, const std::string& fileName,
                      const std::string& mimeType) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"" + fileName + "\"\r\nContent-Type: " + mimeType +
           "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  };
  // Files are read unlocked: a large one must not hold up a cancel from another thread.
  for (const auto& file : files) {
    std::string path = textOf(file, "filepath");
    // The first file that cannot be read ends the whole body, with `error` describing that file.
    auto content = readFilePart(path, url, error);
    if (!content) return std::nullopt;
    // The filename sent is the last path component, so "/tmp/a/photo.jpg" is sent as "photo.jpg".
    body += partHead(textOf(file, "name"), lastPathComponent(path), textOf(file, "mimetype"));
    body += *content;
    body += "\r\n";
  }
  for (const auto& entry : data) {
    body += partHead(textOf(entry, "name"), textOf(entry, "filename"), textOf(entry, "mimetype"));
    const Value* bytes = platform::find(entry, "data");
    // The data part carries its bytes as they are; an entry without bytes sends an empty part.
    if (bytes && bytes->asBytes()) body.append(bytes->asBytes()->begin(), bytes->asBytes()->end());
    body += "\r\n";
  }
  // The closing boundary carries two trailing hyphens, marking the end of the multipart body.
  body += "--" + boundary + "--\r\n";
  platform::MutexLock lock(mutex_);
  // Content-Type and Content-Length are set only after the body exists, since the length is that
  // of the finished body.
  _request.setValue("multipart/form-data; charset=" + charsetName() + "; boundary=" + boundary,
                    "Content-Type");
  _request.setValue(std::to_string(body.size()), "Content-Length");
  return bytesOf(body);
}

// ---- Cache headers ----

Dictionary HttpOperation::cacheHeadersForResponse(const platform::URLResponse& response,
                                                  platform::Date now) {
  Dictionary headers;
  std::optional<platform::Date> expires;
  auto contentType = response.valueForHTTPHeaderField("Content-Type");
  auto lastModified = response.valueForHTTPHeaderField("Last-Modified");
  auto eTag = response.valueForHTTPHeaderField("ETag");
  // With no Content-Type, or an image type, a default lifetime is given: one day when the server
  // sent a validator to check against later, seven days when it did not.
  if (!contentType || containsText(*contentType, "image")) {
    expires = SaturatingDate::adding(now, lastModified || eTag ? 86400 : 604800);
  }
  if (auto cacheControl = response.valueForHTTPHeaderField("Cache-Control")) {
    std::size_t at = 0;
    // Parts are read left to right, and a later directive overrides an earlier one: "max-age=300,
    // no-cache" ends with now plus 60 seconds.
    while (at <= cacheControl->size()) {
      std::size_t end = cacheControl->find(',', at);
      if (end == std::string::npos) end = cacheControl->size();
      std::string part = cacheControl->substr(at, end - at);
      if (containsText(part, "max-age")) {
        auto equals = part.find('=');
        // A max-age with no '=' counts as 0, so it expires at once.
        std::int64_t age =
            equals == std::string::npos ? 0 : platform::leadingInteger(part.substr(equals + 1));
        // A huge age stops at the latest date instead of wrapping into the past.
        expires = SaturatingDate::adding(now, age);
      }
      if (containsText(part, "no-cache")) expires = SaturatingDate::adding(now, 60);
      at = end + 1;
    }
  }
  // A lifetime worked out here wins; otherwise the server's own Expires header is kept as sent. A
  // date that cannot be formatted leaves Expires out.
  if (expires) {
    if (auto text = RFC1123::rfc1123String(*expires)) headers["Expires"] = *text;
  } else if (auto own = response.valueForHTTPHeaderField("Expires")) {
    headers["Expires"] = *own;
  }
  // Validators are kept so a later request can be made conditional through
  // updateOperationBasedOnPreviousHeaders.
  if (lastModified) headers["Last-Modified"] = *lastModified;
  if (eTag) headers["ETag"] = *eTag;
  return headers;
}

// ---- Connection delegate ----

void HttpOperation::connectionDidReceiveResponse(platform::URLConnection&,
                                                 const platform::URLResponse& response) {
  std::vector<std::shared_ptr<platform::OutputStream>> streams;
  {
    platform::MutexLock lock(mutex_);
    _response = response;
    streams = _downloadStreams;
    // A body goes either to memory or to the streams, never both; _mutableData is reset at each
    // response, so a redirect's body is not kept.
    if (streams.empty()) {
      _mutableData = Bytes();
    } else {
      _mutableData.reset();
    }
    // Cache headers are worked out only for a GET buffered in memory, the only kind of response a
    // cache can store.
    if (_request.httpMethod() == "GET" && streams.empty())
      _cacheHeaders = cacheHeadersForResponse(response, platform::Clock::shared()->now());
  }
  // Streams are opened only once a response arrives, and outside the lock.
  for (const auto& stream : streams) stream->open();
}

void HttpOperation::connectionDidReceiveData(platform::URLConnection&, const Bytes& data) {
  std::vector<std::shared_ptr<platform::OutputStream>> streams;
  std::vector<ProgressBlock> progress;
  double fraction = 0;
  {
    platform::MutexLock lock(mutex_);
    if (_downloadedDataSize == 0) {
      auto range = _request.valueForHTTPHeaderField("Range");
      // A resumed download asks for "bytes=N-"; on the first chunk N is read as the start position
      // and counted as already downloaded. Example: "bytes=500-" gives 500.
      if (range && range->rfind("bytes=", 0) == 0 && !range->empty() && range->back() == '-') {
        _startPosition = platform::leadingInteger(range->substr(6, range->size() - 7));
        _downloadedDataSize = static_cast<std::uint64_t>(std::max<std::int64_t>(0, _startPosition));
      }
    }
    streams = _downloadStreams;
    if (streams.empty() && _mutableData)
      _mutableData->insert(_mutableData->end(), data.begin(), data.end());
    _downloadedDataSize += data.size();
    std::int64_t expected = _response ? _response->expectedContentLength() : -1;
    // Progress is reported only when the length is known. Example: start 500, 1500 bytes expected,
    // 100 received: 600 of 2000, a fraction of 0.3.
    if (expected > 0) {
      progress = _downloadProgressChangedHandlers;
      fraction = static_cast<double>(_downloadedDataSize) /
                 (static_cast<double>(_startPosition) + static_cast<double>(expected));
    }
  }
  for (const auto& stream : streams) {
    // Each chunk is written only to streams that report space at that moment.
    if (stream->hasSpaceAvailable()) stream->write(data.data(), data.size());
  }
  for (const auto& handler : progress) handler(fraction);
}

void HttpOperation::connectionDidSendBodyData(platform::URLConnection&, std::int64_t,
                                              std::int64_t totalBytesWritten,
                                              std::int64_t totalBytesExpectedToWrite) {
  // With an unknown or zero total no upload progress is reported, which also avoids dividing by
  // zero.
  if (totalBytesExpectedToWrite <= 0) return;
  std::vector<ProgressBlock> handlers;
  {
    platform::MutexLock lock(mutex_);
    handlers = _uploadProgressChangedHandlers;
  }
  double fraction =
      static_cast<double>(totalBytesWritten) / static_cast<double>(totalBytesExpectedToWrite);
  for (const auto& handler : handlers) handler(fraction);
}

void HttpOperation::connectionDidFinishLoading(platform::URLConnection&) {
  if (!finishUnlessCancelled()) return;
  // Queued on the main queue, so the task ends after the handlers below have run.
  endBackgroundTask();
  closeStreams();
  // The status decides the outcome: 2xx succeeds, 304 is a not-modified answer when it was asked
  // for, and everything else fails.
  int status = HTTPStatusCode();
  if (status >= 200 && status < 300) {
    {
      platform::MutexLock lock(mutex_);
      // A fresh answer replaces any cached bytes, so isCachedResponse turns false.
      _cachedResponse.reset();
    }
    // The cache is told before the completion handlers run.
    notifyCache();
    operationSucceeded();
    return;
  }
  if (status == 304) {
    std::vector<VoidBlock> handlers;
    bool askedForIt;
    {
      platform::MutexLock lock(mutex_);
      handlers = _notModifiedHandlers;
      askedForIt = !handlers.empty() || sentValidators(_request);
    }
    // Asked for, it is an answer: a conditional request from the cache, whose bytes were
    // handed back already, or a caller that listens for it. A 304 nobody asked for (a broken
    // proxy) would otherwise end the operation with no outcome at all.
    if (askedForIt) {
      for (const auto& handler : handlers) handler();
      return;
    }
  }
  // Every other status is a failure the caller must hear of, redirects that were not followed
  // and out-of-range codes included; the status is the error's code.
  Dictionary info;
  {
    platform::MutexLock lock(mutex_);
    // The response headers go into the error's user info, so a caller can read them from the
    // error.
    for (const auto& [name, value] : _response->allHeaderFields().fields()) info[name] = value;
  }
  operationFailedWithError(Error(platform::kURLErrorDomain, status, std::move(info)));
}

void HttpOperation::connectionDidFailWithError(platform::URLConnection&, const Error& error) {
  if (!finishUnlessCancelled()) return;
  endBackgroundTask();
  {
    platform::MutexLock lock(mutex_);
    // A failed transfer keeps no partial body and no count, so responseData reports nothing.
    _mutableData.reset();
    _downloadedDataSize = 0;
  }
  closeStreams();
  operationFailedWithError(error);
}

void HttpOperation::operationSucceeded() {
  std::vector<ResponseBlock> handlers;
  {
    platform::MutexLock lock(mutex_);
    handlers = _responseBlocks;
  }
  auto me = self();
  // Each handler receives the operation itself, from which it reads the response.
  for (const auto& handler : handlers) handler(me);
}

void HttpOperation::operationFailedWithError(const Error& error) {
  std::vector<ErrorBlock> errorHandlers;
  std::vector<ResponseErrorBlock> operationErrorHandlers;
  {
    platform::MutexLock lock(mutex_);
    // The error is stored before any handler runs, so handlers that ask the operation for its
    // error find it.
    _error = error;
    errorHandlers = _errorBlocks;
    operationErrorHandlers = _errorBlocksType2;
  }
  for (const auto& handler : errorHandlers) handler(error);
  auto me = self();
  for (const auto& handler : operationErrorHandlers) handler(me, error);
  auto host = HttpEngineHost::installed();
  // A notification is considered only when the host reports the app in the background.
  if (host && host->isInBackground()) showLocalNotification(*host, error);
}

void HttpOperation::showLocalNotification(HttpEngineHost& host, const Error& error) {
  std::optional<platform::LocalNotification> notification;
  {
    platform::MutexLock lock(mutex_);
    notification = _localNotification;
    // A notification set by the caller wins; otherwise, when asked for, one is built from the
    // error's description with a "Dismiss" action.
    if (!notification && _shouldShowLocalNotificationOnError)
      notification = platform::LocalNotification{error.localizedDescription(), "Dismiss", {}, {}};
  }
  if (notification) host.presentLocalNotificationNow(*notification);
}

// ---- Diagnostics ----

std::string HttpOperation::curlCommandLineString() const {
  bool encodedBody;
  {
    platform::MutexLock lock(mutex_);
    // The encoded body is made only for body methods not using form encoding, the only case that
    // prints it as one -d argument.
    encodedBody =
        isBodyMethod(_request.httpMethod()) && _postDataEncoding != kPostDataEncodingTypeURL;
  }
  // Unlocked: a custom encoder may ask the operation about itself.
  std::string encoded = encodedBody ? encodedPostDataString() : std::string();
  platform::MutexLock lock(mutex_);
  std::string text = "curl -X " + _request.httpMethod();
  // Headers are listed only without multipart parts; with them, -F makes curl write its own
  // Content-Type.
  if (_filesToBePosted.empty() && _dataToBePosted.empty()) {
    for (const auto& [name, value] : _request.allHTTPHeaderFields().fields())
      text += " -H '" + name + ": " + value + "'";
  }
  text += " '" + _request.url() + "'";
  if (!isBodyMethod(_request.httpMethod())) return text;
  // A non-form encoding prints the whole encoded body as one -d. Form encoding prints each field
  // on its own, as -d, or as -F when files are present.
  if (_postDataEncoding != kPostDataEncodingTypeURL) {
    text += " -d '" + encoded + "'";
  } else {
    const char* option = _filesToBePosted.empty() ? "-d" : "-F";
    for (const auto& [key, value] : _fieldsToBePosted)
      text += std::string(" ") + option + " '" + key + "=" + value.stringValue() + "'";
  }
  // Files are printed as "-F 'name=@path;type=mime'" so curl reads them from disk; data parts are
  // not printed.
  for (const auto& file : _filesToBePosted) {
    text += " -F '" + textOf(file, "name") + "=@" + textOf(file, "filepath") +
            ";type=" + textOf(file, "mimetype") + "'";
  }
  return text;
}

std::string HttpOperation::description() const {
  std::string text =
      platform::formatDate(platform::Clock::shared()->now(), "yyyy-MM-dd HH:mm:ss Z") +
      "\nRequest\n-------\n" + curlCommandLineString();
  // The response part is added only when the body decodes as text and is not empty.
  auto body = responseString();
  if (body && !body->empty()) text += "\n--------\nResponse\n--------\n" + *body + "\n";
  return text;
}

// ---- Archiving and copying ----

nlohmann::json HttpOperation::encodeWithCoder() {
  // The archive always says ready; the live operation keeps its state, so a running one that
  // is frozen and cancelled still finishes and leaves its queue.
  platform::MutexLock lock(mutex_);
  // Fields and parts go through the platform Value conversion, which is how initWithCoder reads
  // them back.
  auto toJson = [](const Dictionary& d) { return platform::Json::fromValue(Value(d)); };
  auto list = [&](const std::vector<Dictionary>& items) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& item : items) array.push_back(toJson(item));
    return array;
  };
  auto optionalText = [](const std::optional<std::string>& s) -> nlohmann::json {
    return s ? nlohmann::json(*s) : nlohmann::json();
  };
  nlohmann::json archive = {
      {"stringEncoding", _stringEncoding},
      {"postDataEncoding", _postDataEncoding},
      {"uniqueId", _uniqueId},
      {"request", requestToJson(_request)},
      {"fieldsToBePosted", toJson(_fieldsToBePosted)},
      {"filesToBePosted", list(_filesToBePosted)},
      {"dataToBePosted", list(_dataToBePosted)},
      {"username", optionalText(_username)},
      {"password", optionalText(_password)},
      {"clientCertificate", optionalText(_clientCertificate)},
      {"clientCertificatePassword", optionalText(_clientCertificatePassword)},
      {"shouldContinueWithInvalidCertificate", _shouldContinueWithInvalidCertificate},
      {"localNotification", notificationToJson(_localNotification)},
      {"state", static_cast<int>(kStateReady)},
      {"isCancelled", _isCancelled},
      {"mutableData",
       _mutableData ? nlohmann::json(platform::base64Encode(*_mutableData)) : nlohmann::json()},
      {"downloadedDataSize", _downloadedDataSize},
      // Streams are live objects; a restored operation has none.
      {"downloadStreams", nlohmann::json::array()},
      {"startPosition", _startPosition},
      {"credentialPersistence", _credentialPersistence},
  };
  if (_response) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : _response->allHeaderFields().fields())
      headers.push_back({name, value});
    // Only the URL, status and headers of the response are archived; initWithCoder rebuilds the
    // response from those three.
    archive["response"] = {
        {"url", _response->url()}, {"status", _response->statusCode()}, {"headers", headers}};
  } else {
    archive["response"] = nullptr;
  }
  return archive;
}

HttpOperation::Ptr HttpOperation::initWithCoder(const nlohmann::json& archive,
                                                std::string* failure) {
  using platform::Json;
  auto refuse = [&](const char* why) -> Ptr {
    if (failure) *failure = why;
    return nullptr;
  };
  // Every check that can refuse the archive runs before the operation is made, so a refused
  // archive leaves no half-built operation.
  if (!archive.is_object()) return refuse("the archive is not a dictionary");
  const nlohmann::json* request = Json::objectValue(archive, "request");
  if (!request) return refuse("the archive holds no request");
  auto url = Json::stringValue(*request, "url");
  if (!url || !isValidURL(*url)) return refuse("the archived request has no usable URL");
  // Every part of a multipart body needs its texts; a part short of one cannot be sent.
  auto files = archivedParts(archive, "filesToBePosted", {"filepath", "name", "mimetype"});
  if (!files) return refuse("a file entry of the archive is incomplete");
  auto data = archivedParts(archive, "dataToBePosted", {"data", "name", "mimetype", "filename"});
  if (!data) return refuse("a data entry of the archive is incomplete");
  for (auto& entry : *data) {
    // Data entries were archived as Base64 text.
    auto bytes = platform::base64Decode(*entry["data"].asText());
    if (!bytes) return refuse("a data entry of the archive is not Base64");
    entry["data"] = std::move(*bytes);
  }

  auto operation = makeEmpty<HttpOperation>();
  // The new operation is not shared yet, so taking its lock just keeps its fields under the usual
  // rule.
  platform::MutexLock lock(operation->mutex_);
  auto optionalText = [&](const char* key) { return Json::stringValue(archive, key); };
  operation->_stringEncoding = static_cast<unsigned>(
      Json::intValue(archive, "stringEncoding").value_or(kUTF8StringEncoding));
  operation->_postDataEncoding =
      static_cast<int>(Json::intValue(archive, "postDataEncoding").value_or(0));
  operation->_uniqueId = optionalText("uniqueId").value_or("");
  operation->_request = requestFromJson(*request);
  if (auto* fields = Json::objectValue(archive, "fieldsToBePosted")) {
    Value value = Json::toValue(*fields);
    if (auto* d = value.asDictionary()) operation->_fieldsToBePosted = *d;
  }
  operation->_filesToBePosted = std::move(*files);
  operation->_dataToBePosted = std::move(*data);
  operation->_username = optionalText("username");
  operation->_password = optionalText("password");
  operation->_clientCertificate = optionalText("clientCertificate");
  operation->_clientCertificatePassword = optionalText("clientCertificatePassword");
  operation->_shouldContinueWithInvalidCertificate =
      Json::boolValue(archive, "shouldContinueWithInvalidCertificate").value_or(false);
  // Archives always say ready; one that claims to be running or finished would sit in the
  // queue for ever, never started.
  operation->_state = kStateReady;
  operation->_isCancelled = Json::boolValue(archive, "isCancelled").value_or(false);
  // Text that is not Base64 leaves the buffered body absent rather than refusing the archive.
  if (auto text = optionalText("mutableData"))
    operation->_mutableData = platform::base64Decode(*text);
  operation->_downloadedDataSize =
      static_cast<std::uint64_t>(Json::intValue(archive, "downloadedDataSize").value_or(0));
  operation->_startPosition = Json::intValue(archive, "startPosition").value_or(0);
  operation->_credentialPersistence = static_cast<unsigned>(
      Json::intValue(archive, "credentialPersistence").value_or(kPersistenceForSession));
  if (auto* response = Json::objectValue(archive, "response")) {
    platform::HeaderFields headers;
    if (auto* list = Json::arrayValue(*response, "headers")) {
      for (const auto& pair : *list) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          headers.set(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    operation->_response = platform::URLResponse(
        Json::stringValue(*response, "url").value_or(""),
        static_cast<int>(Json::intValue(*response, "status").value_or(0)), headers);
  }
  operation->_localNotification = notificationFromJson(archive);
  // Freezable is restored from the unique id, which setFreezable makes only for freezable
  // operations.
  operation->_freezable = !operation->_uniqueId.empty();
  // As in initWithURLString, a GET gets an empty cache-header dictionary, so a restored GET can
  // record cache headers again.
  if (operation->_request.httpMethod() == "GET") operation->_cacheHeaders = Dictionary();
  return operation;
}

HttpOperation::Ptr HttpOperation::copy() const {
  // newInstance makes the new object, so the copy can be of the same type as the original.
  auto other = newInstance();
  // The copy is new and not shared yet; each lock is held on its own.
  platform::MutexLock lock(mutex_);
  platform::MutexLock otherLock(other->mutex_);
  other->_postDataEncoding = _postDataEncoding;
  other->_stringEncoding = _stringEncoding;
  other->_uniqueId = _uniqueId;
  other->_request = _request;
  other->_response = _response;
  other->_fieldsToBePosted = _fieldsToBePosted;
  other->_filesToBePosted = _filesToBePosted;
  other->_dataToBePosted = _dataToBePosted;
  other->_username = _username;
  other->_password = _password;
  other->_clientCertificate = _clientCertificate;
  other->_clientCertificatePassword = _clientCertificatePassword;
  // Handlers, streams and the cache block are shared with the copy, so both operations report to
  // the same callers and write to the same streams.
  other->_responseBlocks = _responseBlocks;
  other->_errorBlocks = _errorBlocks;
  other->_errorBlocksType2 = _errorBlocksType2;
  // State, cancellation and buffered results are copied too, so a copy of a finished operation is
  // finished as well.
  other->_state = _state;
  other->_isCancelled = _isCancelled;
  other->_mutableData = _mutableData;
  other->_downloadedDataSize = _downloadedDataSize;
  other->_notModifiedHandlers = _notModifiedHandlers;
  other->_uploadProgressChangedHandlers = _uploadProgressChangedHandlers;
  other->_downloadProgressChangedHandlers = _downloadProgressChangedHandlers;
  other->_downloadStreams = _downloadStreams;
  other->_cachedResponse = _cachedResponse;
  other->_cacheHandlingBlock = _cacheHandlingBlock;
  other->_startPosition = _startPosition;
  other->_credentialPersistence = _credentialPersistence;
  other->_freezable = _freezable;
  other->_cacheHeaders = _cacheHeaders;
  return other;
}
