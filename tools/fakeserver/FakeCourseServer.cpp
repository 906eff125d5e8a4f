/*
 * A loopback HTTP server for tests that stands in for the course API, the lookup and collect
 * endpoints and a media folder. Each routed request is recorded and then served, with faults a
 * test can inject. Every serve method asks `answerOverride` first. One mutex guards the recorded
 * requests, fault tables, holds, the ledger of credited minutes and the late work. One condition
 * variable wakes held answers, hold waiters and the late-work thread. Uploaded study logs add
 * minutes to the ledger, and the ledger raises `listenedMinutes` in later course-list answers.
 */
#include "fakeserver/FakeCourseServer.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace fakeserver {

namespace {

// The largest slice of a media file read and written in one call of the content provider.
constexpr std::size_t kChunk = 64 * 1024;

// HTTP header names are case-insensitive, so the comparison folds ASCII case; the lengths must
// match first.
bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives the value of a hex digit in either case, and -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form and query decoding: "+" is a space, "%XY" a byte.
std::string formDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
               hexDigit(text[i + 2]) >= 0) {
      // "%" is decoded only when two hex digits follow it; "%zz", or "%4" at the end, stays
      // literal. For example, "a%41+b" becomes "aA b".
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on "&" and decodes the text on each side of the first "=". Empty pairs are skipped, and a
// pair without "=" gets an empty value. Because `emplace` keeps the first entry, "a=1&&b&a=2"
// gives a→"1" and b→"".
std::map<std::string, std::string> parseFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::stringstream stream(text);
  std::string pair;
  while (std::getline(stream, pair, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = formDecode(pair.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : formDecode(pair.substr(eq + 1));
    fields.emplace(std::move(key), std::move(value));
  }
  return fields;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Returns absent when the file cannot be opened, which callers turn into a 404.
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

std::string contentTypeFor(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"ts", "video/mp2t"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "application/javascript"},
      {"css", "text/css"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"json", "application/json"}};
  // The extension is the text after the last dot, matched case-sensitively. A missing extension or
  // one not in the table, such as "m4s" or "mp4", gets application/octet-stream.
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  auto found = types.find(path.substr(dot + 1));
  return found == types.end() ? "application/octet-stream" : found->second;
}

// A media path may not leave the media folder.
bool isSafeRelativePath(const std::string& relative) {
  // Rejects the empty path, absolute paths and any "." or ".." piece. Empty pieces, as in "a//b",
  // are allowed.
  if (relative.empty() || relative.front() == '/') return false;
  std::stringstream stream(relative);
  std::string piece;
  while (std::getline(stream, piece, '/')) {
    if (piece == ".." || piece == ".") return false;
  }
  return true;
}

// "bytes=N-" or "bytes=N-M"; absent for anything else.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> parseRange(
    const std::string& header) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rangeText = header.substr(prefix.size());
  auto dash = rangeText.find('-');
  // A suffix range such as "bytes=-500" has its dash first and is refused.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  std::string first = rangeText.substr(0, dash), last = rangeText.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Only one range is understood: "bytes=0-1,5-6" fails the digit check and is served as if no
  // range had been asked. For example, "bytes=100-" gives (100, none) and "bytes=100-199" gives
  // (100, 199).
  if (!digits(first) || (!last.empty() && !digits(last))) return std::nullopt;
  std::optional<std::size_t> end;
  if (!last.empty()) end = std::stoull(last);
  return std::make_pair(static_cast<std::size_t>(std::stoull(first)), end);
}

// The upload document a study-log request carries ("" without one).
std::string studyLogsOf(const httplib::Request& req) {
  return req.has_param("studyLogs") ? req.get_param_value("studyLogs") : "";
}

}  // namespace

bool RecordedRequest::hasHeader(const std::string& name) const {
  // True if any header matches the name, whatever its case.
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalsNoCase(h.first, name); });
}

std::string RecordedRequest::header(const std::string& name) const {
  // Returns the first header matching the name in any case, or "" when none matches.
  for (const auto& [key, value] : headers)
    if (equalsNoCase(key, name)) return value;
  return "";
}

