/*
 * Hands a predicate and a limit in seconds to the main `RunLoop`'s own waits and returns their
 * result.
 */
#include "support/MainLoop.h"

#include "platform/foundation/RunLoop.h"

namespace testsupport {

bool runUntil(const std::function<bool()>& predicate, double seconds) {
  return platform::RunLoop::main()->runUntil(predicate, platform::seconds(seconds));
}

bool runUntilWatching(const std::function<bool()>& predicate, double seconds) {
  return platform::RunLoop::main()->runUntilWatching(predicate, platform::seconds(seconds));
}

}  // namespace testsupport
