// The analytics default logger and the SDK's log line prefix.

#include <gtest/gtest.h>

#include "analytics/AnalyticsDefaultLogger.h"
#include "analytics/AnalyticsLog.h"
#include "platform/foundation/SystemLog.h"
#include "support/LogEveryKind.h"

namespace {

using testsupport::logEveryKind;

// Each case uses a fresh logger and its own capture, so one level's lines never reach another
// case's check.
TEST(AnalyticsDefaultLoggerTest, LevelDecidesWhatReachesTheSystemLog) {
  // Level 0 logs nothing, and each level up adds one lower kind: 2 lets through only warnings and
  // errors. The lines are compared in the order logEveryKind logs them.
  const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
      {0, {}},
      {1, {"ERROR: e"}},
      {2, {"WARNING: w", "ERROR: e"}},
      {3, {"INFO: i", "WARNING: w", "ERROR: e"}},
      {4, {"VERBOSE: v", "INFO: i", "WARNING: w", "ERROR: e"}},
  };
  AnalyticsDefaultLogger fresh;
  // A logger whose level was never set starts at 2.
  EXPECT_EQ(fresh.logLevel(), 2u);
  for (const auto& [level, lines] : cases) {
    platform::ScopedSystemLogCapture log;
    AnalyticsDefaultLogger logger;
    logger.setLogLevel(level);
    logEveryKind(logger);
    EXPECT_EQ(log.lines(), lines) << level;
  }
}

TEST(AnalyticsLogTest, PrefixNamesProductVersionFunctionFileAndLine) {
  EXPECT_EQ(analyticsFunctionName("static std::shared_ptr<AnalyticsBatchingDispatcher> "
                                  "AnalyticsBatchingDispatcher::dispatcher()"),
            "AnalyticsBatchingDispatcher::dispatcher");
  EXPECT_EQ(analyticsFunctionName(
                "void AnalyticsDataStore::addHit(const Dictionary&)::<lambda(auto:1&)>"),
            "AnalyticsDataStore::addHit");
  // Commas and angle brackets in the return type and parameters still leave just the bare name.
  EXPECT_EQ(analyticsFunctionName("std::map<int, int> f(std::map<int, int>)"), "f");
  // The prefix keeps only the file's base name and drops the directories.
  EXPECT_EQ(analyticsLogPrefix("void Analytics::reset()", "/src/analytics/Analytics.cpp", 42),
            "UsageAnalytics 3.01 Analytics::reset (Analytics.cpp:42): ");
}

}  // namespace