std::string RecordedRequest::param(const std::string& name) const {
  // A query parameter hides a form parameter of the same name.
  if (auto q = queryParams.find(name); q != queryParams.end()) return q->second;
  if (auto f = formParams.find(name); f != formParams.end()) return f->second;
  return "";
}

std::string FakeCourseServer::defaultFixturesDir() { return FAKESERVER_DEFAULT_FIXTURES; }

// Media comes from "lectures" under the fixtures folder until `setMediaRoot` points elsewhere.
FakeCourseServer::FakeCourseServer(std::string fixturesDir)
    : fixturesDir_(std::move(fixturesDir)), mediaRoot_(fixturesDir_ + "/lectures") {}

FakeCourseServer::~FakeCourseServer() { stop(); }

bool FakeCourseServer::start(const std::string& host, int port) {
  // Starting twice fails without touching the running server.
  if (server_) return false;
  server_ = std::make_unique<httplib::Server>();
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);
  // Without connection reuse, idle connections are given longer before the server drops them.
  server_->set_keep_alive_timeout(connectionReuse_ ? 2 : 5);
  installRoutes();
  int bound = port;
  // Port 0 lets the system choose a port. `port_` then holds the one actually bound, which is what
  // `baseUrl` reports.
  if (port == 0) {
    bound = server_->bind_to_any_port(host);
    if (bound < 0) bound = 0;
  } else if (!server_->bind_to_port(host, port)) {
    bound = 0;
  }
  // On a bind failure the server object is dropped, so a later `start` can try again.
  if (bound <= 0) {
    server_.reset();
    return false;
  }
  host_ = host;
  port_ = bound;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the late-work thread starts, so a server restarted after `stop` does not exit
    // it at once.
    stopping_ = false;
  }
  // The thread captures the raw server pointer. `stop` joins the thread before it resets
  // `server_`, so the pointer stays valid.
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  lateThread_ = std::thread([this] { processLateWork(); });
  // The socket already queues connections; wait only so that stop() finds a running loop.
  while (!server_->is_running()) std::this_thread::yield();
  return true;
}

void FakeCourseServer::stop() {
  // Does nothing when the server is not running, so the destructor is harmless after an explicit
  // `stop`.
  if (!server_) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Clearing the holds under `stopping_` lets every handler parked in `waitWhileHeld` return
    // false, so `server_->stop()` and the joins are not left waiting on held answers.
    holds_.clear();
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  // The late-work thread sees `stopping_` and drops any work still queued, uncredited.
  if (lateThread_.joinable()) lateThread_.join();
  server_.reset();
}

std::string FakeCourseServer::baseUrl() const {
  return "http://" + host_ + ":" + std::to_string(port_);
}

std::string FakeCourseServer::apiHost() const { return host_ + ":" + std::to_string(port_); }

std::string FakeCourseServer::mediaUrl(const std::string& relative) const {
  return baseUrl() + "/media/" + relative;
}

std::string FakeCourseServer::fixturePath(const std::string& relative) const {
  return fixturesDir_ + "/" + relative;
}

void FakeCourseServer::setMediaRoot(const std::string& folder) {
  std::lock_guard lock(mutex_);
  mediaRoot_ = folder;
}

std::vector<RecordedRequest> FakeCourseServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so a test can read it while handler threads keep recording.
  return requests_;
}

std::vector<RecordedRequest> FakeCourseServer::requestsTo(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& r : requests_)
    if (r.path == path) matching.push_back(r);
  return matching;
}

void FakeCourseServer::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<std::map<std::string, std::string>> FakeCourseServer::collectedHits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

void FakeCourseServer::setAnswer(const std::string& path, int status, std::string body,
                                 std::string contentType) {
  std::lock_guard lock(mutex_);
  // Served for every request to the path until it is replaced; "${BASE}" is expanded when the
  // answer is served, with the bound address.
  answers_[path] = Answer{status, std::move(body), std::move(contentType)};
}

void FakeCourseServer::answerNext(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  // Used once and then erased, always as application/json. It is checked before any fixed answer
  // for the same path.
  nextAnswers_[path] = Answer{status, std::move(body)};
}

void FakeCourseServer::failPath(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  // A failure outranks both kinds of answer and stays in place; no member shown here removes it.
  failures_[path] = status;
}

