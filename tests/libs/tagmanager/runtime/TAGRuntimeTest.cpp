// The runtime: which tags fire for an event (rules add and remove them, negative predicates
// first), which call a macro name runs (rules choose, else its default), how properties expand,
// and the caches and write-backs that keep constant work from being done twice.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "support/BuildSlowdown.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagValues.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/manager/TAGDataLayer.h"
#include "tagmanager/runtime/TAGExpandedResourceBuilder.h"
#include "tagmanager/runtime/TAGExpandedRuleBuilder.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

using namespace tagtest;
using platform::Value;
using testsupport::kBuildSlowdown;
using testsupport::TagLogRecorder;
using Calls = std::vector<std::shared_ptr<TAGExpandedFunctionCall>>;

// A tag (or, under another id, a macro) that records the text of its "name" property each time
// it fires, and answers it.
class RecordingTag : public TAGFunctionCallImplementation {
 public:
  explicit RecordingTag(std::string id = "_rec")
      : TAGFunctionCallImplementation(std::move(id), std::set<std::string>{"name"}) {}
  bool isCacheable() const override { return false; }
  TAGPValue::Ref evaluate(const TAGPropertyMap& parameters) override {
    platform::MutexLock lock(mutex_);
    fired_.push_back(*TAGTypes::valueToString(parameters.at("name")));
    return parameters.at("name");
  }
  // Sorted: the order tags fire in is not promised.
  std::vector<std::string> takeFired() {
    platform::MutexLock lock(mutex_);
    std::vector<std::string> fired;
    fired.swap(fired_);
    std::sort(fired.begin(), fired.end());
    return fired;
  }

 private:
  platform::Mutex mutex_;
  std::vector<std::string> fired_ GUARDED_BY(mutex_);
};

// A cacheable implementation that counts its evaluations and answers its "value" property (or
// "arg0" as a boolean, as a predicate).
class Counting : public TAGFunctionCallImplementation {
 public:
  explicit Counting(std::string id) : TAGFunctionCallImplementation(std::move(id), {{}}) {}
  bool isCacheable() const override { return true; }
  TAGPValue::Ref evaluate(const TAGPropertyMap& parameters) override {
    ++count;
    if (auto value = propertyOf(parameters, "value")) return value;
    return boolean(TAGTypes::valueToBoolean(propertyOf(parameters, "arg0"))->boolValue());
  }
  std::atomic<int> count{0};
};

// The second alternative matches the "!" at the end, but the first one backtracks past the step
// limit before the search gets there: the search decides nothing.
const std::string kRunawaySubject = std::string(64, 'a') + "!";
const std::string kRunawayPattern = "(?:(a+)+$)|!";

// A predicate on a busy machine: each run takes `cost` of the manual clock (counted up and
// passed `every` runs at a time: moving the clock wakes every thread that sleeps on it), and it
// answers whether its two arguments are the same text.
class LoadedEquals : public TAGFunctionCallImplementation {
 public:
  LoadedEquals(platform::ManualClock& clock, platform::Duration cost, int every = 1)
      : TAGFunctionCallImplementation("_loadeq", std::set<std::string>{"arg0", "arg1"}),
        clock_(clock),
        cost_(cost),
        every_(every) {}
  bool isCacheable() const override { return false; }
  TAGPValue::Ref evaluate(const TAGPropertyMap& parameters) override {
    if (++count % every_ == 0) clock_.advance(cost_ * every_);
    return boolean(*TAGTypes::valueToString(parameters.at("arg0")) ==
                   *TAGTypes::valueToString(parameters.at("arg1")));
  }
  std::atomic<int> count{0};

 private:
  platform::ManualClock& clock_;
  const platform::Duration cost_;
  const int every_;
};

auto eq(TAGPValue::Ref a, TAGPValue::Ref b) { return call("_eq", {{"arg0", a}, {"arg1", b}}); }
auto tag(const std::string& name) {
  return call("_rec", {{"name", str(name)}, {"instance_name", str(name)}});
}
auto tagWith(TAGPValue::Ref name) { return call("_rec", {{"name", name}}); }
auto constant(const std::string& name, TAGPValue::Ref value) {
  return macro(name, "_c", {{"value", value}});
}
auto notDefault(const std::string& name, TAGPValue::Ref value) {
  return macro(name, "_c", {{"value", value}, {"not_default_macro", boolean(true)}});
}
auto dataLayerValue(const std::string& name, const std::string& key) {
  return macro(name, "_v", {{"name", str(key)}});
}

class TAGRuntimeTest : public ::testing::Test {
 protected:
  // A runtime over these rules and macros, with the recording tag and counting implementations.
  std::shared_ptr<TAGRuntime> makeRuntime(const std::vector<TAGRuleRef>& rules,
                                          const Calls& macros = {}) {
    TAGExpandedResourceBuilder builder;
    for (const auto& rule : rules) builder.addRule(rule);
    for (const auto& m : macros) builder.addMacro(m);
    auto runtime =
        TAGRuntime::runtimeWithResource(builder.build(), dataLayer_, nullptr, nullptr, {tags_});
    // The processor time an optimised build's step may take, in a build that takes longer.
    runtime->setMaxEvaluationCpu(runtime->maxEvaluationCpu() * kBuildSlowdown);
    runtime->addPredicate(countingPredicate_);
    runtime->addMacro(countingMacro_);
    return runtime;
  }

  // Evaluations never read the clock; a manual one lets the loaded predicates below stand for
  // a busy machine.
  platform::ScopedManualClock manualClock_;
  std::shared_ptr<TAGDataLayer> dataLayer_ = std::make_shared<TAGDataLayer>();
  std::shared_ptr<RecordingTag> tags_ = std::make_shared<RecordingTag>();
  std::shared_ptr<RecordingTag> recordingMacro_ = std::make_shared<RecordingTag>("_recm");
  std::shared_ptr<Counting> countingPredicate_ = std::make_shared<Counting>("_countp");
  std::shared_ptr<Counting> countingMacro_ = std::make_shared<Counting>("_countm");
};

using Fired = std::vector<std::string>;

TEST_F(TAGRuntimeTest, ATagRemovedByAnyPassedRuleNeverFires) {
  auto t1 = tag("t1"), t2 = tag("t2"), t3 = tag("t3"), t4 = tag("t4");
  auto yes = eq(str("a"), str("a"));
  auto no = eq(str("a"), str("b"));
  auto runtime = makeRuntime({
      TAGExpandedRule::builder().addPositivePredicate(yes).addAddTag(t1).addAddTag(t2).build(),
      TAGExpandedRule::builder().addPositivePredicate(yes).addRemoveTag(t2).build(),
      // Fails, so neither its addition nor its removal counts.
      TAGExpandedRule::builder().addPositivePredicate(no).addAddTag(t3).addRemoveTag(t1).build(),
      // No predicates: passes.
      TAGExpandedRule::builder().addAddTag(t4).build(),
  });
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), (Fired{"t1", "t4"}));
  // Tags are not cacheable: they fire on every event.
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), (Fired{"t1", "t4"}));
}

TEST_F(TAGRuntimeTest, ARemovingRuleThatStopsPassingLetsTheTagFire) {
  auto t = tag("t");
  auto flagOn = eq(macroRef("flag"), str("on"));
  auto runtime =
      makeRuntime({TAGExpandedRule::builder().addAddTag(t).build(),
                   TAGExpandedRule::builder().addPositivePredicate(flagOn).addRemoveTag(t).build()},
                  {dataLayerValue("flag", "flag")});
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), Fired{"t"});
  dataLayer_->push({{"flag", Value("on")}});
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), Fired{});
  dataLayer_->push({{"flag", Value("off")}});
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), Fired{"t"});
}

