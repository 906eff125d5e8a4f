#pragma once
// TAGLog: the tag manager's logging facade. Every message of the tag manager, and of the
// analytics logger bridge once the analytics tag has installed it, goes through the one
// installed TAGLogger; a TAGDefaultLogger is installed when TAGLog is first used.
//
// Any thread may log or replace the logger: a message goes to the logger installed when it was
// written, and replacing the logger while another thread logs is safe.
//
// Values come from containers and the network and may be megabytes long: a line never passes
// `kMaxLineBytes` (a longer one is cut, at a character's edge, and says how long it was), and a
// line that names a value names it through `excerpt`, so the value is not copied whole to be
// cut afterwards.
//
// Within a `Quota` (one per evaluation of the runtime, on its thread) a line already written is
// not written again, and no more than the quota's lines are written at all: a container that
// meets one fault a hundred thousand times writes it once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "tagmanager/base/TAGLogger.h"

class TAGLog {
 public:
  TAGLog() = delete;

  static void error(const std::string& message);
  static void warning(const std::string& message);
  static void info(const std::string& message);
  static void debug(const std::string& message);
  static void verbose(const std::string& message);

  // The longest line handed to the logger, and the most of a value `excerpt` keeps.
  static constexpr std::size_t kMaxLineBytes = 1024;
  static constexpr std::size_t kExcerptBytes = 128;
  // `text` as a line shows it: whole when short, else its first `limit` bytes (at a character's
  // edge) and "... (<n> bytes)".
  static std::string excerpt(std::string_view text, std::size_t limit = kExcerptBytes);

  // Holds the lines this thread writes for as long as it lives to distinct ones, at most
  // `maxLines` of them (quotas nest: the innermost counts). Not shared between threads.
  class Quota {
   public:
    explicit Quota(std::size_t maxLines);
    ~Quota();
    Quota(const Quota&) = delete;
    Quota& operator=(const Quota&) = delete;
    // Whether `line` may be written now; counts it, or counts it as left out.
    bool admit(const std::string& line);
    // Lines left out so far.
    std::size_t leftOut() const { return leftOut_; }

   private:
    Quota* const previous_;
    const std::size_t maxLines_;
    std::set<std::string> written_;
    std::size_t leftOut_ = 0;
  };

  // Null is accepted and silences all output.
  static void setLogger(std::shared_ptr<TAGLogger> logger);
  static std::shared_ptr<TAGLogger> logger();
  // The installed logger's level; 0 when none is installed.
  static std::int32_t logLevel();
};
