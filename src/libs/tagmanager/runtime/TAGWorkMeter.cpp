#include "tagmanager/runtime/TAGWorkMeter.h"

#include <algorithm>

namespace {

thread_local TAGWorkMeter* tCurrentMeter = nullptr;

}  // namespace

TAGWorkMeter::TAGWorkMeter(const Limits& limits)
    : limits_(limits),
      stepCeiling_(limits.steps + limits.reserveSteps),
      cpuCeiling_(limits.cpu + limits.cpuReserve),
      stepLimit_(limits.steps),
      stepBound_(stepCeiling_),
      cpu_(limits.cpu),
      cpuBound_(cpuCeiling_) {}

bool TAGWorkMeter::charge(std::size_t steps) {
  // Held just past what the work under way may reach: spent stays spent however much more is
  // charged, and a unit cut at its share takes no more of the reserve than its share.
  used_ = std::min(used_ + std::min(steps, stepLimit_ + 1), std::max(used_, stepLimit_ + 1));
  return !spent();
}

bool TAGWorkMeter::chargeBytes(std::size_t bytes) {
  // Bytes add up across charges, so that many small texts cost what their sum does; only those
  // the work under way may still pay for are counted.
  const std::size_t room = stepLimit_ + 1 - std::min(used_, stepLimit_ + 1);
  const std::uint64_t stepsBefore = bytes_ / kBytesPerStep;
  bytes_ += std::min<std::uint64_t>(bytes, (room + 1) * kBytesPerStep);
  return charge(static_cast<std::size_t>(bytes_ / kBytesPerStep - stepsBefore));
}

bool TAGWorkMeter::spent() {
  if (used_ > stepLimit_) {
    spentReason_ = kBudgetSpent;
    return true;
  }
  if (cpu_.passed()) {
    // The thread's limit is never below the main part: passing it passes the main part.
    cpuMainPassed_ = true;
    spentReason_ = kCpuSpent;
    return true;
  }
  return false;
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

TAGWorkMeter::Share::Share(TAGWorkMeter& meter)
    : meter_(meter),
      stepLimit_(meter.stepLimit_),
      stepBound_(meter.stepBound_),
      cpuLimit_(meter.cpu_.limit()),
      cpuBound_(meter.cpuBound_),
      outermost_(meter.unitDepth_++ == 0),
      usedBefore_(meter.used_) {
  const Limits& limits = meter.limits_;
  // Whether the main part of the time is spent, as the thread's clock says now.
  if (meter.cpu_.passed()) meter.cpuMainPassed_ = true;
  pastMain_ = meter.mainSpent();
  // What is left of the reserve goes in equal shares to the units still to come (a nested unit
  // is part of the one it is in, and bounded by it).
  std::size_t units = 1;
  if (outermost_) units = limits.units - std::min(meter.unitsBegun_++, limits.units);
  units = std::max<std::size_t>(units, 1);
  // A unit is cut on the step past its limit: its share counts that step too, so that units cut
  // one after another take no more than the reserve. Once either budget's main part is spent a
  // unit takes no more than its share of steps either: steps are what bounds, before it runs,
  // the work of a call that time cannot stop (a tag's, a compile).
  const std::size_t reserveLeft =
      limits.reserveSteps - std::min(meter.reserveUsed_, limits.reserveSteps);
  const std::size_t share = meter.used_ + std::max<std::size_t>(reserveLeft / units, 1) - 1;
  meter.stepLimit_ = meter.stepBound_ =
      std::min(stepBound_, pastMain_ ? share : std::max(limits.steps, share));
  // Until the main part of the time is spent the unit works within it; past it, from where the
  // thread's clock stands now (read once per unit only then).
  Duration cpu = limits.cpu;
  if (meter.cpuMainPassed_) {
    const Duration now = meter.cpu_.spent();
    const Duration left =
        meter.cpuCeiling_ - std::min(std::max(now, limits.cpu), meter.cpuCeiling_);
    cpu = std::max(cpu, now + left / static_cast<std::int64_t>(units));
  }
  meter.cpuBound_ = std::min(cpuBound_, cpu);
  meter.cpu_.setLimit(meter.cpuBound_);
}

TAGWorkMeter::Share::~Share() {
  --meter_.unitDepth_;
  // What the unit took past the main part is taken from the reserve (all it took, when it began
  // past the main part of either budget).
  if (outermost_) {
    const std::size_t from = pastMain_ ? usedBefore_ : std::max(usedBefore_, meter_.limits_.steps);
    meter_.reserveUsed_ += meter_.used_ - std::min(meter_.used_, from);
  }
  meter_.stepLimit_ = stepLimit_;
  meter_.stepBound_ = stepBound_;
  meter_.cpu_.setLimit(cpuLimit_);
  meter_.cpuBound_ = cpuBound_;
}
