/*
 * Support for the analytics tests: a logger that records every line under a mutex, a loopback
 * endpoint whose replies follow a queue of scripted answers, and a port that refuses connections.
 * The fixture points the shared Analytics at the endpoint and the recording logger in SetUp.
 * TearDown resets it and restores its default options, logger and hosts. flush, drainMain and
 * advance wait for work queued on the analytics thread or the main queue.
 */
#include "AnalyticsTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "analytics/AnalyticsDefaultLogger.h"
#include "analytics/AnalyticsServerConfig.h"
#include "analytics/AnalyticsUsageTracker.h"
#include "platform/dispatch/Queue.h"
#include "support/MainLoop.h"

namespace analyticstest {

using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

// The copy is taken under the lock, so count and callers iterate without holding it.
std::vector<std::string> RecordingLogger::lines() const {
  platform::MutexLock lock(mutex_);
  return lines_;
}

// Counts matching lines, not occurrences: a line holding `text` twice counts once.
std::size_t RecordingLogger::count(const std::string& text) const {
  std::size_t found = 0;
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) ++found;
  }
  return found;
}

void RecordingLogger::add(const std::string& message) {
  platform::MutexLock lock(mutex_);
  lines_.push_back(message);
}

// The server calls answer() for each request. mutex_ and script_ are declared before server_, so
// they exist before the server starts and are destroyed after it.
CollectionEndpoint::CollectionEndpoint()
    : server_(std::make_unique<testsupport::ScriptedServer>(
          [this](const ScriptedRequest&) { return answer(); })) {}

void CollectionEndpoint::script(std::vector<Answer> answers) {
  platform::MutexLock lock(mutex_);
  // Replaces any answers still queued rather than appending to them.
  script_.assign(answers.begin(), answers.end());
}

std::string CollectionEndpoint::origin() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

// One answer is popped per request. With script({ServerError, Close}), the first request gets a
// 500, the second a closed connection, and every later one a 200.
ScriptedReply CollectionEndpoint::answer() {
  Answer next = Answer::Ok;
  {
    platform::MutexLock lock(mutex_);
    if (!script_.empty()) {
      next = script_.front();
      script_.pop_front();
    }
  }
  ScriptedReply reply = ScriptedReply::text(200, "");
  switch (next) {
    case Answer::Ok:
      break;
    case Answer::ServerError:
      reply = ScriptedReply::text(500, "");
      reply.reason = "Internal Server Error";
      break;
    case Answer::Close:
      reply.behaviour = ScriptedReply::Behaviour::CloseBeforeHead;
      break;
    case Answer::Hang:
      reply.behaviour = ScriptedReply::Behaviour::StallBeforeHead;
      break;
  }
  return reply;
}

// The zeroed sin_port asks for any free port. The socket is never put into listening, so
// connections to it are refused. On failure, port_ stays 0 and the test is marked failed.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no loopback port to refuse connections on";
    return;
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Splits on '&' and returns the first piece that begins with "name=". For "a=1&ab=2" and "ab", the
// piece "a=1" fails the prefix and "2" is returned. Values come back undecoded.
std::string queryValue(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string piece = query.substr(start, end - start);
    if (piece.compare(0, name.size() + 1, name + "=") == 0) return piece.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

AnalyticsTest::AnalyticsTest() = default;

void AnalyticsTest::SetUp() {
  AnalyticsServerConfig::setSecureHost(endpoint_.origin());
  AnalyticsServerConfig::setPlainHost(endpoint_.origin());
  auto analytics = Analytics::sharedInstance();
  analytics->reset();
  analytics->setLogger(logger_);
  // Codes recorded so far belong to earlier tests.
  AnalyticsUsageTracker::getUsageSequence();
}

void AnalyticsTest::TearDown() {
  // The recorded lines are printed only for failing tests.
  if (HasFailure()) {
    for (const auto& line : logger_->lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
  }
  auto analytics = Analytics::sharedInstance();
  analytics->reset();
  analytics->setOptOut(false);
  analytics->setDryRun(false);
  analytics->setTrackUncaughtExceptions(false);
  analytics->setLogger(std::make_shared<AnalyticsDefaultLogger>());
  AnalyticsServerConfig::setSecureHost("");
  AnalyticsServerConfig::setPlainHost("");
}

void AnalyticsTest::flush() {
  // Returns once the empty block has run on the analytics thread's run loop, after the work queued
  // ahead of it.
  Analytics::thread()->runLoop()->performAndWait([] {});
}

bool AnalyticsTest::runUntil(const std::function<bool()>& predicate) {
  // What the tests wait for happens on the analytics thread, which posts nothing to the main
  // loop.
  return testsupport::runUntilWatching(predicate);
}

// A marker is posted to the main queue, and the loop runs until that marker has run.
void AnalyticsTest::drainMain() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  platform::dispatch::Queue::main()->async([done] { *done = true; });
  testsupport::runUntil([done] { return done->load(); });
}

// The manual clock moves first, so the flush runs whatever became due by the new time.
void AnalyticsTest::advance(double seconds) {
  clock_->advanceSeconds(seconds);
  flush();
}

}  // namespace analyticstest
