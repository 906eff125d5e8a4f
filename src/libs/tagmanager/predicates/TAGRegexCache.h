#pragma once
// TAGRegexCache: the regular expressions of one container (one runtime), compiled once: a
// pattern's compile is kept, and so is its error or its refusal as too costly, so that an event
// does not compile again what an earlier one did. Kept up to `kCostLimit` in all (a pattern's
// bytes, several times over for what ICU makes of them), the oldest dropped first; a dropped
// pattern is simply compiled again. Within an evaluation (a current TAGWorkMeter) a compile is
// paid for before it runs, a step for every `kCompileCostPerStep` units of its reckoning
// (TAGRegexCost, about a microsecond), so that a unit of work that may take only a few steps
// compiles nothing dear; one that cannot pay is not compiled (nor kept), as one too costly to
// compile at all. Either is noted as a cut on the evaluation, whose rule is then undecided.
//
// Any thread, several at once: the runtime evaluates from several.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tagmanager/predicates/TAGRegularExpression.h"
#include "tagmanager/runtime/TAGCostLimitedCache.h"

class TAGRegexCache {
 public:
  static constexpr std::size_t kCostLimit = std::size_t{8} << 20;
  static constexpr std::uint64_t kCompileCostPerStep = 1'000;

  // The compile of `pattern`, from the cache or made now; never null. Not compiled and too
  // costly (deciding nothing) when the evaluation could not pay for it.
  std::shared_ptr<const TAGRegularExpression::Compiled> compiled(std::string_view pattern,
                                                                 bool ignoreCase);

 private:
  TAGCostLimitedCache<std::string, std::shared_ptr<const TAGRegularExpression::Compiled>> cache_{
      kCostLimit};
};
