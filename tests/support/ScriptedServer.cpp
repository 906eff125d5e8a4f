/*
 * An accept thread takes loopback connections and starts one serving thread for each. Each serving
 * thread parses requests, records them, asks the handler for a reply, and writes it as its
 * `Behaviour` scripts. One mutex guards all shared state, and one condition variable carries every
 * wait: the gate, the paced allowance, shutdown and the counters tests wait on. The destructor
 * raises the flags, shuts down the sockets so blocked calls return, and joins every thread.
 */
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// Case-insensitive, used for header names and the "chunked" value.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Leading spaces and tabs and trailing spaces, tabs and CR are dropped: " text/plain\r" becomes
// "text/plain"; all blanks give empty.
std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// 0.5 gives now plus 500 ms on the steady clock.
auto deadlineAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

}  // namespace

// When a header was sent twice, the first one wins.
std::optional<std::string> ScriptedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) return value;
  }
  return std::nullopt;
}

// "/a?b=1" gives "b=1"; with no '?' the result is empty.
std::string ScriptedRequest::query() const {
  auto at = target.find('?');
  return at == std::string::npos ? std::string() : target.substr(at + 1);
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string contentType) {
  ScriptedReply reply;
  reply.status = status;
  reply.reason = status == 200 ? "OK" : "Status";
  reply.body = std::move(body);
  reply.headers.emplace_back("Content-Type", std::move(contentType));
  return reply;
}

// For body "abcdef", "bytes=2-" gives 206 with "cdef" and "bytes 2-5/6"; "bytes=1-3" gives "bcd";
// an end past the body is clamped to its last byte. Without a "bytes=" Range the reply is the
// default 200 with the whole body.
ScriptedReply ScriptedReply::ranged(const ScriptedRequest& request, const std::string& body) {
  auto range = request.header("Range");
  ScriptedReply reply;
  reply.headers.emplace_back("Content-Type", "application/octet-stream");
  if (!range || range->rfind("bytes=", 0) != 0) {
    reply.body = body;
    return reply;
  }
  std::string rangeText = range->substr(6);
  std::size_t dash = rangeText.find('-');
  std::size_t first = std::stoul(rangeText.substr(0, dash));
  // There is an end number only when characters follow the dash.
  std::size_t last =
      dash + 1 < rangeText.size() ? std::stoul(rangeText.substr(dash + 1)) : body.size() - 1;
  last = std::min(last, body.size() - 1);
  reply.status = 206;
  reply.reason = "Partial Content";
  reply.body = body.substr(first, last - first + 1);
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(body.size()));
  return reply;
}

std::string ScriptedReply::encoded(const std::string& text, const std::string& coding) {
  z_stream stream{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper; otherwise it writes the zlib
  // wrapper that HTTP's "deflate" names.
  int windowBits = coding == "gzip" ? 16 + MAX_WBITS : MAX_WBITS;
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // `deflateBound` sizes the output so a single `Z_FINISH` call completes; the string is then cut
  // to `total_out`.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Port 0 lets the kernel choose; `port_` is read back before the accept thread starts.
ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listenFd_, 128);
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Flags are set and client sockets shut down under the lock, so `acceptLoop` cannot add a client
// afterwards. Shutting down the listener makes `accept4` fail and end `acceptLoop`.
ScriptedServer::~ScriptedServer() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    released_ = true;
    for (int fd : clients_) shutdown(fd, SHUT_RDWR);
  }
  // Wakes gated, paced and stalled serving threads, which see `released_` or `stopping_`.
  cv_.notify_all();
  shutdown(listenFd_, SHUT_RDWR);
  close(listenFd_);
  acceptThread_.join();
  // The threads are taken under the lock but joined outside it, because each `serve` takes the
  // mutex as it ends.
  std::vector<std::thread> threads;
  {
    platform::MutexLock lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedServer::acceptLoop() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    // TCP_NODELAY sends small writes, such as single paced bytes, at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    platform::MutexLock lock(mutex_);
    // Checked under the lock the destructor takes, so a connection accepted during shutdown is
    // closed instead of being served.
    if (stopping_) {
      close(fd);
      return;
    }
    clients_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// `buffer` lives for the whole connection and keeps bytes read past this request for the next one.
// The head is read up to the blank line, then the body by Content-Length or chunked framing; with
// neither, the body is empty. Returns false when the peer closes or a read fails before the
// request is complete.
bool ScriptedServer::readRequest(int fd, std::string& buffer, ScriptedRequest& request) {
  char chunk[16384];
  std::size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  std::string head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4);
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' ');
  // "GET /a?b HTTP/1.1" gives method "GET" and target "/a?b".
  auto secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  // Header lines start after the request line's CRLF.
  std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    auto colon = line.find(':');
    // Lines without a colon are skipped.
    if (colon != std::string::npos)
      request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    at = end + 2;
  }
  auto readMore = [&]() {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  // Content-Length is used ahead of Transfer-Encoding.
  if (auto length = request.header("Content-Length")) {
    std::size_t want = std::stoul(*length);
    while (buffer.size() < want) {
      if (!readMore()) return false;
    }
    request.body = buffer.substr(0, want);
    buffer.erase(0, want);
  } else if (auto coding = request.header("Transfer-Encoding");
             coding && sameText(*coding, "chunked")) {
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n")) == std::string::npos) {
        if (!readMore()) return false;
      }
      // The size line is hex, so "1a" means 26; the data and both CRLFs around it must be buffered
      // before it is taken.
      std::size_t size = std::stoul(buffer.substr(0, end), nullptr, 16);
      while (buffer.size() < end + 2 + size + 2) {
        if (!readMore()) return false;
      }
      request.body += buffer.substr(end + 2, size);
      buffer.erase(0, end + 2 + size + 2);
      // A zero-size chunk ends the body once its CRLF has been consumed.
      if (size == 0) break;
    }
  }
  return true;
}

