// What one event costs the thread that pushes it, on that thread's own processor clock:
// containers made to cost (long literals and back-references searched, case-insensitive classes
// compiled, thousands of tags sharing one large value, keyword rules and escapings that spend the
// budget) are held to the runtime's stated bound, and an honest rule made after the hostile ones
// still decides and fires its tag.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/foundation/Value.h"
#include "support/BuildSlowdown.h"
#include "tagmanager/TagFiringCounter.h"
#include "tagmanager/TagHitCounter.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagValues.h"
#include "tagmanager/manager/TAGDataLayer.h"
#include "tagmanager/runtime/TAGExpandedResourceBuilder.h"
#include "tagmanager/runtime/TAGExpandedRuleBuilder.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/runtime/TAGThreadCpuLimit.h"
#include "tagmanager/runtime/TAGWorkMeter.h"
#include "tagmanager/tags/TAGArbitraryPixel.h"

namespace {

using namespace tagtest;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testsupport::kBuildSlowdown;
using Calls = std::vector<std::shared_ptr<TAGExpandedFunctionCall>>;

// What an event may take past its bound: the one piece of work running when the bound passes
// (a compile or a stretch of a search the runtime bounded before it ran, a call's work on the
// bytes it was handed) and the bookkeeping around it.
constexpr nanoseconds kOvershoot = milliseconds(100) * kBuildSlowdown;

auto honestRule() {
  return TAGExpandedRule::builder()
      .addPositivePredicate(call("_eq", {{"arg0", macroRef("event")}, {"arg1", str("go")}}))
      .addAddTag(call("_rec", {{"name", str("u")}, {"instance_name", str("u")}}))
      .build();
}
auto hostileRule(std::shared_ptr<TAGExpandedFunctionCall> predicate) {
  return TAGExpandedRule::builder()
      .addPositivePredicate(std::move(predicate))
      .addAddTag(call("_rec", {{"name", str("hostile")}}))
      .build();
}
auto search(const std::string& subject, const std::string& pattern, bool ignoreCase) {
  return call(
      "_re",
      {{"arg0", str(subject)}, {"arg1", str(pattern)}, {"ignore_case", boolean(ignoreCase)}});
}

class TAGEventCpuTest : public ::testing::Test {
 protected:
  // A runtime of `rules` with the honest rule made after them.
  std::shared_ptr<TAGRuntime> runtimeOf(std::vector<TAGRuleRef> rules, Calls macros = {}) {
    rules.push_back(honestRule());
    TAGExpandedResourceBuilder builder;
    for (const auto& rule : rules) builder.addRule(rule);
    macros.push_back(macro("event", "_e"));
    for (const auto& m : macros) builder.addMacro(m);
    auto runtime =
        TAGRuntime::runtimeWithResource(builder.build(), dataLayer_, nullptr, nullptr,
                                        {tags_, std::make_shared<TAGArbitraryPixel>(sender_)});
    // The time an optimised build's step may take, in a build that takes longer for it: the
    // rows are held to the bound as the runtime works it out, for the work the container asks.
    // A tenth of the steps there keeps the test short; they are spent as the whole are.
    runtime->setMaxEvaluationCpu(runtime->maxEvaluationCpu() * kBuildSlowdown);
    if (kBuildSlowdown > 1) runtime->setMaxEvaluationSteps(runtime->maxEvaluationSteps() / 10);
    return runtime;
  }
  // One push of "go": the processor time it took this thread, and the lines it logged.
  static nanoseconds push(TAGRuntime& runtime, std::vector<std::string>* lines = nullptr) {
    testsupport::TagLogRecorder log;
    const nanoseconds start = TAGThreadCpuLimit::threadTime();
    runtime.evaluateTags("go");
    const nanoseconds cpu = TAGThreadCpuLimit::threadTime() - start;
    if (lines) *lines = log.lines("error");
    return cpu;
  }
  // What the runtime states one event of the container takes at most: its bound and reserve.
  static nanoseconds statedBound(const TAGRuntime& runtime) {
    const TAGWorkMeter::Limits limits = runtime.evaluationLimits();
    return limits.cpu + limits.cpuReserve;
  }

