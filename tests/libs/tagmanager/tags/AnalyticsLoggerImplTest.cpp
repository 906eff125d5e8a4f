// The analytics logger the tag manager installs into analytics: it writes through the tag
// manager's log and reads its level.

#include <gtest/gtest.h>

#include "platform/foundation/SystemLog.h"
#include "support/LogEveryKind.h"
#include "tagmanager/base/TAGDefaultLogger.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/tags/AnalyticsLoggerImpl.h"

namespace {

using testsupport::logEveryKind;

TEST(AnalyticsLoggerImplTest, WritesThroughTheTagManagersLevel) {
  // Keeps the installed tag-manager logger so that the last line can put it back, because the
  // logger is shared by every test in the process.
  auto previous = TAGLog::logger();
  TAGLog::setLogger(std::make_shared<TAGDefaultLogger>());
  AnalyticsLoggerImpl logger;
  // Under the default tag-manager logger, analytics sees level 2, which the table below maps from
  // tag-manager level 3.
  EXPECT_EQ(logger.logLevel(), 2u);
  {
    platform::ScopedSystemLogCapture log;
    // Of every kind written, only warnings and errors reach the system log, each with the
    // tag-manager prefix.
    logEveryKind(logger);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"TagManager warning: w", "TagManager error: e"}));
  }
  {
    platform::ScopedSystemLogCapture log;
    // Setting a level through analytics changes nothing: it stays 2, and one warning sends the
    // caller to the tag manager's own level instead.
    logger.setLogLevel(4);
    EXPECT_EQ(logger.logLevel(), 2u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "TagManager warning: Analytics uses the tag-manager logger. "
                               "Please use TAGManager.logger.logLevel instead."}));
  }
  // The levels run in reverse: tag-manager 0 and 1 both give analytics 4, 5 gives 0, and the
  // out-of-range -1 also gives 0.
  const std::pair<std::int32_t, std::uint32_t> levels[] = {{0, 4}, {1, 4}, {2, 3}, {3, 2},
                                                           {4, 1}, {5, 0}, {-1, 0}};
  for (const auto& [tm, analytics] : levels) {
    EXPECT_EQ(AnalyticsLoggerImpl::analyticsLogLevelFromTmLogLevel(tm), analytics) << tm;
  }
  TAGLog::setLogger(previous);
}

}  // namespace
