#pragma once
// Shared pieces of the media server tests: a raw-byte HTTP client on loopback that sends exactly
// what it is given and reads replies byte for byte, a served folder in a test home, and a way to
// run curl against the server.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpserver/core/DocumentRoot.h"
#include "httpserver/core/HTTPServer.h"

namespace httpservertest {

struct Reply {
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int status() const;
  std::optional<std::string> header(const std::string& name) const;
};

// One TCP connection to 127.0.0.1 (or ::1) with blocking reads that give up after 20 s. A
// `receiveBuffer` (bytes) keeps the kernel's room for what the server sends that small, so a
// client that never reads leaves the rest with the server at once.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, bool ipv6 = false, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // Ends the client's stream (a half-close): the server reads its end, the client still reads.
  void endSending();
  // Reads nothing until at least `length` bytes wait unread and no more come for a moment
  // (false when 20 s pass first): the server's side of the connection is full then too.
  bool waitUntilFull(std::size_t length);
  // One reply: the head, then "Content-Length" bytes of body unless `headOnly` (a HEAD).
  // Absent when the connection ends first.
  std::optional<Reply> readReply(bool headOnly = false);
  // Exactly `length` bytes; absent when the connection ends first.
  std::optional<std::string> readBytes(std::size_t length);
  // Reads and drops `length` bytes without holding them; how many came before the end.
  std::size_t skipBytes(std::size_t length);
  // Every byte until the server closes the connection (or 20 s pass).
  std::string readToEnd();
  // True when the server has closed the connection with nothing more to read.
  bool closedByServer();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffered_;
};

// A server on 127.0.0.1 with a system-chosen port, serving `root`.
std::shared_ptr<HTTPServer> startServer(const std::string& root,
                                        HTTPServer::ConnectionClass connectionClass = nullptr);

// A server as `startServer` makes it whose connections open items by `walk`: for the kernel's
// walk the server's own root, for ours one root opened here, when the server opens its own.
std::shared_ptr<HTTPServer> startServerWalking(
    const std::string& root, DocumentRoot::Walk walk,
    HTTPServer::ConnectionClass connectionClass = nullptr);

// Places a unix socket file at `path` (bound at a short path first, then moved there, so a long
// folder does not matter); false when it cannot.
bool placeUnixSocket(const std::string& path);

// A file below `root` whose path from the root is shorter than PATH_MAX while the root's path
// and it make more: folders of long names one inside the other, made and removed by descriptor.
class DeepFile {
 public:
  DeepFile(const std::string& root, const std::string& content);
  ~DeepFile();
  DeepFile(const DeepFile&) = delete;
  DeepFile& operator=(const DeepFile&) = delete;

  // Relative to the root; empty when it could not be made.
  const std::string& relativePath() const { return relativePath_; }

 private:
  std::string root_;
  std::vector<std::string> folders_;
  std::string relativePath_;
};

// Every item below `folder` by its path from there: a link as "link to <its text>", a folder as
// "folder", a named pipe as "pipe", a socket as "socket", a file as its content. Hidden names
// included.
std::map<std::string, std::string> itemsBelow(const std::string& folder);

// The name a test of both walks bears: "Beneath" or "Stepwise".
std::string walkName(const ::testing::TestParamInfo<DocumentRoot::Walk>& info);

// Random but repeatable bytes.
std::string patternBytes(std::size_t length, unsigned seed = 1);

// Runs a shell command; its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run(const std::string& command);

}  // namespace httpservertest
