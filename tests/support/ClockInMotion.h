#pragma once
// ClockInMotion: time passing for an application that waits on the manual clock. For as long as
// it lives, a thread of its own moves the clock on by `step` every `pause` of real time, and
// calls `eachStep` (when given) after every move, with the real time since it started; the
// destructor stops and joins the thread. What a test then measures on the clock is what the
// application waited for, however loaded the machine.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/foundation/Clock.h"

namespace testsupport {

class ClockInMotion {
 public:
  using Step = std::function<void(std::chrono::steady_clock::duration sinceStart)>;

  explicit ClockInMotion(platform::ManualClock& clock, Step eachStep = {}, double step = 0.05,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(5));
  ~ClockInMotion();
  ClockInMotion(const ClockInMotion&) = delete;
  ClockInMotion& operator=(const ClockInMotion&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace testsupport