void FakeCourseServer::setIgnoreRange(bool ignore) {
  std::lock_guard lock(mutex_);
  ignoreRange_ = ignore;
}

void FakeCourseServer::answerInParts(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Each media answer for the path is at most `bytes` long. It is sent as 206 with a
  // Content-Range, so the client has to ask again for the rest.
  parts_[path] = bytes;
}

void FakeCourseServer::cutAfter(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Taken by the next media answer for the path only, in `takeLimits`; later answers are whole.
  cuts_[path] = bytes;
}

void FakeCourseServer::holdAfter(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Stays in place until `releaseHolds` or `stop`. Each media answer pauses once when it reaches
  // this offset of its body.
  holds_[path] = bytes;
}

bool FakeCourseServer::isHolding(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return holding_.count(path) > 0;
}

bool FakeCourseServer::waitForHold(const std::string& path, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns true as soon as some handler is parked in `waitWhileHeld` for the path, and false when
  // `limit` passes first.
  return cv_.wait_for(lock, limit, [&] { return holding_.count(path) > 0; });
}

void FakeCourseServer::releaseHolds() {
  {
    std::lock_guard lock(mutex_);
    holds_.clear();
  }
  // Emptying `holds_` makes the wait predicate true for every parked handler, and the notify makes
  // them check it.
  cv_.notify_all();
}

void FakeCourseServer::setRequestLineLimit(std::size_t bytes, int status) {
  std::lock_guard lock(mutex_);
  // A limit of 0 turns the check off.
  requestLineLimit_ = bytes;
  requestLineStatus_ = status;
}

std::size_t FakeCourseServer::requestsTooLong() const {
  std::lock_guard lock(mutex_);
  return requestsTooLong_;
}

void FakeCourseServer::installRoutes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The request line as sent, without its CRLF. For example, "GET /a HTTP/1.1" is 3+1+2+1+8 = 15
    // bytes.
    const std::size_t line = req.method.size() + 1 + req.target.size() + 1 + req.version.size();
    std::lock_guard lock(mutex_);
    if (requestLineLimit_ == 0 || line <= requestLineLimit_)
      return httplib::Server::HandlerResponse::Unhandled;
    // A refused request is counted here but never reaches `record`.
    ++requestsTooLong_;
    res.status = requestLineStatus_;
    res.set_content(requestLineStatus_ == 414 ? "URI Too Long" : "Bad Request", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto api = [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    serveApi(req, res);
  };
  server_->Get("/api/.*", api);
  server_->Post("/api/.*", api);
  server_->Get("/lookup", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    serveLookup(req, res);
  });
  auto collect = [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    serveCollect(req, res);
  };
  server_->Get("/collect", collect);
  server_->Post("/collect", collect);
  server_->Get("/media/.*", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    serveMedia(req, res);
  });
  auto unknown = [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.status = 404;
    res.set_content("not found", "text/plain");
  };
  // The catch-all routes are registered after the specific ones, which cpp-httplib tries first in
  // registration order.
  server_->Get(".*", unknown);
  server_->Post(".*", unknown);
  // Without connection reuse, every answer asks the client to close the connection.
  if (!connectionReuse_) {
    server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_header("Connection", "close");
    });
  }
}

void FakeCourseServer::record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  // The query comes from the raw target, still encoded, and is decoded only into `queryParams`.
  if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [key, value] : req.headers) r.headers.emplace_back(key, value);
  r.queryParams = parseFields(r.query);
  r.body = req.body;
  r.remotePort = req.remote_port;
  // Form fields are parsed only when the Content-Type says the body is URL-encoded; other bodies
  // are kept as raw text.
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
    r.formParams = parseFields(req.body);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

bool FakeCourseServer::answerOverride(const std::string& path, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // The order of precedence is a failure, then a one-shot answer, then a fixed answer.
  if (auto failed = failures_.find(path); failed != failures_.end()) {
    res.status = failed->second;
    res.set_content("failure " + std::to_string(failed->second), "text/plain");
    return true;
  }
  if (auto next = nextAnswers_.find(path); next != nextAnswers_.end()) {
    res.status = next->second.status;
    res.set_content(replaceAll(next->second.body, "${BASE}", baseUrl()), "application/json");
    nextAnswers_.erase(next);
    return true;
  }
  if (auto answer = answers_.find(path); answer != answers_.end()) {
    res.status = answer->second.status;
    res.set_content(replaceAll(answer->second.body, "${BASE}", baseUrl()),
                    answer->second.contentType);
    return true;
  }
  return false;
}

