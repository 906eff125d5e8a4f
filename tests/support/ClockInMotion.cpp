/*
 * Starts the clock-moving thread on construction and stops and joins it on destruction.
 */
#include "support/ClockInMotion.h"

namespace testsupport {

ClockInMotion::ClockInMotion(platform::ManualClock& clock, Step eachStep, double step,
                             std::chrono::milliseconds pause)
    : thread_([this, &clock, eachStep = std::move(eachStep), step, pause] {
        const auto start = std::chrono::steady_clock::now();
        while (!stopping_) {
          clock.advanceSeconds(step);
          std::this_thread::sleep_for(pause);
          if (eachStep) eachStep(std::chrono::steady_clock::now() - start);
        }
      }) {}

ClockInMotion::~ClockInMotion() {
  // The thread sees the flag after at most one more pause and `eachStep` call.
  stopping_ = true;
  thread_.join();
}

}  // namespace testsupport
