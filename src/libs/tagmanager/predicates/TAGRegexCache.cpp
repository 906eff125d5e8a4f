/*
 * Looks a pattern up by its case mode and text. On a miss it reckons the cost, makes the current
 * meter pay for the compile, then compiles and keeps the result. A meter that cannot pay gets one
 * shared too-costly compile that is never cached, so a later evaluation with budget left can still
 * compile the pattern.
 */
#include "tagmanager/predicates/TAGRegexCache.h"

#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

// What ICU keeps of a pattern, besides its text: its compiled operations, sets and tables.
constexpr std::size_t kCostPerByte = 4;
constexpr std::size_t kCostPerEntry = 1'024;

}  // namespace

std::shared_ptr<const TAGRegularExpression::Compiled> TAGRegexCache::compiled(
    std::string_view pattern, bool ignoreCase) {
  std::string key;
  key.reserve(pattern.size() + 1);
  // The case mode leads the key, so "a" ignoring case ("ia") and not ignoring it ("ca") are kept
  // apart.
  key += ignoreCase ? 'i' : 'c';
  key += pattern;
  auto compiled = cache_.objectForKey(key).value_or(nullptr);
  if (!compiled) {
    const TAGRegexCost cost(pattern, ignoreCase);
    TAGWorkMeter* meter = TAGWorkMeter::current();
    if (meter && cost.compileFits() && !meter->charge(cost.compileCost() / kCompileCostPerStep)) {
      meter->noteCut(meter->spentReason());
      static const auto unpaid = std::make_shared<const TAGRegularExpression::Compiled>(
          TAGRegularExpression::Compiled{nullptr, true, {}});
      return unpaid;
    }
    compiled = std::make_shared<const TAGRegularExpression::Compiled>(
        TAGRegularExpression::compile(pattern, ignoreCase, cost));
    // For example, pattern "abc" gives key "cabc", 4 bytes, kept at a cost of 4 * 4 + 1,024 =
    // 1,040.
    cache_.setObject(key, compiled, key.size() * kCostPerByte + kCostPerEntry);
  }
  if (compiled->tooCostly) TAGWorkMeter::noteCutOnCurrent(TAGWorkMeter::kRegexTooCostly);
  return compiled;
}
