#include "tagmanager/runtime/TAGWorkMeter.h"

#include <algorithm>

namespace {

thread_local TAGWorkMeter* tCurrentMeter = nullptr;

}  // namespace

bool TAGWorkMeter::charge(std::size_t steps) {
  // Held just past the limit: a spent meter stays spent however much more is charged.
  used_ = std::min(used_ + std::min(steps, limit_ + 1), limit_ + 1);
  return !spent();
}

bool TAGWorkMeter::chargeBytes(std::size_t bytes) {
  // Bytes add up across charges, so that many small texts cost what their sum does.
  const std::uint64_t stepsBefore = bytes_ / kBytesPerStep;
  bytes_ += bytes;
  return charge(static_cast<std::size_t>(bytes_ / kBytesPerStep - stepsBefore));
}

bool TAGWorkMeter::admitValue(std::size_t size, std::size_t limit) {
  if (size > limit) {
    noteCut(kTooBig);
    return false;
  }
  largestValue_ = std::max(largestValue_, size);
  return true;
}

void TAGWorkMeter::noteCut(const char* reason) {
  lastCutReason_ = reason;
  ++cuts_;
}

TAGWorkMeter* TAGWorkMeter::current() { return tCurrentMeter; }

void TAGWorkMeter::noteCutOnCurrent(const char* reason) {
  if (tCurrentMeter) tCurrentMeter->noteCut(reason);
}

TAGWorkMeter::Scope::Scope(TAGWorkMeter& meter) : previous_(tCurrentMeter) {
  tCurrentMeter = &meter;
}

TAGWorkMeter::Scope::~Scope() { tCurrentMeter = previous_; }
