/*
 * Subtracts, from the lecture's stored "listenedpos" seconds, the seconds of the user's marked
 * batch that `serverMinutes` already counts. The result is the seconds not yet credited.
 */
#include "studytime/UnsentStudyTime.h"

#include <algorithm>

#include "dao/StudyLogDao.h"
#include "platform/foundation/Thread.h"
#include "studytime/StudyBatch.h"

std::int64_t UnsentStudyTime::seconds(StudyLogDao& studyLog, const platform::Value& userId,
                                      std::int64_t year, const platform::Value& reclassId,
                                      std::int64_t cwId, std::int64_t serverMinutes) {
  platform::assertMainThread("UnsentStudyTime::seconds");
  platform::Dictionary row =
      studyLog.getByReClassId(reclassId, userId, platform::Value(cwId), platform::Value(year));
  const platform::Value* stored = platform::find(row, "listenedpos");
  // A missing row or a row without "listenedpos" counts as 0 seconds.
  const std::int64_t all = stored ? stored->integerValue() : 0;
  const std::int64_t counted =
      StudyBatch::marked(userId).secondsCountedBy(year, cwId, serverMinutes);
  // Example: 900 stored with 600 counted gives 300. 500 stored with 600 counted gives 0, never a
  // negative.
  return std::max<std::int64_t>(0, all - counted);
}
