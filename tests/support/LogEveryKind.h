#pragma once
// One message of every level through an analytics logger ("v", "i", "w", "e", lowest first), for
// the tests of the loggers that decide by their level what reaches the system log. Header only:
// only the programs that include it link analytics.

#include "analytics/AnalyticsLogger.h"

namespace testsupport {

inline void logEveryKind(AnalyticsLogger& logger) {
  logger.verbose("v");
  logger.info("i");
  logger.warning("w");
  logger.error("e");
}

}  // namespace testsupport
