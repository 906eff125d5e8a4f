#include "studytime/UploadGrace.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/Thread.h"

namespace {

constexpr auto kGrace = std::chrono::seconds(UploadGrace::kGraceSeconds);

// Whole seconds since 1970, rounded up: a stamp is never earlier than its instant.
std::int64_t secondsUp(platform::Date date) {
  return std::chrono::ceil<std::chrono::seconds>(date.time_since_epoch()).count();
}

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

UploadGrace::UploadGrace()
    : launch_(now()), floor_(launch_.mono), clock_(platform::Clock::shared()) {}

const UploadGrace::Instant& UploadGrace::launch() {
  auto clock = platform::Clock::shared();
  if (clock_.lock() != clock) {
    clock_ = clock;
    launch_ = now();
    floor_ = launch_.mono;
  }
  return launch_;
}

platform::Date UploadGrace::sinceLaunch(const Instant& instant) {
  const Instant& start = launch();
  return start.date +
         std::chrono::duration_cast<platform::Date::duration>(instant.mono - start.mono);
}

std::int64_t UploadGrace::stamp(const Instant& instant) {
  platform::assertMainThread("UploadGrace::stamp");
  return secondsUp(std::max(instant.date, sinceLaunch(instant)));
}

std::int64_t UploadGrace::reading(const Instant& instant) {
  platform::assertMainThread("UploadGrace::reading");
  return storedTime(Instant{std::min(instant.date, sinceLaunch(instant)), instant.mono});
}

void UploadGrace::uploadEndedInDoubt() {
  platform::assertMainThread("UploadGrace::uploadEndedInDoubt");
  launch();
  floor_ = std::max(floor_, now().mono);
}

void UploadGrace::newRun() {
  platform::assertMainThread("UploadGrace::newRun");
  launch();
  launch_ = now();
  floor_ = launch_.mono;
}

bool UploadGrace::lateEnough(std::optional<std::int64_t> stamped, const Instant& fetched) {
  platform::assertMainThread("UploadGrace::lateEnough");
  launch();
  if (fetched.mono - floor_ >= kGrace) return true;
  // A stamp of this run is measured above, on the monotonic clock, from the connection's end;
  // one not earlier than this launch's date from an earlier run says the device clock went back
  // since, and tells nothing either.
  if (!stamped || *stamped >= storedTime(launch_)) return false;
  return reading(fetched) - *stamped >= kGraceSeconds;
}
