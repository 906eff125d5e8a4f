// What a regular expression may cost ICU, reckoned before ICU sees it: no pattern the reckoning
// lets through compiles for long, however it is made to cost (quantifiers, look-behinds, sets of
// every code point with case ignored, inline flags); and a search whose one comparison (a
// literal, a back-reference) could run long without ICU calling back is refused, as is one whose
// comparisons in all over the subject would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/BuildSlowdown.h"
#include "tagmanager/predicates/TAGRegexCost.h"
#include "tagmanager/predicates/TAGRegularExpression.h"
#include "tagmanager/runtime/TAGThreadCpuLimit.h"

namespace {

using std::chrono::milliseconds;
using testsupport::kBuildSlowdown;

std::string repeated(const std::string& part, std::size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

// Nearly the most repetitions of `part` (after `prefix`) the reckoning lets compile: at least
// seven eighths of them.
std::size_t mostThatFit(const std::string& prefix, const std::string& part, bool ignoreCase) {
  std::size_t low = 0;
  std::size_t high = 1;
  const auto fits = [&](std::size_t n) {
    return TAGRegexCost(prefix + repeated(part, n), ignoreCase).compileFits();
  };
  while (fits(high)) {
    low = high;
    high *= 2;
  }
  while (high - low > std::max<std::size_t>(high / 8, 1)) {
    const std::size_t middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  return low;
}

TEST(TAGRegexCostTest, NoPatternTheReckoningLetsThroughCompilesForLong) {
  struct Kind {
    const char* prefix;
    const char* part;
    bool ignoreCase;
  };
  const Kind kinds[] = {
      {"", "a{1000}", false},
      {"", "a{1,1000}", true},
      {"", "[\\x{0}-\\x{10ffff}]", true},
      {"", "[a-\\x{10ffff}]", true},
      {"", "(?<=a{0,9})", false},
      {"", "x*", false},
      {"", "ab|", false},
      {"", "[\\u0000-\\U0010ffff]", true},
      {"", "[[:^alpha:]]", true},
      {"", "[\\p{Any}]", true},
      {"(?i)", "[\\x{0}-\\x{10ffff}]", false},
      {"", "\\P{Any}", true},
      {"(?x)", "[\\x{0} - \\x{10ffff}]", true},
      {"", "[[\\x{0}-\\x{10ffff}][\\x{0}-\\x{10ffff}]]", true},
      {"", "[\\w]", true},
      {"", "[\\x{0}-\\x{10ffff}]", false},
      {"", "(?:(?:a{1000}){1000}){1000}", false},
  };
  // The room is for a machine slower than the one the reckoning was measured on, and for a
  // sanitizer's allocator under ICU's many allocations. A slower build tries every other kind,
  // one of each family at least.
  const auto allowed = milliseconds(4 * TAGRegexCost::kMaxCompileCost / 1'000'000) * kBuildSlowdown;
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    if (kBuildSlowdown > 1 && k % 2 != 0) continue;
    const Kind& kind = kinds[k];
    const std::size_t most = mostThatFit(kind.prefix, kind.part, kind.ignoreCase);
    const std::string pattern = kind.prefix + repeated(kind.part, most);
    const auto start = TAGThreadCpuLimit::threadTime();
    const auto compiled = TAGRegularExpression::compile(pattern, kind.ignoreCase);
    const auto cpu = TAGThreadCpuLimit::threadTime() - start;
    EXPECT_FALSE(compiled.tooCostly) << kind.part;
    EXPECT_LE(cpu, allowed) << kind.prefix << kind.part << " x" << most << ": "
                            << cpu.count() / 1'000'000 << " ms";
  }
  // What a container may well hold compiles.
  for (const char* honest :
       {"^[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,}$", "(?i)^https?://(www\\.)?example\\.com/[\\w/-]*",
        "\\b(?:checkout|cart|order)-(\\d+)\\b", "^\\p{Han}{2,8}$"}) {
    EXPECT_TRUE(TAGRegexCost(honest, true).compileFits()) << honest;
  }
  EXPECT_TRUE(TAGRegexCost(repeated("keyword|", 50'000), true).compileFits());
}

TEST(TAGRegexCostTest, ASearchIsRefusedWhereOneComparisonOrAllOfThemCouldRunLong) {
  struct Case {
    std::string pattern;
    bool ignoreCase;
    std::uint64_t subject;
    bool fits;
  };
  const std::string letters(50'000, 'a');
  const Case cases[] = {
      {letters + "b", true, 100'000, false},
      {letters + "b", false, 100'000, false},
      // A literal compares no more than the subject holds.
      {letters + "b", false, 1'000, true},
      // Folding case may make a letter three.
      {repeated("conference-registration", 5), false, 1'000'000, true},
      {repeated("conference-registration", 5), true, 1'000'000, false},
      {"(\\w+)\\s+\\1", false, 4'000, true},
      {"(\\w+)\\s+\\1", false, 5'000, false},
      {"(?<word>\\w+) \\k<word>", false, 5'000, false},
      // Quoted, commented or in free-spacing mode, a literal is as long as ICU makes it.
      {"\\Q" + letters + "(\\E", false, 100'000, false},
      {repeated("a(?#)", 5'000), false, 100'000, false},
      {"(?x)" + repeated("a #(\n", 5'000), false, 100'000, false},
      {repeated("ab|", 10'000), false, 1'000'000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TAGRegexCost(c.pattern, c.ignoreCase).searchFits(c.subject), c.fits)
        << c.pattern.substr(0, 40) << " over " << c.subject;
  }
}

}  // namespace