// Sends at most 64 KiB per call. MSG_NOSIGNAL turns a closed peer into a failed send rather than
// SIGPIPE. Body bytes are counted after every send, which wakes `waitForBodyBytes`.
bool ScriptedServer::writeAll(int fd, const char* data, std::size_t length, bool countBody) {
  while (length > 0) {
    std::size_t chunkLength = std::min<std::size_t>(length, 65536);
    ssize_t n = send(fd, data, chunkLength, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    if (countBody) {
      platform::MutexLock lock(mutex_);
      bodyBytes_ += static_cast<std::size_t>(n);
      cv_.notify_all();
    }
  }
  return true;
}

// Each byte waits for one unit of allowance; shutdown ends the wait with false. The lock is
// dropped before writing, because `writeAll` takes it to count.
bool ScriptedServer::writePaced(int fd, const std::string& body) {
  for (char byte : body) {
    {
      platform::MutexLock lock(mutex_);
      cv_.wait(lock.native(), [&]() REQUIRES(mutex_) { return stopping_ || pacedAllowance_ > 0; });
      if (stopping_) return false;
      --pacedAllowance_;
    }
    if (!writeAll(fd, &byte, 1, true)) return false;
  }
  return true;
}

// An empty block returns at once, since adding its size of 0 would never reach `limit`.
bool ScriptedServer::writeEndless(int fd, const std::string& block, bool chunked,
                                  std::size_t limit) {
  if (block.empty()) return false;
  for (std::size_t sent = 0; sent < limit; sent += block.size()) {
    {
      platform::MutexLock lock(mutex_);
      if (stopping_) return false;
    }
    // The last piece may be short: a 10-byte block with limit 25 sends 10, 10, then 5.
    const std::size_t length = std::min(block.size(), limit - sent);
    char size[24];
    // A 10-byte piece gets the size line "a\r\n".
    std::snprintf(size, sizeof size, "%zx\r\n", length);
    if (chunked && !writeAll(fd, size, std::strlen(size), false)) return false;
    if (!writeAll(fd, block.data(), length, true)) return false;
    if (chunked && !writeAll(fd, "\r\n", 2, false)) return false;
  }
  return true;
}

// The connection stays open with nothing more sent until the destructor sets `stopping_`.
void ScriptedServer::stallUntilStopped() {
  platform::MutexLock lock(mutex_);
  cv_.wait(lock.native(), [&]() REQUIRES(mutex_) { return stopping_; });
}

void ScriptedServer::serve(int fd) {
  std::string buffer;
  // Serves keep-alive requests until a read fails or the reply's behaviour ends the connection.
  for (;;) {
    ScriptedRequest request;
    if (!readRequest(fd, buffer, request)) break;
    {
      platform::MutexLock lock(mutex_);
      requests_.push_back(request);
      // A request counts as in flight from here until its reply is done, gate wait included;
      // `maxInFlight_` keeps the peak.
      ++inFlight_;
      maxInFlight_ = std::max(maxInFlight_, inFlight_);
    }
    cv_.notify_all();
    // Called without the lock, possibly on several connections at once.
    ScriptedReply reply = handler_(request);
    if (reply.gated) {
      platform::MutexLock lock(mutex_);
      // The destructor also sets `released_`, so a gated reply cannot block shutdown.
      cv_.wait(lock.native(), [&]() REQUIRES(mutex_) { return released_; });
    }
    bool keepOpen = true;
    using B = ScriptedReply::Behaviour;
    if (reply.behaviour == B::StallBeforeHead) {
      stallUntilStopped();
      keepOpen = false;
    } else if (reply.behaviour == B::CloseBeforeHead) {
      keepOpen = false;
    } else {
      // Status 404 with reason "Status" gives "HTTP/1.1 404 Status".
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      bool hasLength = false, chunked = false;
      std::size_t endlessLimit = SIZE_MAX;
      for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        if (sameText(name, "Content-Length")) {
          hasLength = true;
          if (reply.behaviour == B::Endless)
            endlessLimit = std::strtoull(value.c_str(), nullptr, 10);
        }
        if (sameText(name, "Transfer-Encoding")) chunked = sameText(value, "chunked");
      }
      std::size_t announced = reply.body.size();
      // The head announces 2n+1 bytes but only n are sent before the close, so the client sees a
      // short body; an empty body still announces 1.
      if (reply.behaviour == B::CloseMidBody) announced = reply.body.size() * 2 + 1;
      // A length is added only when the handler gave none and the reply is not chunked, not 304,
      // not 1xx, and its end is not marked by closing.
      if (!hasLength && !chunked && reply.status != 304 && reply.status >= 200 &&
          reply.behaviour != B::CloseWithoutLength && reply.behaviour != B::Endless)
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
      head += "\r\n";
      bool ok = reply.behaviour == B::PacedHead ? writePaced(fd, head)
                                                : writeAll(fd, head.data(), head.size(), false);
      if (ok && reply.behaviour == B::StallAfterHead) {
        stallUntilStopped();
        ok = false;
      }
      // A HEAD request gets the head only.
      if (ok && request.method != "HEAD") {
        if (reply.behaviour == B::Paced) {
          ok = writePaced(fd, reply.body);
        } else if (reply.behaviour == B::Endless) {
          ok = writeEndless(fd, reply.body, chunked, endlessLimit);
        } else {
          ok = writeAll(fd, reply.body.data(), reply.body.size(), true);
        }
      }
      // Only complete Normal, Paced and PacedHead replies leave the connection open for another
      // request.
      keepOpen = ok && (reply.behaviour == B::Normal || reply.behaviour == B::Paced ||
                        reply.behaviour == B::PacedHead);
    }
    {
      platform::MutexLock lock(mutex_);
      --inFlight_;
      // Replies that were cut or failed are counted too.
      ++repliesDone_;
    }
    cv_.notify_all();
    if (!keepOpen) break;
  }
  platform::MutexLock lock(mutex_);
  // Removed from `clients_` under the lock before closing, so the destructor never shuts down a
  // descriptor number that has since been reused.
  std::erase(clients_, fd);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

// `released_` is only ever set to true, so every later gated reply also passes at once.
void ScriptedServer::releaseReplies() {
  {
    platform::MutexLock lock(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

void ScriptedServer::allowBodyBytes(std::size_t n) {
  {
    platform::MutexLock lock(mutex_);
    // The allowance accumulates; bytes not used carry over to later paced replies.
    pacedAllowance_ += n;
  }
  cv_.notify_all();
}

// Returns a copy taken under the lock.
std::vector<ScriptedRequest> ScriptedServer::requests() const {
  platform::MutexLock lock(mutex_);
  return requests_;
}

std::size_t ScriptedServer::requestCount() const {
  platform::MutexLock lock(mutex_);
  return requests_.size();
}

bool ScriptedServer::waitForRequests(std::size_t n, double timeoutSeconds) {
  platform::MutexLock lock(mutex_);
  return cv_.wait_until(lock.native(), deadlineAfter(timeoutSeconds),
                        [&]() REQUIRES(mutex_) { return requests_.size() >= n; });
}

bool ScriptedServer::waitForInFlight(std::size_t n, double timeoutSeconds) {
  platform::MutexLock lock(mutex_);
  return cv_.wait_until(lock.native(), deadlineAfter(timeoutSeconds),
                        [&]() REQUIRES(mutex_) { return inFlight_ >= n; });
}

bool ScriptedServer::waitForReplies(std::size_t n, double timeoutSeconds) {
  platform::MutexLock lock(mutex_);
  return cv_.wait_until(lock.native(), deadlineAfter(timeoutSeconds),
                        [&]() REQUIRES(mutex_) { return repliesDone_ >= n; });
}

bool ScriptedServer::waitForBodyBytes(std::size_t bytes, double timeoutSeconds) {
  platform::MutexLock lock(mutex_);
  return cv_.wait_until(lock.native(), deadlineAfter(timeoutSeconds),
                        [&]() REQUIRES(mutex_) { return bodyBytes_ >= bytes; });
}

std::size_t ScriptedServer::maxInFlight() const {
  platform::MutexLock lock(mutex_);
  return maxInFlight_;
}

std::size_t ScriptedServer::inFlight() const {
  platform::MutexLock lock(mutex_);
  return inFlight_;
}

std::size_t ScriptedServer::repliesDone() const {
  platform::MutexLock lock(mutex_);
  return repliesDone_;
}

std::size_t ScriptedServer::bodyBytesSent() const {
  platform::MutexLock lock(mutex_);
  return bodyBytes_;
}

}  // namespace testsupport