void FakeCourseServer::serveFixture(const std::string& file, httplib::Response& res) {
  auto content = readFile(fixturePath(file));
  if (!content) {
    res.status = 404;
    res.set_content("no fixture " + file, "text/plain");
    return;
  }
  res.status = 200;
  // "${BASE}" in a fixture becomes the bound address, so URLs in it point back at this server.
  res.set_content(replaceAll(*content, "${BASE}", baseUrl()), "application/json");
}

int FakeCourseServer::creditedMinutes(long long userId, long long cwId) const {
  std::lock_guard lock(mutex_);
  auto learner = ledger_.find(userId);
  // Gives 0 for an unknown learner or an uncredited lecture.
  if (learner == ledger_.end()) return 0;
  auto lecture = learner->second.find(cwId);
  return lecture == learner->second.end() ? 0 : lecture->second;
}

void FakeCourseServer::setCourseList(std::string body) {
  std::lock_guard lock(mutex_);
  courseList_ = std::move(body);
}

void FakeCourseServer::loseAnswerAfterProcessing(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Used once: `serveApi` erases the path when it loses one answer.
  losing_.insert(path);
}

void FakeCourseServer::answerAfterProcessing(const std::string& path, int status,
                                             std::string body) {
  std::lock_guard lock(mutex_);
  // Used once. It still comes after the upload is credited, and it replaces the normal answer.
  afterProcessing_[path] = Answer{status, std::move(body), "text/html"};
}

void FakeCourseServer::holdAnswers(const std::string& path) {
  std::lock_guard lock(mutex_);
  // A hold at offset 0: API answers for the path wait in `serveApi` until `releaseHolds` or
  // `stop`.
  holds_[path] = 0;
}

void FakeCourseServer::processLate(const std::string& path, std::chrono::milliseconds delay,
                                   bool hold) {
  std::lock_guard lock(mutex_);
  // Used once. With `hold`, the request first waits to be released before its work is queued.
  late_[path] = {delay, hold};
}

void FakeCourseServer::forgetPendingFaults() {
  std::lock_guard lock(mutex_);
  nextAnswers_.clear();
  losing_.clear();
  afterProcessing_.clear();
  late_.clear();
}

// Credits every queued upload at once, whatever its due time. Crediting runs outside the lock, and
// waiters are woken afterwards.
void FakeCourseServer::processLateNow() {
  std::vector<LateWork> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(lateWork_);
  }
  for (const auto& one : work) {
    creditStudyLogs(one.studyLogs);
    std::lock_guard lock(mutex_);
    ++lateDone_;
  }
  cv_.notify_all();
}

std::size_t FakeCourseServer::lateWaiting() const {
  std::lock_guard lock(mutex_);
  return lateWork_.size();
}

std::size_t FakeCourseServer::lateProcessed() const {
  std::lock_guard lock(mutex_);
  return lateDone_;
}