  std::shared_ptr<TAGDataLayer> dataLayer_ = std::make_shared<TAGDataLayer>();
  std::shared_ptr<TagFiringCounter> tags_ = std::make_shared<TagFiringCounter>();
  std::shared_ptr<TagHitCounter> sender_ = std::make_shared<TagHitCounter>();
};

TEST_F(TAGEventCpuTest, NoEventOfAContainerMadeToCostPassesTheBoundAndTheHonestTagFires) {
  const std::string letters(100'000, 'a');
  const std::string moreLetters(200'000, 'a');
  // A 100,000-letter group compared again by each look-ahead, at the one place the anchor allows.
  std::string lookaheads = "^(.{100000})";
  for (int i = 0; i < 100'000; ++i) lookaheads += "(?=\\1)";
  lookaheads += "!";
  std::string classes;
  for (int i = 0; i < 10'000; ++i) classes += "[\\x{0}-\\x{10ffff}]";
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<TAGRuntime>()>>> rows = {
      {"a 50,000-letter literal over 100,000 letters, ignoring case",
       [&] {
         return runtimeOf({hostileRule(search(letters, std::string(49'999, 'A') + "b", true))});
       }},
      {"100,000 back-reference look-aheads",
       [&] { return runtimeOf({hostileRule(search(moreLetters, lookaheads, false))}); }},
      {"10,000 case-insensitive classes of every code point",
       [&] { return runtimeOf({hostileRule(search("b", classes, true))}); }},
      {"10,000 pixel tags sharing one 900 KB parameter",
       [&] {
         // Each tag encodes the parameter into its URL. A tenth as many in slower builds, and a
         // hundredth of the budget, spent by a few of them.
         const auto parameters = list({map({{str("k"), str(std::string(900'000, '%'))}})});
         auto rule = TAGExpandedRule::builder();
         for (int i = 0; i < (kBuildSlowdown > 1 ? 1'000 : 10'000); ++i) {
           rule.addAddTag(call("_img", {{"url", str("http://pixel.example/p")},
                                        {"additional_params", parameters}}));
         }
         auto runtime = runtimeOf({rule.build()});
         if (kBuildSlowdown > 1) runtime->setMaxEvaluationSteps(runtime->maxEvaluationSteps() / 10);
         return runtime;
       }},
  };
  for (const auto& [name, make] : rows) {
    auto runtime = make();
    const nanoseconds cpu = push(*runtime);
    EXPECT_LE(cpu, statedBound(*runtime) + kOvershoot)
        << name << ": " << cpu.count() / 1'000'000 << " ms";
    EXPECT_EQ(tags_->take("u"), 1) << name;
  }
}

// The bound the runtime states: a microsecond of its thread's time for each step of the budget,
// a second at least, and a quarter more from the reserve.
TEST_F(TAGEventCpuTest, TheBoundIsAMicrosecondAStepAndASecondAtLeast) {
  auto runtime = runtimeOf({});
  runtime->setMaxEvaluationCpu(std::nullopt);
  runtime->setMaxEvaluationSteps(TAGRuntime::kBaseEvaluationSteps);
  EXPECT_EQ(statedBound(*runtime), milliseconds(1'250));
  runtime->setMaxEvaluationSteps(100'000);
  EXPECT_EQ(statedBound(*runtime), milliseconds(1'250));
  runtime->setMaxEvaluationSteps(TAGRuntime::kMaxEvaluationSteps);
  EXPECT_EQ(statedBound(*runtime), milliseconds(5'000));
}

// Rules that spend the event's budget before the honest rule, made after them, is walked: a
// thousand keyword searches of a 40 KB text the application pushed, or one reference escaped
// 20,000 times. The honest rule's predicate takes a few steps: it is still decided, and its tag
// fires on every push.
TEST_F(TAGEventCpuTest, ARuleOfAFewStepsMadeAfterTheBudgetIsSpentIsStillDecided) {
  std::string page;
  for (int i = 0; page.size() < 40'000; ++i) page += "word" + std::to_string(i) + " ";
  dataLayer_->push({{"page", platform::Value(page)}});
  const auto keywordRules = [] {
    std::vector<TAGRuleRef> rules;
    for (int i = 0; i < 1'000; ++i) {
      rules.push_back(hostileRule(
          call("_cn", {{"arg0", macroRef("page")}, {"arg1", str("kw" + std::to_string(i))}})));
    }
    return rules;
  };
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<TAGRuntime>()>>> rows = {
      {"1,000 keyword rules over a 40 KB value",
       [&] {
         return runtimeOf(keywordRules(), {macro("page", "_v", {{"name", str("page")}})});
       }},
      {"20,000 escapings",
       [&] {
         auto escaped =
             TAGTypes::macroReferenceToValue("pct", std::vector<std::int32_t>(20'000, 12));
         return runtimeOf({hostileRule(call("_eq", {{"arg0", escaped}, {"arg1", str("x")}}))},
                          {macro("pct", "_c", {{"value", str("%")}})});
       }},
  };
  for (const auto& [name, make] : rows) {
    auto runtime = make();
    for (int event = 0; event < 2; ++event) {
      std::vector<std::string> lines;
      push(*runtime, &lines);
      EXPECT_EQ(tags_->take("u"), 1) << name << ", push " << event;
      EXPECT_EQ(tags_->take("hostile"), 0) << name;
      // The budget was spent (its steps, or in a slower build its time) before the honest rule.
      ASSERT_FALSE(lines.empty()) << name;
      EXPECT_EQ(lines.front().rfind("Evaluation took more than ", 0), 0u) << name;
    }
  }
}

}  // namespace
