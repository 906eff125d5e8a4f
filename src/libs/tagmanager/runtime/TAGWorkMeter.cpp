#include "tagmanager/runtime/TAGWorkMeter.h"

#include <algorithm>

namespace {

thread_local TAGWorkMeter* tCurrentMeter = nullptr;

}  // namespace

bool TAGWorkMeter::charge(std::size_t steps) {
  // Held just past the limit: a spent meter stays spent however much more is charged.
  used_ = std::min(used_ + steps, limit_ + 1);
  return !spent();
}

void TAGWorkMeter::noteCut(const char* reason) {
  lastCutReason_ = reason;
  ++cuts_;
}

TAGWorkMeter* TAGWorkMeter::current() { return tCurrentMeter; }

TAGWorkMeter::Scope::Scope(TAGWorkMeter& meter) : previous_(tCurrentMeter) {
  tCurrentMeter = &meter;
}

TAGWorkMeter::Scope::~Scope() { tCurrentMeter = previous_; }