TEST_F(TAGRuntimeTest, ATrueNegativePredicateFailsTheRuleBeforeAnyPositiveOneRuns) {
  auto counted = call("_countp", {{"arg0", boolean(true)}});
  auto runtime = makeRuntime({TAGExpandedRule::builder()
                                  .addNegativePredicate(eq(str("a"), str("a")))
                                  .addPositivePredicate(counted)
                                  .addAddTag(tag("t"))
                                  .build()});
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), Fired{});
  EXPECT_EQ(countingPredicate_->count, 0);
}

TEST_F(TAGRuntimeTest, AConstantPredicateIsComputedOncePerRuntime) {
  auto shared = call("_countp", {{"arg0", boolean(true)}});
  auto runtime = makeRuntime(
      {TAGExpandedRule::builder().addPositivePredicate(shared).addAddTag(tag("a")).build(),
       TAGExpandedRule::builder().addPositivePredicate(shared).addAddTag(tag("b")).build()});
  for (int i = 0; i < 3; ++i) runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), (Fired{"a", "a", "a", "b", "b", "b"}));
  EXPECT_EQ(countingPredicate_->count, 1);
}

TEST_F(TAGRuntimeTest, APredicateOnTheDataLayerIsComputedEveryTime) {
  auto shared = call("_countp", {{"arg0", macroRef("dl")}});
  auto runtime = makeRuntime(
      {TAGExpandedRule::builder().addPositivePredicate(shared).addAddTag(tag("a")).build(),
       TAGExpandedRule::builder().addPositivePredicate(shared).addAddTag(tag("b")).build()},
      {dataLayerValue("dl", "go")});
  dataLayer_->push({{"go", Value("true")}});
  for (int i = 0; i < 3; ++i) runtime->evaluateTags("e");
  EXPECT_EQ(countingPredicate_->count, 6);  // two rules, three events
  EXPECT_EQ(tags_->takeFired().size(), 6u);
}

TEST_F(TAGRuntimeTest, ACachedCallIsNeitherExpandedNorEvaluatedAgain) {
  // As large as a value may be, and so (with its name) too costly for the macro cache: only the
  // calls' caching keeps it from running again.
  const std::size_t overhead = str(std::string(1'000'000, 'x'))->serializedSize() - 1'000'000;
  std::string big(TAGWorkMeter::kMaxValueBytes - overhead, 'x');
  ASSERT_EQ(str(big)->serializedSize(), TAGRuntime::kCacheCostLimit);
  auto bigMacro = macro("big", "_countm", {{"value", str(big)}});
  auto predicate = eq(macroRef("big"), str("x"));
  auto runtime = makeRuntime(
      {TAGExpandedRule::builder().addNegativePredicate(predicate).addAddTag(tag("t")).build()},
      {bigMacro});
  for (int i = 0; i < 3; ++i) runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), (Fired{"t", "t", "t"}));
  EXPECT_EQ(countingMacro_->count, 1);
  // The static expansion was written back into the call.
  EXPECT_EQ(text(predicate->propertyForKey("arg0")), big);
  EXPECT_EQ(runtime->macroEvaluationCache().count(), 0u);
}

TEST_F(TAGRuntimeTest, TheCallCacheKnowsCallsByIdentity) {
  auto first = call("_countp", {{"arg0", boolean(true)}});
  auto second = call("_countp", {{"arg0", boolean(true)}});  // equal, but another call
  auto runtime = makeRuntime({TAGExpandedRule::builder()
                                  .addPositivePredicate(first)
                                  .addPositivePredicate(second)
                                  .addAddTag(tag("t"))
                                  .build()});
  runtime->evaluateTags("e");
  runtime->evaluateTags("e");
  EXPECT_EQ(countingPredicate_->count, 2);
}

TEST_F(TAGRuntimeTest, RulesChooseAMacrosCallElseItsDefault) {
  auto chosen = notDefault("m", str("chosen"));
  auto flagOn = eq(macroRef("flag"), str("on"));
  auto runtime = makeRuntime(
      {TAGExpandedRule::builder().addPositivePredicate(flagOn).addAddMacro(chosen).build()},
      {constant("m", str("default")), chosen, dataLayerValue("flag", "flag")});
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")->value()), "default");
  dataLayer_->push({{"flag", Value("on")}});
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")->value()), "chosen");
  // The choice rests on the data layer, so nothing of it was cached.
  EXPECT_FALSE(runtime->evaluateMacroReference("m")->isStatic());
}

TEST_F(TAGRuntimeTest, ARemovedMacroCallFallsBackToTheDefault) {
  auto chosen = notDefault("m", str("chosen"));
  auto runtime = makeRuntime({TAGExpandedRule::builder().addAddMacro(chosen).build(),
                              TAGExpandedRule::builder().addRemoveMacro(chosen).build()},
                             {constant("m", str("default")), chosen});
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")->value()), "default");
}

TEST_F(TAGRuntimeTest, TwoActiveCallsWarnOnceAndOneIsUsed) {
  auto one = notDefault("m", str("one"));
  auto two = notDefault("m", str("two"));
  auto runtime = makeRuntime({TAGExpandedRule::builder().addAddMacro(one).build(),
                              TAGExpandedRule::builder().addAddMacro(two).build()},
                             {one, two});
  TagLogRecorder log;
  std::string value = text(runtime->evaluateMacroReference("m")->value());
  EXPECT_TRUE(value == "one" || value == "two") << value;
  EXPECT_EQ(log.lines("warning"),
            std::vector<std::string>{"Multiple macros active for macroName m"});
  // Static: the second look is the cached one, without a second warning.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")->value()), value);
  EXPECT_EQ(log.lines("warning").size(), 1u);
}

TEST_F(TAGRuntimeTest, TheLastCallNotMarkedNotDefaultIsTheDefault) {
  auto runtime = makeRuntime({}, {constant("m", str("first")), constant("m", str("second")),
                                  notDefault("m", str("marked")), notDefault("only", str("x"))});
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")->value()), "second");
  TagLogRecorder log;
  EXPECT_EQ(runtime->evaluateMacroReference("only"), TAGRuntime::defaultResult());
  EXPECT_EQ(runtime->evaluateMacroReference("nothing"), TAGRuntime::defaultResult());
  EXPECT_EQ(log.lines("error"),
            (std::vector<std::string>{"Invalid macro: only", "Invalid macro: nothing"}));
}

TEST_F(TAGRuntimeTest, AMacroCycleGivesTheDefaultResultAndIsReportedOnce) {
  auto runtime = makeRuntime({}, {constant("self", macroRef("self")), constant("a", macroRef("b")),
                                  constant("b", list({str("x"), macroRef("a")}))});
  TagLogRecorder log;
  EXPECT_EQ(runtime->evaluateMacroReference("self"), TAGRuntime::defaultResult());
  EXPECT_EQ(log.lines("error"),
            std::vector<std::string>{"Macro cycle detected.  Current macro reference: self.  "
                                     "Previous macro reference: {(self)}."});
  // The failure is cached under the name: asking again reports nothing new.
  EXPECT_EQ(runtime->evaluateMacroReference("self"), TAGRuntime::defaultResult());
  EXPECT_EQ(log.lines("error").size(), 1u);

  log.clear();
  EXPECT_EQ(runtime->evaluateMacroReference("a"), TAGRuntime::defaultResult());
  EXPECT_EQ(log.lines("error"),
            std::vector<std::string>{"Macro cycle detected.  Current macro reference: b.  "
                                     "Previous macro reference: {(a, b)}."});
}