// Returns true when the request has been dealt with here. The upload is queued to be credited
// after `delay`, and the client gets headers but no body. If `stop` ends the hold, nothing is
// queued and no answer is set.
bool FakeCourseServer::deferProcessing(const httplib::Request& req, httplib::Response& res) {
  std::pair<std::chrono::milliseconds, bool> late;
  {
    std::lock_guard lock(mutex_);
    auto found = late_.find(req.path);
    if (found == late_.end()) return false;
    late = found->second;
    // Erased before any waiting, so a retried request to the same path is processed normally.
    late_.erase(found);
    if (late.second) holds_[req.path] = 0;
  }
  if (late.second && !waitWhileHeld(req.path)) return true;
  {
    std::lock_guard lock(mutex_);
    lateWork_.push_back(LateWork{studyLogsOf(req), std::chrono::steady_clock::now() + late.first});
  }
  cv_.notify_all();
  // The headers go out, the body never does: the client is gone before the server is done.
  res.set_content_provider(64, "application/json",
                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  return true;
}

// Body of the late-work thread. It credits due uploads one at a time, releasing the lock while it
// credits. Otherwise it sleeps until the earliest due time, or until any notify, which covers
// newly queued work and `stop`.
void FakeCourseServer::processLateWork() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) {
      lateWork_.clear();
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    auto due = std::find_if(lateWork_.begin(), lateWork_.end(),
                            [&](const LateWork& work) { return work.due <= now; });
    if (due != lateWork_.end()) {
      const std::string studyLogs = due->studyLogs;
      // Erased before the unlock, so `processLateNow` cannot credit the same upload twice.
      lateWork_.erase(due);
      lock.unlock();
      creditStudyLogs(studyLogs);
      lock.lock();
      ++lateDone_;
      cv_.notify_all();
      continue;
    }
    if (lateWork_.empty()) {
      cv_.wait(lock);
    } else {
      // A copy: the wait reads its deadline again after it wakes, when the list may be gone.
      const auto due =
          std::min_element(lateWork_.begin(), lateWork_.end(),
                           [](const LateWork& a, const LateWork& b) { return a.due < b.due; })
              ->due;
      cv_.wait_until(lock, due);
    }
  }
}

namespace {

// Accepts an integer, or a string read by `atoll` ("12abc" gives 12, "x" gives 0). Anything else,
// floats included, gives 0.
long long numberIn(const nlohmann::json& j) {
  if (j.is_number_integer()) return j.get<long long>();
  if (j.is_string()) return std::atoll(j.get<std::string>().c_str());
  return 0;
}

}  // namespace

void FakeCourseServer::creditUpload(const httplib::Request& req) {
  creditStudyLogs(studyLogsOf(req));
}

// Expects {"userId":…, "logs":[{"cws":[{"id":…, "listenedMinutes":…}]}]}. Text that does not parse
// yields a discarded value and credits nothing. A missing userId credits learner 0. Minutes from
// repeated uploads add up.
void FakeCourseServer::creditStudyLogs(const std::string& text) {
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("logs") || !document["logs"].is_array()) return;
  const long long userId = numberIn(document.value("userId", nlohmann::json()));
  std::lock_guard lock(mutex_);
  for (const auto& year : document["logs"]) {
    if (!year.is_object() || !year.contains("cws") || !year["cws"].is_array()) continue;
    for (const auto& cw : year["cws"]) {
      if (!cw.is_object()) continue;
      ledger_[userId][numberIn(cw.value("id", nlohmann::json()))] +=
          static_cast<int>(numberIn(cw.value("listenedMinutes", nlohmann::json())));
    }
  }
}

// For the learner in the userId query parameter, each cw found by `cwId` gains its credited
// minutes, capped at `totalMinutes` but never lowered. Its reclass total rises by the same amount.
// For example, a cw with 10 listened, 30 credited and 25 total becomes 25, adding 15; one with 30
// listened and 25 total stays at 30.
std::string FakeCourseServer::courseAnswer(const httplib::Request& req,
                                           const std::string& fixture) {
  auto answer = nlohmann::json::parse(fixture, nullptr, false);
  if (!answer.is_object() || !answer.contains("courses") || !answer["courses"].is_array())
    return fixture;
  const long long userId = std::atoll(req.get_param_value("userId").c_str());
  std::lock_guard lock(mutex_);
  auto learner = ledger_.find(userId);
  // With no credit for the learner, the fixture text is returned exactly as given, not
  // re-serialized.
  if (learner == ledger_.end()) return fixture;
  for (auto& course : answer["courses"]) {
    if (!course.is_object() || !course.contains("reclasses")) continue;
    for (auto& rc : course["reclasses"]) {
      if (!rc.is_object() || !rc.contains("cws")) continue;
      long long added = 0;
      for (auto& cw : rc["cws"]) {
        if (!cw.is_object()) continue;
        auto credit = learner->second.find(numberIn(cw.value("cwId", nlohmann::json())));
        if (credit == learner->second.end()) continue;
        const long long before = numberIn(cw.value("listenedMinutes", nlohmann::json()));
        long long after = before + credit->second;
        if (cw.contains("totalMinutes")) after = std::min(after, numberIn(cw["totalMinutes"]));
        after = std::max(after, before);
        cw["listenedMinutes"] = after;
        added += after - before;
      }
      rc["listenedMinutes"] = numberIn(rc.value("listenedMinutes", nlohmann::json())) + added;
    }
  }
  return answer.dump();
}

