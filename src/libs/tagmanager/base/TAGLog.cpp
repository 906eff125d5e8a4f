#include "tagmanager/base/TAGLog.h"

#include "platform/foundation/Mutex.h"
#include "tagmanager/base/TAGDefaultLogger.h"

namespace {

struct Installed {
  platform::Mutex mutex;
  std::shared_ptr<TAGLogger> logger GUARDED_BY(mutex) = std::make_shared<TAGDefaultLogger>();
};

Installed& installed() {
  // Never destroyed: threads may log while the process exits.
  static auto* state = new Installed;
  return *state;
}

thread_local TAGLog::Quota* tQuota = nullptr;

// The message as the logger gets it: no longer than a line may be.
std::string line(const std::string& message) {
  if (message.size() <= TAGLog::kMaxLineBytes) return message;
  return TAGLog::excerpt(message, TAGLog::kMaxLineBytes - 32);
}

// The logger to write `text` to, or null when there is none or the thread's quota leaves it out.
std::shared_ptr<TAGLogger> loggerFor(const std::string& text) {
  if (tQuota && !tQuota->admit(text)) return nullptr;
  return TAGLog::logger();
}

}  // namespace

TAGLog::Quota::Quota(std::size_t maxLines) : previous_(tQuota), maxLines_(maxLines) {
  tQuota = this;
}

TAGLog::Quota::~Quota() { tQuota = previous_; }

bool TAGLog::Quota::admit(const std::string& text) {
  if (written_.size() >= maxLines_ || !written_.insert(text).second) {
    ++leftOut_;
    return false;
  }
  return true;
}

std::string TAGLog::excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back to the first byte of a character: UTF-8 continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::shared_ptr<TAGLogger> TAGLog::logger() {
  platform::MutexLock lock(installed().mutex);
  return installed().logger;
}

void TAGLog::setLogger(std::shared_ptr<TAGLogger> logger) {
  // The old logger goes after the lock is left: its destructor may log.
  std::shared_ptr<TAGLogger> previous;
  platform::MutexLock lock(installed().mutex);
  previous = std::move(installed().logger);
  installed().logger = std::move(logger);
}

std::int32_t TAGLog::logLevel() {
  auto current = logger();
  return current ? current->logLevel() : 0;
}

void TAGLog::error(const std::string& message) {
  const std::string text = line(message);
  if (auto current = loggerFor(text)) current->error(text);
}

void TAGLog::warning(const std::string& message) {
  const std::string text = line(message);
  if (auto current = loggerFor(text)) current->warning(text);
}

void TAGLog::info(const std::string& message) {
  const std::string text = line(message);
  if (auto current = loggerFor(text)) current->info(text);
}

void TAGLog::debug(const std::string& message) {
  const std::string text = line(message);
  if (auto current = loggerFor(text)) current->debug(text);
}

void TAGLog::verbose(const std::string& message) {
  const std::string text = line(message);
  if (auto current = loggerFor(text)) current->verbose(text);
}
