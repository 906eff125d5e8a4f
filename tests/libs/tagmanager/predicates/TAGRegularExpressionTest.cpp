// Regular expressions from containers: ICU's dialect, first match and its groups, and the limits
// that end a runaway search without a match.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/BuildSlowdown.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagValues.h"
#include "tagmanager/predicates/TAGRegularExpression.h"
#include "tagmanager/runtime/TAGExpandedResourceBuilder.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/runtime/TAGThreadCpuLimit.h"
#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

using namespace tagtest;
using testsupport::kBuildSlowdown;
using Outcome = TAGRegularExpression::Outcome;

// Nested quantifiers over a text that almost matches: the backtracking grows exponentially with
// the text, far past any limit, whatever the machine.
const char* kRunawayPattern = "^(a+)+$";
const std::string kRunawayText = std::string(64, 'a') + "!";

TEST(TAGRegularExpressionTest, FirstMatchGivesTheGroupAskedForAndNoneForOneThatTookNoPart) {
  auto expression = TAGRegularExpression::compile("(a)|(b)", false).expression;
  ASSERT_TRUE(expression);
  struct Case {
    std::optional<std::int32_t> group;
    std::optional<std::string> text;
  };
  for (const Case& c : {Case{0, "b"}, Case{1, std::nullopt}, Case{2, "b"}, Case{3, std::nullopt},
                        Case{-1, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    auto match = expression->firstMatch("xbx", c.group);
    ASSERT_EQ(match.outcome, Outcome::Match);
    EXPECT_EQ(match.group, c.text) << c.group.value_or(-9);
  }
  EXPECT_EQ(expression->firstMatch("xyz", 0).outcome, Outcome::NoMatch);
}

TEST(TAGRegularExpressionTest, PatternsAreIcusDialectOverCodePoints) {
  struct Case {
    const char* pattern;
    const char* text;
    bool ignoreCase;
    bool matches;
  };
  const Case cases[] = {
      {"(?<=a)b", "ab", false, true},
      {"(?<=a)b", "cb", false, false},
      {"^\\p{Lu}+$", "\xC3\x89T\xC3\x89", false, true},  // "ÉTÉ"
      {"^.{3}$", "\xC3\xA9t\xC3\xA9", false, true},      // three characters, five bytes
      {"\xC3\xA9", "\xC3\x89", true, true},              // case folding beyond ASCII
      {"\\bword\\b", "a word here", false, true},
  };
  for (const auto& c : cases) {
    auto expression = TAGRegularExpression::compile(c.pattern, c.ignoreCase).expression;
    ASSERT_TRUE(expression) << c.pattern;
    EXPECT_EQ(expression->findsMatch(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(TAGRegularExpressionTest, APatternThatDoesNotCompileSaysWhy) {
  const auto unbalanced = TAGRegularExpression::compile("(", false);
  EXPECT_FALSE(unbalanced.expression);
  EXPECT_FALSE(unbalanced.tooCostly);
  EXPECT_FALSE(unbalanced.error.empty());
  EXPECT_FALSE(TAGRegularExpression::compile("a{2,1}", false).expression);
}

TEST(TAGRegularExpressionTest, ARunawaySearchEndsAtTheLimitWithoutAMatch) {
  auto expression = TAGRegularExpression::compile(kRunawayPattern, false).expression;
  ASSERT_TRUE(expression);
  EXPECT_EQ(expression->firstMatch(kRunawayText).outcome, Outcome::LimitReached);
  // The same pattern on a text it matches is quick.
  EXPECT_EQ(expression->firstMatch("aaaa").outcome, Outcome::Match);
}

// A 2,048-letter group compared again by 50,000 look-aheads at one place: a hundred million units
// compared, ICU calling back five times. With a few steps left, the search is cut before it
// runs, where a search of a few units still runs.
TEST(TAGRegularExpressionTest, ASearchPaysForWhatItMayCompareBeforeItRuns) {
  std::string lookaheads = "^(.{2048})";
  for (int i = 0; i < 50'000; ++i) lookaheads += "(?=\\1)";
  const auto dear = TAGRegularExpression::compile(lookaheads, false).expression;
  const auto cheap = TAGRegularExpression::compile("b", false).expression;
  ASSERT_TRUE(dear && cheap);
  TAGWorkMeter meter(TAGWorkMeter::Limits{1'000});
  TAGWorkMeter::Scope scope(meter);
  const auto start = TAGThreadCpuLimit::threadTime();
  EXPECT_EQ(dear->firstMatch(std::string(4'096, 'a')).outcome, Outcome::LimitReached);
  EXPECT_LT(TAGThreadCpuLimit::threadTime() - start, std::chrono::milliseconds(5) * kBuildSlowdown);
  EXPECT_STREQ(meter.lastCutReason(), TAGWorkMeter::kBudgetSpent);
  TAGWorkMeter fresh(TAGWorkMeter::Limits{1'000});
  TAGWorkMeter::Scope freshScope(fresh);
  EXPECT_EQ(cheap->firstMatch("abc").outcome, Outcome::Match);
  EXPECT_EQ(fresh.cuts(), 0u);
}

TEST(TAGRegularExpressionTest, ARunawayPatternInAContainerIsNoMatch) {
  auto runtime = TAGRuntime::runtimeWithResource(TAGExpandedResource::builder().build(), nullptr,
                                                 nullptr, nullptr);
  testsupport::TagLogRecorder log;
  auto predicate = runtime->predicateMap().at("_re");
  EXPECT_FALSE(predicate->evaluate({{"arg0", str(kRunawayText)}, {"arg1", str(kRunawayPattern)}})
                   ->boolean());
  auto group = runtime->macroMap().at("_reg");
  EXPECT_EQ(group->evaluate({{"arg0", str(kRunawayText)}, {"arg1", str(kRunawayPattern)}}),
            TAGTypes::defaultValue());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