void FakeCourseServer::serveApi(const httplib::Request& req, httplib::Response& res) {
  // Overrides answer without processing, so a faked failure credits no upload.
  if (answerOverride(req.path, res)) return;
  if (deferProcessing(req, res)) return;
  // The upload is credited before a lost, held or replaced answer is settled, so the server counts
  // the minutes even when the client never hears back.
  if (req.path == "/api/acceptRetrainStudyLog.html") creditUpload(req);
  bool lose = false;
  bool hold = false;
  std::optional<Answer> after;
  {
    std::lock_guard lock(mutex_);
    lose = losing_.erase(req.path) > 0;
    hold = holds_.count(req.path) > 0;
    if (auto found = afterProcessing_.find(req.path); found != afterProcessing_.end()) {
      after = std::move(found->second);
      afterProcessing_.erase(found);
    }
  }
  // When `stop` ends the hold, the handler returns without setting an answer.
  if (hold && !waitWhileHeld(req.path)) return;
  if (after) {
    res.status = after->status;
    res.set_content(after->body, after->contentType);
    return;
  }
  if (lose) {
    // The headers go out, the body never does: the client sees the connection cut.
    res.set_content_provider(64, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (req.path == "/api/getRetrainCourseDatas.html") {
    std::optional<std::string> content;
    {
      std::lock_guard lock(mutex_);
      // A body from `setCourseList` wins over the fixture file, and credited minutes are applied
      // to either.
      content = courseList_;
    }
    if (!content) content = readFile(fixturePath("courseapi/courses.json"));
    if (!content) {
      res.status = 404;
      return;
    }
    res.status = 200;
    res.set_content(courseAnswer(req, replaceAll(*content, "${BASE}", baseUrl())),
                    "application/json");
    return;
  }
  static const std::map<std::string, std::string> fixtures = {
      {"/api/getRetrainUserId.html", "courseapi/login.json"},
      {"/api/getRetrainAreas.html", "courseapi/areas.json"},
      {"/api/getRetrainCourseDatas.html", "courseapi/courses.json"},
      {"/api/acceptRetrainStudyLog.html", "courseapi/studylog.json"},
      {"/api/saveRetrainServiceFeedback.html", "courseapi/feedback.json"}};
  auto found = fixtures.find(req.path);
  if (found == fixtures.end()) {
    res.status = 404;
    res.set_content("unknown request", "text/plain");
    return;
  }
  serveFixture(found->second, res);
}

void FakeCourseServer::serveLookup(const httplib::Request& req, httplib::Response& res) {
  if (answerOverride(req.path, res)) return;
  serveFixture("courseapi/lookup.json", res);
}

// A GET carries one hit in its query, and a POST carries one hit per non-empty line. Each hit is
// stored as decoded fields, in the order received.
void FakeCourseServer::serveCollect(const httplib::Request& req, httplib::Response& res) {
  if (answerOverride(req.path, res)) return;
  std::vector<std::map<std::string, std::string>> received;
  if (req.method == "GET") {
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    received.push_back(parseFields(query));
  } else {
    // A batch carries one hit per line; a compressed body is not ours to read, so it is left out.
    if (!req.get_header_value("Content-Encoding").empty()) {
      res.status = 415;
      return;
    }
    std::stringstream lines(req.body);
    std::string line;
    while (std::getline(lines, line))
      if (!line.empty()) received.push_back(parseFields(line));
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& hit : received) hits_.push_back(std::move(hit));
  }
  res.status = 200;
  res.set_content("", "image/gif");
}

// A cut is taken once, while a hold is left in place for later answers.
FakeCourseServer::Limits FakeCourseServer::takeLimits(const std::string& path) {
  std::lock_guard lock(mutex_);
  Limits limits;
  if (auto cut = cuts_.find(path); cut != cuts_.end()) {
    limits.hasCut = true;
    limits.cut = cut->second;
    cuts_.erase(cut);
  }
  if (auto hold = holds_.find(path); hold != holds_.end()) {
    limits.hasHold = true;
    limits.hold = hold->second;
  }
  return limits;
}

// While parked, the path counts as holding for `isHolding` and `waitForHold`. Erasing by the
// returned position removes only this waiter's entry, so others holding the same path stay
// counted. Returns false when `stop` ended the wait.
bool FakeCourseServer::waitWhileHeld(const std::string& path) {
  std::unique_lock lock(mutex_);
  auto entry = holding_.insert(path);
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopping_ || holds_.count(path) == 0; });
  holding_.erase(entry);
  return !stopping_;
}