TEST_F(TAGRuntimeTest, AChainOfMacrosDeeperThanTheLimitGivesTheDefaultResult) {
  constexpr int kLength = static_cast<int>(TAGRuntime::kMaxExpansionDepth) + 100;
  Calls macros;
  for (int i = 0; i < kLength; ++i) {
    macros.push_back(constant("m" + std::to_string(i), macroRef("m" + std::to_string(i + 1))));
  }
  macros.push_back(constant("m" + std::to_string(kLength), str("end")));
  auto runtime = makeRuntime({}, macros);

  TagLogRecorder log;
  EXPECT_EQ(runtime->evaluateMacroReference("m0"), TAGRuntime::defaultResult());
  ASSERT_EQ(log.lines("error").size(), 1u);
  EXPECT_NE(log.lines("error")[0].find("deeper than"), std::string::npos);
  // What was cut off is not remembered as a failure: from closer to the end the chain resolves.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m150")->value()), "end");
  EXPECT_EQ(text(runtime->evaluateMacroReference("m0")->value()), "end");
}

TEST_F(TAGRuntimeTest, WhatACutOffEvaluationDecidedIsNeitherCachedNorWrittenBack) {
  constexpr int kLength = static_cast<int>(TAGRuntime::kMaxExpansionDepth) + 100;
  Calls macros;
  for (int i = 0; i < kLength; ++i) {
    macros.push_back(constant("m" + std::to_string(i), macroRef("m" + std::to_string(i + 1))));
  }
  macros.push_back(constant("m" + std::to_string(kLength), str("end")));
  // "pick" is "chosen" when the chain ends in "end"; cut off, the rule is undecided and adds
  // nothing, and what reads "pick" then has no value at all.
  auto chosen = notDefault("pick", str("chosen"));
  macros.push_back(constant("pick", str("default")));
  macros.push_back(chosen);
  auto outer = constant("outer", macroRef("pick"));
  macros.push_back(outer);
  auto runtime = makeRuntime({TAGExpandedRule::builder()
                                  .addPositivePredicate(eq(macroRef("m0"), str("end")))
                                  .addAddMacro(chosen)
                                  .build()},
                             macros);
  {
    TagLogRecorder log;
    EXPECT_EQ(runtime->evaluateMacroReference("outer"), TAGRuntime::defaultResult());
  }
  EXPECT_EQ(outer->propertyForKey("value")->type(), TAGPValue_Type::MacroReference);
  // Once the far end of the chain is known, the same question is decided in full.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m150")->value()), "end");
  EXPECT_EQ(text(runtime->evaluateMacroReference("outer")->value()), "chosen");
}

// Macros that each refer to the next twice: 2^levels expansions in full, none of them constant
// (so nothing is cached).
Calls doublingMacros(int levels) {
  Calls macros;
  for (int i = 0; i < levels; ++i) {
    auto next = macroRef("m" + std::to_string(i + 1));
    macros.push_back(macro("m" + std::to_string(i), "_jn", {{"arg0", list({next, next})}}));
  }
  macros.push_back(dataLayerValue("m" + std::to_string(levels), "leaf"));
  return macros;
}

