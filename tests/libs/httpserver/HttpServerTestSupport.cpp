/*
 * Implements the shared test helpers: a blocking loopback client, functions that start a server
 * with a root, interface and optional connection factory, and file fixtures for unix sockets,
 * over-long paths and folder listings. Each RawClient read takes from buffered_ first and refills
 * it one recv at a time through fill, so bytes left over after one reply stay there for the next
 * read. startServerWalking wraps the connection factory so that each connection gets a config
 * carrying a document root opened once here. run collects a shell command's standard output and
 * exit status through popen.
 */
#include "HttpServerTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "httpserver/core/HTTPConfig.h"
#include "httpserver/core/HTTPConnection.h"
#include "support/Files.h"

namespace httpservertest {

namespace {

// Names are lower-cased both when stored and when looked up, so header("Content-Length") finds
// "content-length".
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Parses the number after the first space: "HTTP/1.1 404 Not Found" gives 404, and a line with no
// space gives 0.
int Reply::status() const {
  std::size_t space = statusLine.find(' ');
  return space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
}

std::optional<std::string> Reply::header(const std::string& name) const {
  auto found = headers.find(lower(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// On a socket or connect failure fd_ stays at -1, which connected() reports; later sends then do
// nothing and reads find nothing.
RawClient::RawClient(std::uint16_t port, bool ipv6, int receiveBuffer) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before the connection is made, so the window offered the server stays that small.
  if (receiveBuffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // These timeouts bound each blocking call, so a silent server makes recv fail instead of hanging
  // the test.
  timeval timeout{20, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int result;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (result != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; an
    // error or a zero stops sending without a report.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void RawClient::endSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool RawClient::waitUntilFull(std::size_t length) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int before = -1;
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return false;
    // Full means at least length bytes unread and the same count as on the last look 50 ms before:
    // 70000 then 70000 returns true, while 60000 then 70000 keeps waiting. before starts at -1, so
    // the first look never counts as steady.
    if (static_cast<std::size_t>(unread) >= length && unread == before) return true;
    before = unread;
    // A pause in which nothing more came: the sender can send no more.
    ::poll(nullptr, 0, 50);
  }
  return false;
}

bool RawClient::fill() {
  if (fd_ < 0) return false;
  std::array<char, 65536> chunk;
  // One recv of up to 64 KiB; an orderly close (0) or an error, the receive timeout included, ends
  // the filling.
  ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
  if (n <= 0) return false;
  buffered_.append(chunk.data(), static_cast<std::size_t>(n));
  return true;
}

std::optional<Reply> RawClient::readReply(bool headOnly) {
  std::size_t end;
  // Reads until the blank line that ends the head; its four bytes are dropped with the head, so
  // buffered_ then starts at the body.
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  std::string head = buffered_.substr(0, end);
  buffered_.erase(0, end + 4);

  Reply reply;
  std::size_t lineEnd = head.find("\r\n");
  reply.statusLine = head.substr(0, lineEnd);
  // Each line after the status line is split at its first ": "; lines without one are skipped, and
  // a repeated name keeps its last value.
  while (lineEnd != std::string::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos)
      reply.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
  }
  if (headOnly) return reply;
  // With no Content-Length the body counts as empty, and any bytes that follow stay in buffered_
  // for the next read.
  std::size_t length = std::stoull(reply.header("Content-Length").value_or("0"));
  while (buffered_.size() < length)
    if (!fill()) return std::nullopt;
  reply.body = buffered_.substr(0, length);
  buffered_.erase(0, length);
  return reply;
}

std::optional<std::string> RawClient::readBytes(std::size_t length) {
  while (buffered_.size() < length)
    if (!fill()) return std::nullopt;
  std::string bytes = buffered_.substr(0, length);
  buffered_.erase(0, length);
  return bytes;
}

std::size_t RawClient::skipBytes(std::size_t length) {
  std::size_t skipped = 0;
  // Uses buffered bytes first and calls fill only when none are left; asking for 100 when 60
  // arrive before the close returns 60.
  while (skipped < length && (!buffered_.empty() || fill())) {
    std::size_t taken = std::min(length - skipped, buffered_.size());
    buffered_.erase(0, taken);
    skipped += taken;
  }
  return skipped;
}

std::string RawClient::readToEnd() {
  while (fill()) {
  }
  // Hands over the buffer and leaves it empty.
  return std::exchange(buffered_, std::string());
}

bool RawClient::closedByServer() {
  if (!buffered_.empty()) return false;
  if (fd_ < 0) return true;
  char byte;
  // Only an orderly close (0) counts as closed; a byte read here is kept in buffered_ so that no
  // data is lost, and an error or timeout gives false.
  ssize_t n = ::recv(fd_, &byte, 1, 0);
  if (n > 0) buffered_.push_back(byte);
  return n == 0;
}

std::shared_ptr<HTTPServer> startServer(const std::string& root,
                                        HTTPServer::ConnectionClass connectionClass) {
  auto server = HTTPServer::create();
  server->setDocumentRoot(std::optional<std::string>(root));
  server->setInterface(std::string("127.0.0.1"));
  if (connectionClass) server->setConnectionClass(std::move(connectionClass));
  platform::Error error;
  // Any failure to start gives nullptr; the error's details are dropped.
  if (!server->start(&error)) return nullptr;
  return server;
}

std::shared_ptr<HTTPServer> startServerWalking(const std::string& root, DocumentRoot::Walk walk,
                                               HTTPServer::ConnectionClass connectionClass) {
  if (!connectionClass) connectionClass = &HTTPConnection::initWithAsyncSocket<HTTPConnection>;
  // For Beneath the server's own root is used; for any other walk the root is opened once and the
  // captured pointer is shared by every connection.
  if (walk == DocumentRoot::Walk::Beneath) return startServer(root, connectionClass);
  std::shared_ptr<const DocumentRoot> stepwise = DocumentRoot::open(root, walk);
  return startServer(root, [stepwise, connectionClass](std::shared_ptr<DispatchSocket> socket,
                                                       std::shared_ptr<HTTPConfig> config) {
    // A new config with the same server and queue, but with the stepwise root in place of the
    // server's own.
    auto own = std::make_shared<HTTPConfig>(config->server(), stepwise, config->queue());
    return connectionClass(std::move(socket), std::move(own));
  });
}

bool placeUnixSocket(const std::string& path) {
  // The short temporary folder keeps the bound path within sun_path however long path is; rename
  // then moves the socket file to path.
  char folder[] = "/tmp/chs-XXXXXX";
  if (!::mkdtemp(folder)) return false;
  const std::string bound = std::string(folder) + "/s";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bound.c_str());
  bool placed = fd >= 0 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::rename(bound.c_str(), path.c_str()) == 0;
  // The descriptor, anything left at the bound name and the temporary folder are removed in every
  // case, so only the moved file remains.
  if (fd >= 0) ::close(fd);
  ::unlink(bound.c_str());
  ::rmdir(folder);
  return placed;
}

DeepFile::DeepFile(const std::string& root, const std::string& content) : root_(root) {
  // 16 folders of 254 bytes and the file's name: 4,084 bytes, to which any root adds more than
  // the 12 bytes that pass PATH_MAX.
  const std::string name(254, 'd');
  const std::string fileName = "x.ts";
  std::string path;
  for (int i = 0; i < 16; ++i) {
    folders_.push_back(name);
    path += name + "/";
  }
  path += fileName;
  // Stops, leaving relativePath empty, unless the 4,084-byte path fits under PATH_MAX while root,
  // "/" and the path go past it: with PATH_MAX at 4,096, as on Linux, a 12-byte root gives 4,097
  // and goes on, and an 11-byte root gives 4,096 and stops.
  if (path.size() >= PATH_MAX || root.size() + 1 + path.size() <= PATH_MAX) return;
  // Each level is made and opened relative to the one before, so no call sees more than one name;
  // an error from mkdirat is ignored because openat decides whether the walk goes on.
  int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& each : folders_) {
    if (folder < 0) return;
    ::mkdirat(folder, each.c_str(), 0700);
    int next = ::openat(folder, each.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
  }
  if (folder < 0) return;
  int file = ::openat(folder, fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::close(folder);
  if (file < 0) return;
  bool written =
      ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(file);
  // Set only when the whole content went out in a single write.
  if (written) relativePath_ = path;
}

DeepFile::~DeepFile() {
  // The folders' full paths are too long for the usual removal: each goes by its parent's
  // descriptor, the deepest first.
  std::vector<int> chain{::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  for (const std::string& each : folders_) {
    if (chain.back() < 0) break;
    chain.push_back(::openat(chain.back(), each.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (chain.back() >= 0) ::unlinkat(chain.back(), "x.ts", 0);
  // Goes back from the deepest descriptor and removes each folder through its parent's; chain[0]
  // is the root, and a folder whose parent could not be opened is left.
  for (std::size_t i = chain.size() - 1; i > 0; --i) {
    if (chain[i - 1] >= 0) ::unlinkat(chain[i - 1], folders_[i - 1].c_str(), AT_REMOVEDIR);
  }
  for (int fd : chain)
    if (fd >= 0) ::close(fd);
}

std::map<std::string, std::string> itemsBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> items;
  // The iterator does not follow links into folders by default, and links are tested first, so a
  // link is listed as itself and never entered.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      items[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      items[name] = "folder";
    } else if (entry.is_fifo()) {
      items[name] = "pipe";
    } else if (entry.is_socket()) {
      items[name] = "socket";
    } else {
      items[name] = testsupport::readFile(entry.path().string());
    }
  }
  return items;
}

std::string walkName(const ::testing::TestParamInfo<DocumentRoot::Walk>& info) {
  return info.param == DocumentRoot::Walk::Beneath ? "Beneath" : "Stepwise";
}

std::string patternBytes(std::size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  // The same seed always gives the same bytes, each the low 8 bits of one mt19937 output, so a
  // test can rebuild the content it expects.
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

CommandResult run(const std::string& command) {
  CommandResult result;
  // Only standard output is captured; standard error passes through to the test's own.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    result.output.append(chunk.data(), n);
  int status = ::pclose(pipe);
  // A command ended by a signal reports -1, as does a popen failure through the default value.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace httpservertest