void FakeCourseServer::serveMedia(const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered here; the library must not slice the answer a second time.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (answerOverride(req.path, res)) return;
  // The path is the one cpp-httplib decoded, checked by `isSafeRelativePath` before any answer is
  // sent.
  std::string relative = req.path.substr(std::string("/media/").size());
  std::string root;
  bool ignoreRange;
  std::size_t part = 0;
  {
    std::lock_guard lock(mutex_);
    root = mediaRoot_;
    ignoreRange = ignoreRange_;
    if (auto found = parts_.find(req.path); found != parts_.end()) part = found->second;
  }
  auto file = std::make_shared<std::ifstream>(root + "/" + relative, std::ios::binary);
  // The file is opened before the check, but an unsafe path gets the same 404 as a missing file,
  // with nothing read.
  if (!isSafeRelativePath(relative) || !*file) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
    return;
  }
  file->seekg(0, std::ios::end);
  const std::size_t size = static_cast<std::size_t>(file->tellg());
  std::size_t start = 0, length = size;
  res.status = 200;
  auto range = req.has_header("Range") && !ignoreRange ? parseRange(req.get_header_value("Range"))
                                                       : std::nullopt;
  if (range) {
    if (range->first >= size) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    start = range->first;
    // The end is clamped to the last byte. For example, "bytes=990-2000" on 1000 bytes gives start
    // 990 and length 10.
    length = std::min(range->second.value_or(size - 1), size - 1) - start + 1;
    res.status = 206;
  }
  // Parts are cut from the start of any asked range. For example, part 300 with "bytes=500-" on
  // 1000 bytes answers 500-799.
  if (part > 0 && length > part) {
    length = part;
    res.status = 206;
  }
  if (res.status == 206) {
    res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                        std::to_string(start + length - 1) + "/" +
                                        std::to_string(size));
  }
  res.set_header("Accept-Ranges", "bytes");
  // The cut is used up when the answer is set up, even if the client never reads the body.
  Limits limits = takeLimits(req.path);
  // Shared across calls of the provider, so each answer pauses only once.
  auto held = std::make_shared<bool>(false);
  std::string path = req.path;
  res.set_content_provider(length, contentTypeFor(relative),
                           [this, file, start, limits, held, path](
                               std::size_t offset, std::size_t available, httplib::DataSink& sink) {
                             // `offset` counts from the start of the answered range, not of the
                             // file, so hold and cut offsets are relative to it too.
                             if (limits.hasHold && !*held && offset >= limits.hold) {
                               *held = true;
                               if (!waitWhileHeld(path)) return false;
                             }
                             std::size_t end = offset + std::min(available, kChunk);
                             if (limits.hasCut) {
                               // Returning false ends the body short of its declared length, which
                               // the client sees as a cut connection.
                               if (offset >= limits.cut) return false;
                               end = std::min(end, limits.cut);
                             }
                             if (limits.hasHold && !*held && offset < limits.hold)
                               end = std::min(end, limits.hold);
                             std::string buffer(end - offset, '\0');
                             file->seekg(static_cast<std::streamoff>(start + offset));
                             file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                             // A short read ends the answer instead of sending zero bytes in place
                             // of the file's.
                             if (file->gcount() != static_cast<std::streamsize>(buffer.size()))
                               return false;
                             return sink.write(buffer.data(), buffer.size());
                           });
}

}  // namespace fakeserver
