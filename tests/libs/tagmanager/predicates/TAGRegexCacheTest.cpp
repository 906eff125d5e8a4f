// A container's patterns compiled once: kept with their errors and refusals, paid for within an
// evaluation before they are compiled, and dropped oldest first past the cache's size.

#include <gtest/gtest.h>

#include <string>

#include "tagmanager/predicates/TAGRegexCache.h"
#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

std::string fullClasses(int count) {
  std::string pattern;
  for (int i = 0; i < count; ++i) pattern += "[\\x{0}-\\x{10ffff}]";
  return pattern;
}

TEST(TAGRegexCacheTest, APatternIsCompiledOnceWithItsErrorOrItsRefusal) {
  TAGRegexCache cache;
  const auto first = cache.compiled("a+b", false);
  ASSERT_TRUE(first->expression);
  EXPECT_EQ(cache.compiled("a+b", false), first);
  EXPECT_NE(cache.compiled("a+b", true), first);
  const auto bad = cache.compiled("(", false);
  EXPECT_FALSE(bad->expression);
  EXPECT_FALSE(bad->tooCostly);
  EXPECT_EQ(cache.compiled("(", false), bad);
  // Refused every time it is asked for, and a cut of the evaluation each time.
  TAGWorkMeter meter(TAGWorkMeter::Limits{1'000'000});
  TAGWorkMeter::Scope scope(meter);
  for (int ask = 1; ask <= 2; ++ask) {
    const auto dear = cache.compiled(fullClasses(10'000), true);
    EXPECT_TRUE(dear->tooCostly);
    EXPECT_FALSE(dear->expression);
    EXPECT_EQ(meter.cuts(), static_cast<std::uint64_t>(ask));
    EXPECT_STREQ(meter.lastCutReason(), TAGWorkMeter::kRegexTooCostly);
  }
}

TEST(TAGRegexCacheTest, ACompileIsPaidBeforeItRunsAndOneThatCannotBePaidIsNeitherRunNorKept) {
  // Five classes of every code point, case ignored: reckoned at about 28 ms, 28,000 steps.
  const std::string pattern = fullClasses(5);
  TAGRegexCache cache;
  {
    TAGWorkMeter meter(TAGWorkMeter::Limits{1'000});
    TAGWorkMeter::Scope scope(meter);
    const auto unpaid = cache.compiled(pattern, true);
    EXPECT_TRUE(unpaid->tooCostly);
    EXPECT_STREQ(meter.lastCutReason(), TAGWorkMeter::kBudgetSpent);
  }
  TAGWorkMeter meter(TAGWorkMeter::Limits{1'000'000});
  TAGWorkMeter::Scope scope(meter);
  const auto paid = cache.compiled(pattern, true);
  ASSERT_TRUE(paid->expression);
  EXPECT_GT(meter.used(), 25'000u);
  // Kept: asked again, it costs nothing.
  const std::size_t used = meter.used();
  EXPECT_EQ(cache.compiled(pattern, true), paid);
  EXPECT_EQ(meter.used(), used);
}

TEST(TAGRegexCacheTest, PastItsSizeTheOldestPatternsAreDropped) {
  TAGRegexCache cache;
  // Each kept at several times its bytes: a few of them fill the cache.
  const std::string big(TAGRegexCache::kCostLimit / 16, 'a');
  const auto oldest = cache.compiled(big + "0", false);
  for (int i = 1; i <= 4; ++i) cache.compiled(big + std::to_string(i), false);
  EXPECT_NE(cache.compiled(big + "0", false), oldest);
  const auto latest = cache.compiled(big + "4", false);
  EXPECT_EQ(cache.compiled(big + "4", false), latest);
}

}  // namespace
