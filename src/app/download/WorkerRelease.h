#pragma once
// WorkerRelease: frees large values on a worker instead of the thread that drops them. A lecture
// of 12,000 files holds tens of thousands of names in its lists; freeing them took the main
// thread 5-9 ms in one turn when the lecture finished, paused or started again. The values are
// moved (which costs nothing of their size) into a job of a global dispatch queue, which frees
// them there. Any thread; the values must need no particular thread to be freed.

#include <memory>
#include <tuple>
#include <utility>

#include "platform/dispatch/Queue.h"

class WorkerRelease {
 public:
  template <typename... Values>
  static void of(Values&&... values) {
    auto held = std::make_shared<std::tuple<std::decay_t<Values>...>>(std::move(values)...);
    platform::dispatch::Queue::global()->async(
        [held = std::move(held)]() mutable { held.reset(); });
  }
};