TEST_F(TAGRuntimeTest, MacrosThatReferToTheNextTwiceEndWithinTheStepBudget) {
  auto runtime = makeRuntime({}, doublingMacros(40));
  // A small budget keeps the test short; the full one takes about a second to spend.
  runtime->setMaxEvaluationSteps(10'000);
  dataLayer_->push({{"leaf", Value("x")}});

  TagLogRecorder log;
  EXPECT_EQ(runtime->evaluateMacroReference("m0"), TAGRuntime::defaultResult());
  EXPECT_EQ(log.lines("error"),
            std::vector<std::string>{"Evaluation took more than 10000 steps: the rules and tags "
                                     "left are worked out only where a few steps do"});
  // A part small enough is evaluated in full.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m36")->value()), "xxxxxxxxxxxxxxxx");
}

TEST_F(TAGRuntimeTest, AnHonestContainerOf100000RulesEvaluatesWholeOnABusyMachine) {
  // The predicates take 20 s of the clock in all, as on a machine busy with other work. Only
  // two rules hold for the event, far apart. The steps an evaluation counts are the same in
  // every build, so the unoptimised (sanitizer) builds, many times slower, check a tenth of the
  // rules for what they look for.
#ifdef NDEBUG
  constexpr int kRules = 100'000;
#else
  constexpr int kRules = 10'000;
#endif
  auto busy = std::make_shared<LoadedEquals>(*manualClock_,
                                             std::chrono::microseconds(20'000'000 / kRules), 100);
  auto never = tag("never");
  std::vector<TAGRuleRef> rules;
  for (int i = 0; i < kRules; ++i) {
    const bool holds = i == 0 || i == kRules - 1;
    rules.push_back(TAGExpandedRule::builder()
                        .addPositivePredicate(
                            call("_loadeq", {{"arg0", macroRef("event")},
                                             {"arg1", str(holds ? "go" : std::to_string(i))}}))
                        .addAddTag(holds ? tag(i == 0 ? "first" : "last") : never)
                        .build());
  }
  auto runtime = makeRuntime(rules, {macro("event", "_e")});
  runtime->addPredicate(busy);
  TagLogRecorder log;
  runtime->evaluateTags("go");
  EXPECT_EQ(tags_->takeFired(), (Fired{"first", "last"}));
  EXPECT_EQ(busy->count, kRules);
  EXPECT_EQ(log.lines("error"), std::vector<std::string>{});
}

TEST_F(TAGRuntimeTest, AHostileContainerIsCutAtTheSameRuleWhateverTheLoad) {
  // Each rule meets a runaway regular expression, then a counting predicate of its own (so the
  // count says how many rules were worked through; it reads 4 KB, more than a predicate may take
  // once the budget is spent) and a busy one: on an idle machine, then on one where each rule
  // takes a tenth of a second.
  std::vector<int> reached;
  for (auto cost :
       {platform::Duration::zero(), platform::Duration(std::chrono::milliseconds(100))}) {
    countingPredicate_->count = 0;
    std::vector<TAGRuleRef> rules;
    for (int i = 0; i < 40; ++i) {
      rules.push_back(
          TAGExpandedRule::builder()
              .addPositivePredicate(
                  call("_re", {{"arg0", str(kRunawaySubject)}, {"arg1", str(kRunawayPattern)}}))
              .addPositivePredicate(call("_countp", {{"arg0", boolean(true)},
                                                     {"n", integer(i)},
                                                     {"pad", str(std::string(4'096, 'p'))}}))
              .addPositivePredicate(call("_loadeq", {{"arg0", str("a")}, {"arg1", str("a")}}))
              .addAddTag(tag("t"))
              .build());
    }
    auto runtime = makeRuntime(rules);
    runtime->addPredicate(std::make_shared<LoadedEquals>(*manualClock_, cost));
    // Six runaway searches' worth, to keep the test short; the same holds of the full budget.
    runtime->setMaxEvaluationSteps(200'000);
    TagLogRecorder log;
    runtime->evaluateTags("e");
    EXPECT_EQ(tags_->takeFired(), Fired{});
    reached.push_back(countingPredicate_->count);
  }
  EXPECT_EQ(reached[0], reached[1]);
  EXPECT_GT(reached[0], 0);
  EXPECT_LT(reached[0], 40);
}

// --- Undecided rules -----------------------------------------------------------------------------

// Each way an evaluation is cut short, as the predicate a rule reads: the predicate itself, or a
// macro it reads, is cut.
struct Cut {
  const char* name;
  // The predicate (given the test's runtime maker, which registers what the cut needs), and
  // the macros it reads.
  std::function<std::shared_ptr<TAGExpandedFunctionCall>()> predicate;
  std::function<Calls()> macros;
  std::string reason;
  // Spent, the budget leaves every rule after it undecided too, whichever goes first.
  bool spendsBudget = false;
  // The evaluation's step budget: enough for what every cut but the budget's needs (a runaway
  // regular expression pays 30,001 steps; a macro read with its rules four of them), and a
  // small one, quickly spent, for the budget's own cut.
  std::size_t budget = 200'000;
};

std::vector<Cut> everyCut() {
  const auto none = [] { return Calls{}; };
  return {
      {"a regular expression at its step limit",
       [] {
         return call("_re", {{"arg0", str(kRunawaySubject)}, {"arg1", str(kRunawayPattern)}});
       },
       none, "a regular expression reached its step limit"},
      {"a macro whose regular expression is at its step limit",
       [] { return eq(macroRef("group"), str("aaa")); },
       [] {
         return Calls{macro("group", "_reg",
                            {{"arg0", str(kRunawaySubject)}, {"arg1", str(kRunawayPattern)}})};
       },
       "a regular expression reached its step limit"},
      {"a macro nested deeper than the expansion limit",
       [] { return eq(macroRef("d0"), str("x")); },
       [] {
         Calls chain;
         for (std::size_t i = 0; i < TAGRuntime::kMaxExpansionDepth; ++i) {
           chain.push_back(
               constant("d" + std::to_string(i), macroRef("d" + std::to_string(i + 1))));
         }
         chain.push_back(constant("d" + std::to_string(TAGRuntime::kMaxExpansionDepth), str("x")));
         return chain;
       },
       "macro expansion nested too deep"},
      {"a macro past the step budget", [] { return eq(macroRef("m0"), str("x")); },
       [] { return doublingMacros(40); }, "the evaluation's step budget ran out", true, 5'000},
      {"a macro past the size of a value", [] { return eq(macroRef("big"), str("x")); },
       [] {
         // Three of a 500,000-byte constant: 1.5 MB of text, past the 1 MiB a value may have.
         auto part = macroRef("half");
         return Calls{constant("half", str(std::string(500'000, 'h'))),
                      constant("big", tmpl({part, part, part}))};
       },
       "a value grew past its size limit"},
  };
}

class TAGRuntimeUndecidedTest : public TAGRuntimeTest {
 protected:
  TAGRuntimeUndecidedTest() { dataLayer_->push({{"leaf", Value("x")}}); }
  // The rules read the event as a container does: "event == go" adds the tag.
  static std::shared_ptr<TAGExpandedFunctionCall> eventIsGo() {
    return eq(macroRef("event"), str("go"));
  }
  std::shared_ptr<TAGRuntime> runtimeFor(const Cut& cut, const std::vector<TAGRuleRef>& rules,
                                         Calls macros = {}) {
    Calls all = cut.macros();
    all.push_back(macro("event", "_e"));
    all.insert(all.end(), macros.begin(), macros.end());
    auto runtime = makeRuntime(rules, all);
    runtime->setMaxEvaluationSteps(cut.budget);
    return runtime;
  }
  std::vector<std::string> heldBackLines(const TagLogRecorder& log) const {
    std::vector<std::string> lines;
    for (const auto& line : log.lines("error"))
      if (line.rfind("Tag ", 0) == 0) lines.push_back(line);
    return lines;
  }
  std::vector<std::string> undecidedLines(const TagLogRecorder& log) const {
    std::vector<std::string> lines;
    for (const auto& line : log.lines("error"))
      if (line.rfind("Rule ", 0) == 0) lines.push_back(line);
    return lines;
  }
};

TEST_F(TAGRuntimeUndecidedTest, AnUndecidedRemovingRuleBlocksItsTagForEveryKindOfCut) {
  for (const Cut& cut : everyCut()) {
    for (bool negative : {false, true}) {
      auto t = tag("t");
      auto blocking = TAGExpandedRule::builder();
      if (negative) {
        blocking.addNegativePredicate(cut.predicate());
      } else {
        blocking.addPositivePredicate(cut.predicate());
      }
      auto runtime = runtimeFor(
          cut, {TAGExpandedRule::builder().addPositivePredicate(eventIsGo()).addAddTag(t).build(),
                blocking.addRemoveTag(t).build()});
      TagLogRecorder log;
      runtime->evaluateTags("go");
      EXPECT_EQ(tags_->takeFired(), Fired{})
          << cut.name << (negative ? ", unless" : ", if") << ": the block was skipped";
      auto lines = undecidedLines(log);
      ASSERT_EQ(lines.size(), 1u) << cut.name;
      if (cut.spendsBudget) {
        EXPECT_NE(lines[0].find("could not be decided (" + cut.reason + ")"), std::string::npos)
            << lines[0];
      } else {
        EXPECT_EQ(lines[0], "Rule 2 (removes t) could not be decided (" + cut.reason +
                                "): what they add is left out and what they remove is removed");
      }
    }
  }
}

TEST_F(TAGRuntimeUndecidedTest, AnUndecidedAddingRuleFiresNothingForEveryKindOfCut) {
  for (const Cut& cut : everyCut()) {
    for (bool negative : {false, true}) {
      auto rule = TAGExpandedRule::builder().addPositivePredicate(eventIsGo());
      if (negative) {
        rule.addNegativePredicate(cut.predicate());
      } else {
        rule.addPositivePredicate(cut.predicate());
      }
      auto runtime = runtimeFor(cut, {rule.addAddTag(tag("guarded")).build()});
      runtime->evaluateTags("go");
      EXPECT_EQ(tags_->takeFired(), Fired{}) << cut.name << (negative ? ", unless" : ", if");
    }
  }
}

TEST_F(TAGRuntimeUndecidedTest, AnUndecidedRuleRemovesItsMacroCallsAndAddsNone) {
  for (const Cut& cut : everyCut()) {
    // Each call of the macro records its name when it runs, so the one the rules chose shows.
    auto recorded = [](const std::string& name, bool isDefault) {
      TAGPropertyMap properties{{"name", str(name)}};
      if (!isDefault) properties["not_default_macro"] = boolean(true);
      return macro("value", "_recm", properties);
    };
    auto chosen = recorded("chosen", false);
    auto blocked = recorded("blocked", false);
    // The macro is read where an event is current, by a tag that would fire regardless.
    auto runtime = runtimeFor(
        cut,
        {TAGExpandedRule::builder().addPositivePredicate(eventIsGo()).addAddMacro(chosen).build(),
         TAGExpandedRule::builder()
             .addPositivePredicate(cut.predicate())
             .addRemoveMacro(chosen)
             .build(),
         TAGExpandedRule::builder()
             .addNegativePredicate(cut.predicate())
             .addAddMacro(blocked)
             .build(),
         TAGExpandedRule::builder()
             .addPositivePredicate(eventIsGo())
             .addAddTag(tagWith(macroRef("value")))
             .build()},
        {chosen, blocked, recorded("default", true)});
    runtime->addMacro(recordingMacro_);
    TagLogRecorder log;
    runtime->evaluateTags("go");
    // Neither addition is taken (the budget spent, no call runs at all), and the value the tag
    // reads rests on undecided rules: the tag does not fire on a guess.
    EXPECT_EQ(recordingMacro_->takeFired(), cut.spendsBudget ? Fired{} : Fired{"default"})
        << cut.name;
    EXPECT_EQ(tags_->takeFired(), Fired{}) << cut.name;
    // Spent, the budget may leave the tag's own rule undecided (rules go in no set order),
    // and then the tag is not even chosen.
    if (!cut.spendsBudget) {
      EXPECT_EQ(heldBackLines(log).size(), 1u) << cut.name;
    }
  }
}

TEST_F(TAGRuntimeUndecidedTest, ADecidedFailureOutweighsAnUndecidedPredicate) {
  const Cut cut = everyCut().front();
  auto runtime = runtimeFor(
      cut,
      {TAGExpandedRule::builder().addPositivePredicate(eventIsGo()).addAddTag(tag("t")).build(),
       // Fails for sure: the other event is not "go".
       TAGExpandedRule::builder()
           .addPositivePredicate(cut.predicate())
           .addPositivePredicate(eq(macroRef("event"), str("stop")))
           .addRemoveTag(tag("t"))
           .build()});
  TagLogRecorder log;
  runtime->evaluateTags("go");
  EXPECT_EQ(tags_->takeFired(), Fired{"t"});
  EXPECT_EQ(undecidedLines(log), std::vector<std::string>{});
}

TEST_F(TAGRuntimeUndecidedTest, UndecidedRulesAreLoggedOncePerEvaluationNamingTheFirst) {
  const Cut cut = everyCut().front();
  std::vector<TAGRuleRef> rules;
  for (int i = 0; i < 5; ++i) {
    rules.push_back(TAGExpandedRule::builder()
                        .addNegativePredicate(cut.predicate())
                        .addAddTag(tag("u" + std::to_string(i)))
                        .build());
  }
  auto runtime = runtimeFor(cut, rules);
  TagLogRecorder log;
  runtime->evaluateTags("go");
  runtime->evaluateTags("go");
  auto lines = undecidedLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("could not be decided (" + cut.reason + "), nor could 4 more"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(tags_->takeFired(), Fired{});
}

TEST_F(TAGRuntimeTest, ARegexPredicateThatReachesItsLimitIsUndecidedOnEitherSide) {
  auto undecided = call("_re", {{"arg0", str(kRunawaySubject)}, {"arg1", str(kRunawayPattern)}});
  auto noMatch = call("_re", {{"arg0", str(kRunawaySubject)}, {"arg1", str("b")}});
  auto runtime = makeRuntime({
      TAGExpandedRule::builder().addNegativePredicate(undecided).addAddTag(tag("unless")).build(),
      TAGExpandedRule::builder().addPositivePredicate(undecided).addAddTag(tag("if")).build(),
      TAGExpandedRule::builder().addNegativePredicate(noMatch).addAddTag(tag("control")).build(),
  });
  for (int event = 0; event < 2; ++event) {
    // The second event does not take the first's cut answer from a cache as if decided.
    runtime->evaluateTags("e");
    EXPECT_EQ(tags_->takeFired(), Fired{"control"});
  }
}

TEST_F(TAGRuntimeTest, ListsMapsAndTemplatesExpandTheirReferences) {
  auto runtime = makeRuntime({TAGExpandedRule::builder()
                                  .addAddTag(tagWith(list({str("a"), macroRef("x")})))
                                  .addAddTag(tagWith(tmpl({str("q="), macroRef("x", true)})))
                                  .addAddTag(tagWith(map({{macroRef("x"), str("v")}})))
                                  .build()},
                             {constant("x", str("x y"))});
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), (Fired{"[a, x y]", "q=x%20y", "{x y=v}"}));
}

TEST_F(TAGRuntimeTest, AFailedReferenceAnywhereInAPropertyStopsTheCall) {
  auto runtime = makeRuntime({TAGExpandedRule::builder()
                                  .addAddTag(tagWith(list({str("a"), macroRef("missing")})))
                                  .addAddTag(tagWith(tmpl({str("q="), macroRef("missing", true)})))
                                  .addAddTag(tagWith(map({{str("k"), macroRef("missing")}})))
                                  .addAddTag(tag("fine"))
                                  .build()});
  TagLogRecorder log;
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), Fired{"fine"});
  // One line for the cause, however often the evaluation meets it.
  EXPECT_EQ(log.lines("error"),
            (std::vector<std::string>{
                "Invalid macro: missing",
                "2 more log lines of the evaluation were left out (repeated, or past 32)"}));
}

TEST_F(TAGRuntimeTest, TheEventMacroAnswersTheEventBeingFired) {
  auto runtime =
      makeRuntime({TAGExpandedRule::builder().addAddTag(tagWith(macroRef("event"))).build()},
                  {macro("event", "_e")});
  runtime->evaluateTags("purchase");
  EXPECT_EQ(tags_->takeFired(), Fired{"purchase"});
  EXPECT_FALSE(runtime->currentEventName());
  EXPECT_EQ(runtime->evaluateMacroReference("event")->value(), TAGTypes::defaultValue());
}

TEST_F(TAGRuntimeTest, BadCallsAreLoggedAndDoNothing) {
  TAGExpandedFunctionCallBuilder noFunction;
  noFunction.addPropertyWithValue(str("x"), "name");
  auto runtime = makeRuntime({TAGExpandedRule::builder()
                                  .addAddTag(call("_rec"))
                                  .addAddTag(noFunction.build())
                                  .addAddTag(call("_nope", {{"name", str("x")}}))
                                  .build()});
  TagLogRecorder log;
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired(), Fired{});
  auto errors = log.lines("error");
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Incorrect keys for function _rec required {(name)} had {(function)}",
                        "No function id in properties", "_nope has no backing implementation."}));
}

TEST_F(TAGRuntimeTest, RegisteringAnIdTwiceOrNoIdRaises) {
  auto resource = TAGExpandedResource::builder().build();
  struct Named : TAGFunctionCallImplementation {
    explicit Named(std::string id) : TAGFunctionCallImplementation(std::move(id), {{}}) {}
    bool isCacheable() const override { return false; }
    TAGPValue::Ref evaluate(const TAGPropertyMap&) override { return TAGTypes::defaultValue(); }
  };
  const std::pair<std::string, std::string> cases[] = {
      {"_func", "Duplicate function type name: _func"},
      {"", "instanceFunctionId should be set"},
  };
  for (const auto& [id, reason] : cases) {
    try {
      TAGRuntime::runtimeWithResource(resource, nullptr, nullptr, nullptr,
                                      {std::make_shared<Named>(id)});
      FAIL() << "no exception for " << id;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "IllegalArgumentException");
      EXPECT_EQ(e.reason(), reason);
    }
  }
  // The same id in two maps is fine: "_func" is a tag and a macro.
  auto runtime = TAGRuntime::runtimeWithResource(resource, nullptr, nullptr, nullptr);
  EXPECT_EQ(runtime->trackingTagMap().count("_func"), 1u);
  EXPECT_EQ(runtime->macroMap().count("_func"), 1u);
  EXPECT_THROW(runtime->addMacro(std::make_shared<Named>("_c")), platform::Exception);
}

TEST_F(TAGRuntimeTest, AMissingResourceGivesNoRuntime) {
  TagLogRecorder log;
  EXPECT_EQ(TAGRuntime::runtimeWithResource(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(log.lines("error"), std::vector<std::string>{"resource cannot be nil"});
}

TEST_F(TAGRuntimeTest, ThreadsEvaluateMacrosWhileEventsFireAndWriteBack) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  Calls macros{dataLayerValue("dl", "n"), constant("c", str("k"))};
  std::vector<TAGRuleRef> rules;
  for (int i = 0; i < 8; ++i) {
    std::string name = "m" + std::to_string(i);
    // A static part (written back into the call on first use) and a changing one.
    macros.push_back(
        macro(name, "_jn", {{"arg0", list({macroRef("c"), str(name), macroRef("dl")})}}));
    rules.push_back(TAGExpandedRule::builder()
                        .addPositivePredicate(eq(macroRef("c"), str("k")))
                        .addAddTag(tagWith(macroRef(name)))
                        .build());
  }
  auto runtime = makeRuntime(rules, macros);
  dataLayer_->push({{"n", Value(0)}});

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string name = "m" + std::to_string((t + round) % 8);
        std::string value = text(runtime->evaluateMacroReference(name)->value());
        if (value.rfind("k" + name, 0) != 0) ++wrong;
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds / 4; ++round) {
      dataLayer_->push({{"n", Value(round)}});
      runtime->evaluateTags("e");
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(tags_->takeFired().size(), 8u * (kRounds / 4));
}

// --- What the budget pays for, and how it is sized -----------------------------------------

// The CPU time this thread has used.
std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(TAGRuntimeTest, NestedTemplatesOfALargeConstantAreCutAtTheSizeOfAValue) {
  // A 500,000-byte constant, a template of 64 of it (32 MB of text) and a template of k of that,
  // read by one predicate: rendered whole, half a gigabyte and more for one event.
  for (int k : {16, 128}) {
    auto half = macroRef("half");
    auto t64 = macroRef("t64");
    auto runtime = makeRuntime(
        {TAGExpandedRule::builder()
             .addPositivePredicate(eq(macroRef("tk"), str("x")))
             .addAddTag(tag("hostile"))
             .build(),
         TAGExpandedRule::builder()
             .addPositivePredicate(eq(macroRef("event"), str("go")))
             .addAddTag(tag("honest"))
             .build()},
        {constant("half", str(std::string(500'000, 'h'))),
         constant("t64", tmpl(std::vector<TAGPValue::Ref>(64, half))),
         constant("tk", tmpl(std::vector<TAGPValue::Ref>(k, t64))), macro("event", "_e")});
    TagLogRecorder log;
    ASSERT_NO_THROW(runtime->evaluateTags("go")) << k;
    EXPECT_EQ(tags_->takeFired(), Fired{"honest"}) << k;
    const TAGRuntime::Work work = runtime->lastEvaluationWork();
    // Nothing larger than a value may be was made or read, and the work done is a few steps.
    EXPECT_LE(work.largestValue, TAGWorkMeter::kMaxValueBytes) << k;
    EXPECT_LE(work.bytes, 4u * TAGWorkMeter::kMaxValueBytes) << k;
    EXPECT_LT(work.steps, 1'000u) << k;
    EXPECT_EQ(log.lines("error"),
              std::vector<std::string>{"Rule 1 (adds hostile) could not be decided (a value grew "
                                       "past its size limit): what they add is left out and what "
                                       "they remove is removed"})
        << k;
  }
}

TEST_F(TAGRuntimeTest, ContainsOverLongTextsPaysForTheirBytesAndSearchesThemInLinearTime) {
  // Eight "contains" over 900 KB texts that hold the event, whose operand repeats what it looks
  // through: a search that tries every place in turn takes seconds for each.
  const auto event = macroRef("event");
  auto runtimeWith = [&](const std::string& predicate) {
    std::vector<TAGRuleRef> rules;
    for (int i = 0; i < 8; ++i) {
      rules.push_back(
          TAGExpandedRule::builder()
              .addPositivePredicate(
                  call(predicate,
                       {{"arg0", tmpl({str(std::string(900'000, 'a')), event})},
                        {"arg1", tmpl({str(std::string(16'000 + i, 'a')), str("!"), event})}}))
              .addAddTag(tag("never"))
              .build());
    }
    for (const char* name : {"first", "second"}) {
      rules.push_back(TAGExpandedRule::builder()
                          .addPositivePredicate(eq(event, str("go")))
                          .addAddTag(tag(name))
                          .build());
    }
    return makeRuntime(rules, {macro("event", "_e")});
  };
  // The same texts compared for equality: rendered just as much, and searched not at all.
  auto plain = runtimeWith("_eq");
  auto searching = runtimeWith("_cn");
  const auto plainStart = threadCpuTime();
  plain->evaluateTags("go");
  const auto plainCpu = threadCpuTime() - plainStart;
  EXPECT_EQ(tags_->takeFired(), (Fired{"first", "second"}));

  TagLogRecorder log;
  const auto searchStart = threadCpuTime();
  searching->evaluateTags("go");
  const auto searchCpu = threadCpuTime() - searchStart;
  EXPECT_EQ(tags_->takeFired(), (Fired{"first", "second"}));
  EXPECT_EQ(log.lines("error"), std::vector<std::string>{});
  const TAGRuntime::Work work = searching->lastEvaluationWork();
  // Every byte read was paid for.
  EXPECT_GE(work.bytes, 8u * 900'000);
  EXPECT_GE(work.steps, work.bytes / TAGWorkMeter::kBytesPerStep);
  // A search in proportion to its inputs costs a few times their rendering, whatever the load
  // (both are this thread's own time).
  EXPECT_LT(searchCpu, 50 * plainCpu + std::chrono::milliseconds(50))
      << "searching took " << searchCpu.count() << " ns, rendering " << plainCpu.count() << " ns";
}

// `rules` rules that each read every one of `reads` macros (each the event's name), all of which
// hold for the event "go", and add a tag of their own.
std::vector<TAGRuleRef> rulesOfReads(int rules, int reads, Calls& macros) {
  Calls predicates;
  for (int j = 0; j < reads; ++j) {
    const std::string name = "event" + std::to_string(j);
    macros.push_back(macro(name, "_e"));
    predicates.push_back(eq(macroRef(name), str("go")));
  }
  std::vector<TAGRuleRef> built;
  for (int i = 0; i < rules; ++i) {
    auto rule = TAGExpandedRule::builder();
    for (const auto& predicate : predicates) rule.addPositivePredicate(predicate);
    built.push_back(rule.addAddTag(tag("t" + std::to_string(i))).build());
  }
  return built;
}

// Rules and the reads each makes: past a million steps each, so a fixed budget of that size
// cuts them on every event. One test each, so that they run side by side.
class TAGRuntimeHonestContainerTest : public TAGRuntimeTest,
                                      public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TAGRuntimeHonestContainerTest, EveryTagOfManyRulesAndReadsFires) {
  // The steps are the same in every build, so the unoptimised (sanitizer) builds, many times
  // slower, take a tenth of the rules.
#ifdef NDEBUG
  constexpr int kScale = 1;
#else
  constexpr int kScale = 10;
#endif
  const auto [rules, reads] = GetParam();
  Calls macros;
  auto runtime = makeRuntime(rulesOfReads(rules / kScale, reads, macros), macros);
  TagLogRecorder log;
  runtime->evaluateTags("go");
  EXPECT_EQ(tags_->takeFired().size(), static_cast<std::size_t>(rules / kScale));
  EXPECT_EQ(log.lines("error"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(RulesAndReads, TAGRuntimeHonestContainerTest,
                         ::testing::Values(std::pair{100'000, 6}, std::pair{120'000, 5}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "RulesOf" +
                                  std::to_string(info.param.second) + "Reads";
                         });

TEST_F(TAGRuntimeTest, TheBudgetCoversWhatTheRulesAndReadsOfTheContainerTake) {
  // A macro that rules choose, read by every rule of the event: each read walks its rules again,
  // so the work grows with both.
  // A quarter of the readers in the unoptimised (sanitizer) builds, many times slower.
  constexpr int kChoosers = 40;
#ifdef NDEBUG
  constexpr int kReaders = 2'000;
#else
  constexpr int kReaders = 500;
#endif
  Calls macros{macro("event", "_e"), constant("page", str("home"))};
  std::vector<TAGRuleRef> rules;
  for (int i = 0; i < kChoosers; ++i) {
    auto choice = notDefault("page", str(i == 0 ? "go" : "page" + std::to_string(i)));
    macros.push_back(choice);
    rules.push_back(TAGExpandedRule::builder()
                        .addPositivePredicate(eq(macroRef("event"), str(i == 0 ? "e" : "x")))
                        .addAddMacro(choice)
                        .build());
  }
  for (int i = 0; i < kReaders; ++i) {
    rules.push_back(TAGExpandedRule::builder()
                        .addPositivePredicate(eq(macroRef("page"), str("go")))
                        .addAddTag(tag("t" + std::to_string(i)))
                        .build());
  }
  auto runtime = makeRuntime(rules, macros);
  TagLogRecorder log;
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired().size(), static_cast<std::size_t>(kReaders));
  EXPECT_EQ(log.lines("error"), std::vector<std::string>{});
  // What the container's own shape was reckoned to need covers what its event took, bytes
  // aside (the base of the budget is for them).
  const TAGRuntime::Work work = runtime->lastEvaluationWork();
  EXPECT_GT(work.steps, kReaders * kChoosers * 3u);
  EXPECT_LE(work.steps - work.bytes / TAGWorkMeter::kBytesPerStep,
            runtime->maxEvaluationSteps() - TAGRuntime::kBaseEvaluationSteps);
}

TEST_F(TAGRuntimeTest, AContainerThatNeedsMoreThanTheLargestBudgetIsHeldToIt) {
  // Macros that refer to the next twice need 2^40 expansions: the budget stops at its bound.
  auto hostile = makeRuntime(
      {TAGExpandedRule::builder().addPositivePredicate(eq(macroRef("m0"), str("x"))).build()},
      doublingMacros(40));
  EXPECT_EQ(hostile->maxEvaluationSteps(), TAGRuntime::kMaxEvaluationSteps);
  // A small honest one has little more than the base.
  auto small = makeRuntime(
      {TAGExpandedRule::builder().addPositivePredicate(eq(str("a"), str("a"))).build()});
  EXPECT_LT(small->maxEvaluationSteps(), TAGRuntime::kBaseEvaluationSteps + 10);
}

TEST_F(TAGRuntimeTest, StaticExpansionsAreWrittenBackOnlyUpToTheirLimit) {
  // Twenty calls that each read a constant as large as a value may be: written back, each would
  // count its full size (however shared), twenty of them past the limit.
  const std::size_t overhead = str(std::string(1'000'000, 'x'))->serializedSize() - 1'000'000;
  auto big = str(std::string(TAGWorkMeter::kMaxValueBytes - overhead, 'b'));
  Calls readers;
  std::vector<TAGRuleRef> rules;
  for (int i = 0; i < 20; ++i) {
    readers.push_back(eq(macroRef("big"), str(std::to_string(i))));
    rules.push_back(TAGExpandedRule::builder()
                        .addNegativePredicate(readers.back())
                        .addAddTag(tag("t" + std::to_string(i)))
                        .build());
  }
  auto runtime = makeRuntime(rules, {constant("big", big)});
  runtime->evaluateTags("e");
  EXPECT_EQ(tags_->takeFired().size(), 20u);
  std::size_t writtenBack = 0;
  for (const auto& reader : readers) {
    if (reader->propertyForKey("arg0")->type() == TAGPValue_Type::String) ++writtenBack;
  }
  EXPECT_EQ(writtenBack, TAGRuntime::kWriteBackLimit / TAGWorkMeter::kMaxValueBytes);
}

TEST_F(TAGRuntimeTest, ATagThatReadsACutValueDoesNotFireAndTheCutIsLogged) {
  // Each way a value a tag reads can be cut; the tag reads it in its "name".
  struct TagCut {
    const char* name;
    Calls macros;
    const char* reason;
  };
  Calls deep;
  for (std::size_t i = 0; i < TAGRuntime::kMaxExpansionDepth; ++i) {
    deep.push_back(
        constant(i == 0 ? "cut" : "d" + std::to_string(i), macroRef("d" + std::to_string(i + 1))));
  }
  deep.push_back(constant("d" + std::to_string(TAGRuntime::kMaxExpansionDepth), str("x")));
  auto half = macroRef("half");
  const TagCut cuts[] = {
      {"a regular expression at its step limit",
       {macro("cut", "_reg", {{"arg0", str(kRunawaySubject)}, {"arg1", str(kRunawayPattern)}})},
       TAGWorkMeter::kRegexLimit},
      {"an expansion nested too deep", deep, TAGWorkMeter::kTooDeep},
      {"a value past its size",
       {constant("half", str(std::string(600'000, 'h'))), constant("cut", tmpl({half, half}))},
       TAGWorkMeter::kTooBig},
      {"a join past the size of a value",
       {constant("half", str(std::string(600'000, 'h'))),
        macro("cut", "_jn",
              {{"arg0", list({str("a"), str("b"), str("c")})}, {"item_separator", half}})},
       TAGWorkMeter::kTooBig},
  };
  for (const TagCut& cut : cuts) {
    auto runtime =
        makeRuntime({TAGExpandedRule::builder()
                         .addAddTag(call("_rec", {{"name", tmpl({str("q="), macroRef("cut")})},
                                                  {"instance_name", str("reader")}}))
                         .addAddTag(tag("plain"))
                         .build()},
                    cut.macros);
    TagLogRecorder log;
    runtime->evaluateTags("e");
    EXPECT_EQ(tags_->takeFired(), Fired{"plain"}) << cut.name;
    const auto lines = log.lines("error");
    ASSERT_FALSE(lines.empty()) << cut.name;
    EXPECT_EQ(lines.back(), std::string("Tag reader could not be worked out (") + cut.reason +
                                "): they did not fire")
        << cut.name;
  }
}

// The data layer holds a 40 KB text that a thousand keyword rules search: more work than the
// budget the container's size gives, and nothing the container's owner could have foreseen. The
// constant tag of a rule that passes and that no rule removes still fires on every event.
TEST_F(TAGRuntimeTest, ATagNothingCanBlockStillFiresOnceTheBudgetIsSpent) {
  std::string text;
  for (int i = 0; text.size() < 40'000; ++i) text += "word" + std::to_string(i) + " ";
  dataLayer_->push({{"page", Value(text)}});
  std::vector<TAGRuleRef> rules;
  for (int i = 0; i < 1000; ++i) {
    rules.push_back(
        TAGExpandedRule::builder()
            .addPositivePredicate(
                call("_cn", {{"arg0", macroRef("page")}, {"arg1", str("kw" + std::to_string(i))}}))
            .addAddTag(tag("keyword"))
            .build());
  }
  rules.push_back(TAGExpandedRule::builder().addAddTag(tag("u")).build());
  // A tag that needs a value worked out is still held back once nothing is left to work it out.
  rules.push_back(TAGExpandedRule::builder().addAddTag(tagWith(macroRef("page"))).build());
  auto runtime = makeRuntime(rules, {dataLayerValue("page", "page")});
  for (int event = 0; event < 2; ++event) {
    TagLogRecorder log;
    runtime->evaluateTags("e");
    EXPECT_EQ(tags_->takeFired(), Fired{"u"});
    EXPECT_GT(runtime->lastEvaluationWork().steps, runtime->maxEvaluationSteps());
  }
}

// A data-layer value is paid for before "_v" copies it: one larger than any value may be is a
// cut (its tag does not fire, and nothing of it is paid or copied); one within it is read, paid
// for by the macro once and by the tag that reads it.
TEST_F(TAGRuntimeTest, ADataLayerValuePastTheSizeOfAnyValueIsACut) {
  const std::size_t fits = TAGWorkMeter::kMaxValueBytes / 2;
  dataLayer_->push({{"fits", Value(std::string(fits, 'a'))},
                    {"over", Value(std::string(TAGWorkMeter::kMaxValueBytes + 1, 'a'))}});
  const auto reader = [](const std::string& name) {
    return TAGExpandedRule::builder()
        .addAddTag(call("_rec", {{"name", str(name)}, {"value", macroRef(name)}}))
        .build();
  };
  for (const char* name : {"fits", "over"}) {
    auto runtime = makeRuntime({reader(name)}, {dataLayerValue(name, name)});
    TagLogRecorder log;
    runtime->evaluateTags("e");
    const TAGRuntime::Work work = runtime->lastEvaluationWork();
    if (std::string(name) == "fits") {
      EXPECT_EQ(tags_->takeFired(), Fired{"fits"});
      EXPECT_EQ(work.cuts, 0u);
      EXPECT_GE(work.bytes, 2 * fits);
      EXPECT_LT(work.bytes, 3 * fits);
    } else {
      EXPECT_EQ(tags_->takeFired(), Fired{});
      EXPECT_GT(work.cuts, 0u);
      EXPECT_LT(work.bytes, TAGWorkMeter::kMaxValueBytes + 1024);
    }
  }
}

// A 1 MB value nested 99 lists (or maps) deep, read by 50 "contains": each reading renders it
// once, in time in proportion to its text, as the same text one level deep does.
TEST_F(TAGRuntimeTest, ANestedValueIsRenderedOnceWhateverItsDepth) {
  const auto leaf = str(std::string(1'000'000, 'a'));
  const auto nest = [&](int levels, bool maps) {
    TAGPValue::Ref value = leaf;
    for (int i = 0; i < levels; ++i) value = maps ? map({{str("k"), value}}) : list({value});
    return value;
  };
  const auto cpuOfReading = [&](const TAGPValue::Ref& value) {
    std::vector<TAGRuleRef> rules;
    for (int i = 0; i < 50; ++i) {
      rules.push_back(
          TAGExpandedRule::builder()
              .addPositivePredicate(
                  call("_cn", {{"arg0", macroRef("deep")}, {"arg1", str("b" + std::to_string(i))}}))
              .addAddTag(tag("never"))
              .build());
    }
    auto runtime = makeRuntime(rules, {constant("deep", value)});
    const auto start = threadCpuTime();
    runtime->evaluateTags("e");
    const auto cpu = threadCpuTime() - start;
    EXPECT_EQ(tags_->takeFired(), Fired{});
    EXPECT_EQ(runtime->lastEvaluationWork().cuts, 0u);
    return cpu;
  };
  for (bool maps : {false, true}) {
    const auto flat = cpuOfReading(nest(1, maps));
    const auto deep = cpuOfReading(nest(99, maps));
    EXPECT_LT(deep, 4 * flat + std::chrono::milliseconds(50))
        << (maps ? "maps" : "lists") << ": nested " << deep.count() << " ns, flat " << flat.count()
        << " ns";
  }
}

// A reference escaped many times: each code is a step of work, and one that applies reads and
// writes the text again ("%" grows by two bytes each time). Paid code by code, the list stops
// where its work passes the budget (its rule undecided) and costs what the steps it was charged
// say; the constant tag beside it still fires. Paid once for the whole list, the codes nothing
// supports would decide (unmet) for a handful of steps whatever their number, and "%" escaped
// 20,000 times would take seconds.
TEST_F(TAGRuntimeTest, AnEscapingListPaysAndIsCutCodeByCode) {
  struct Case {
    const char* name;
    std::int32_t code;
    std::size_t codes;
    std::string text;
    std::size_t budget;
  };
  const Case cases[] = {
      {"20,000 escapings of \"%\"", 12, 20'000, "%", 200'000},
      {"120,000 escapings nothing supports", 5, 120'000, "t", 50'000},
  };
  for (const Case& c : cases) {
    auto escaped =
        TAGTypes::macroReferenceToValue("text", std::vector<std::int32_t>(c.codes, c.code));
    auto runtime = makeRuntime({TAGExpandedRule::builder()
                                    .addPositivePredicate(eq(escaped, str("x")))
                                    .addAddTag(tag("never"))
                                    .build(),
                                TAGExpandedRule::builder().addAddTag(tag("u")).build()},
                               {constant("text", str(c.text))});
    runtime->setMaxEvaluationSteps(c.budget);
    TagLogRecorder log;
    const auto start = threadCpuTime();
    runtime->evaluateTags("e");
    const auto cpu = threadCpuTime() - start;
    EXPECT_EQ(tags_->takeFired(), Fired{"u"}) << c.name;
    const TAGRuntime::Work work = runtime->lastEvaluationWork();
    EXPECT_GT(work.steps, c.budget) << c.name << ": the list was not paid for";
    const auto lines = log.lines("error");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Rule 1 (adds never) could not be decided (" +
                            std::string(TAGWorkMeter::kBudgetSpent) +
                            "): what they add is left out and what they remove is removed"),
              lines.end())
        << c.name;
    // 64 bytes escaped are far less than a microsecond.
    EXPECT_LT(cpu, kBuildSlowdown *
                       (std::chrono::microseconds(1) * work.steps + std::chrono::milliseconds(50)))
        << c.name << ": " << work.steps << " steps";
  }
}

// Faults met over and over in one evaluation, and values megabytes long: one line for each cause,
// none longer than a line may be.
TEST_F(TAGRuntimeTest, LogLinesAreOnePerCauseWithValuesCutShort) {
  struct Case {
    const char* name;
    TAGPValue::Ref arg0;
    Calls macros;
    std::string firstLine;
  };
  const std::string huge(1'000'000, 'z');
  const std::vector<Case> cases = {
      {"20,000 escapings of an integer",
       TAGTypes::macroReferenceToValue("number", std::vector<std::int32_t>(20'000, 12)),
       {constant("number", integer(7))},
       "Escaping can only be applied to strings."},
      {"20,000 unsupported escapings",
       TAGTypes::macroReferenceToValue("text", std::vector<std::int32_t>(20'000, 5)),
       {constant("text", str("t"))},
       "Unsupported Value Escaping: 5, and 19999 more"},
      {"a half-megabyte pattern that does not compile",
       macroRef("group"),
       {macro("group", "_reg", {{"arg0", str("a")}, {"arg1", str("(" + huge.substr(500'000))}})},
       "Invalid regex pattern: (" + huge.substr(0, TAGLog::kExcerptBytes - 1) +
           "... (500001 bytes)"},
      {"a megabyte name of a missing macro",
       macroRef(huge),
       {},
       "Invalid macro: " + huge.substr(0, TAGLog::kExcerptBytes) + "... (1000000 bytes)"},
  };
  for (const Case& c : cases) {
    std::vector<TAGRuleRef> rules;
    for (int i = 0; i < 100; ++i) {
      rules.push_back(TAGExpandedRule::builder()
                          .addPositivePredicate(eq(c.arg0, str(std::to_string(i))))
                          .addAddTag(tag("t"))
                          .build());
    }
    auto runtime = makeRuntime(rules, c.macros);
    TagLogRecorder log;
    runtime->evaluateTags("e");
    const auto lines = log.lines("error");
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front(), c.firstLine) << c.name;
    // The fault's line, those that say what the evaluation left undecided, and the count of
    // lines left out: a handful, each once.
    EXPECT_LE(lines.size(), 5u) << c.name;
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << c.name;
    for (const auto& line : lines) EXPECT_LE(line.size(), TAGLog::kMaxLineBytes) << c.name;
  }
}

TEST(TAGCostLimitedCacheTest, DropsTheOldestEntriesPastTheLimitAndNeverKeepsAnOversizedOne) {
  TAGCostLimitedCache<std::string, int> cache(10);
  cache.setObject("a", 1, 4);
  cache.setObject("b", 2, 4);
  cache.setObject("c", 3, 4);  // 12 > 10: "a" goes
  EXPECT_FALSE(cache.objectForKey("a"));
  EXPECT_EQ(cache.objectForKey("b"), 2);
  EXPECT_EQ(cache.totalCost(), 8u);
  cache.setObject("b", 5, 2);  // replacing costs the new cost only
  EXPECT_EQ(cache.objectForKey("b"), 5);
  EXPECT_EQ(cache.totalCost(), 6u);
  cache.setObject("huge", 9, 11);
  EXPECT_FALSE(cache.objectForKey("huge"));
  EXPECT_EQ(cache.count(), 2u);
}

}  // namespace
