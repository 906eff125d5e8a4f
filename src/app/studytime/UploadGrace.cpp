#include "studytime/UploadGrace.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/Thread.h"

namespace {

constexpr auto kGrace = std::chrono::seconds(UploadGrace::kGraceSeconds);

}  // namespace

UploadGrace::Instant UploadGrace::now() {
  const auto clock = platform::Clock::shared();
  return Instant{clock->now(), clock->monotonicNow()};
}

std::int64_t UploadGrace::storedTime(const Instant& instant) {
  return std::chrono::duration_cast<std::chrono::seconds>(instant.date.time_since_epoch()).count();
}

UploadGrace& UploadGrace::shared() {
  static UploadGrace* instance = new UploadGrace();
  return *instance;
}

UploadGrace::UploadGrace() : floor_(now().mono), clock_(platform::Clock::shared()) {}

const platform::MonoTime& UploadGrace::floor() {
  auto clock = platform::Clock::shared();
  if (clock_.lock() != clock) {
    clock_ = clock;
    floor_ = clock->monotonicNow();
  }
  return floor_;
}

void UploadGrace::uploadEndedInDoubt() {
  platform::assertMainThread("UploadGrace::uploadEndedInDoubt");
  floor_ = std::max(floor(), now().mono);
}

void UploadGrace::newRun() {
  platform::assertMainThread("UploadGrace::newRun");
  floor();
  floor_ = now().mono;
}

bool UploadGrace::lateEnough(std::optional<std::int64_t> sentTime, const Instant& fetched) {
  platform::assertMainThread("UploadGrace::lateEnough");
  if (fetched.mono - floor() < kGrace) return false;
  if (!sentTime) return true;
  // A stored time after the fetch means the device clock was set back since: it tells nothing,
  // and this run's own measure above stands alone.
  const std::int64_t fetchedAt = storedTime(fetched);
  return fetchedAt < *sentTime || fetchedAt - *sentTime >= UploadGrace::kGraceSeconds;
}
