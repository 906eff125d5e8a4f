#pragma once
// TAGRuntime: evaluates one expanded container resource. It answers two questions: which tags
// fire for an event (`evaluateTags`), and what value a macro has now (`evaluateMacroReference`).
// Rules pass when none of their negative predicates holds and all of their positive ones do;
// a passed rule adds and removes tags and macro calls, and what any passed rule removes is never
// selected. A rule is undecided when a predicate that could pass or fail it was cut short (the
// evaluation's budget ran out, a regular expression reached its step limit or was too costly to
// run, an expansion nested too deep, a value grew past its size: in the predicate's own test or
// in any macro it reads)
// and no other predicate failed it: an undecided rule adds nothing and removes all it would
// remove, so a tag fires only when every rule that could block it decided not to. A call's
// properties are expanded (macro references resolved, lists, maps and templates expanded)
// before its implementation runs; a call whose properties met a cut does not run at all (a tag
// so held back does not fire, a macro has the default result). Undecided rules and held-back
// tags are logged once per evaluation each, naming the first and how many more; any other line
// an evaluation writes is written once, values in it cut short, and no more than
// `kMaxLogLinesPerEvaluation` of them. Results that
// cannot change while the runtime lives (static ones) are kept in two cost-limited caches, and a
// static expansion is written back into its call. Every failure answers the one shared
// `defaultResult()`, which callers recognise by identity; evaluation never throws for a bad
// resource or call, nor runs out of memory on one: no value past 1 MiB is made (TAGWorkMeter).
//
// What an event may cost: nothing is built, copied, kept or logged before it is paid for, so an
// evaluation builds no more than TAGWorkMeter::kBytesPerStep bytes for each step it was charged
// (it holds at most about twice that at once, with the text a call renders from the values it is
// handed): with the largest budget and its reserve, at most about 640 MB. Its thread's processor
// time is judged at every step and inside every search, and no single call into a library runs
// long between two judgements (TAGRegexCost bounds compiles and searches before they run): an
// event takes at most a microsecond of one core for each step of its budget, 1 s at least, and
// a quarter more from the reserve (1.25 s for a small container, 5 s for the largest budget),
// and one piece of work that nothing stops more (a step, a compile or a stretch of a search
// reckoned before it ran, a call's work on the bytes it was paid for), whatever the container.
// `evaluateTags` never throws. Tests of containers made to cost, and of generated hostile ones,
// hold every event to these bounds on the thread's own clock.
//
// A spent budget decides fairly: rules are walked, and the tags they select fire, in the
// container's order; each predicate and each tag pays for its own work, and once the main part
// of a budget is spent each may still take its share of the reserve, so one of a few steps is
// still decided or fired while one that needs more is cut (its rule undecided, the tag held
// back).
//
// How an implementation plugs in: every tag, predicate and macro is a subclass of
// TAGFunctionCallImplementation with a function id ("_img", "_ua", ...), its required property
// keys, `isCacheable` (a tag answers false: it must fire on every event that selects it) and
// `evaluate`, which receives the call's properties with every macro reference already expanded
// (tags act as a side effect and answer TAGTypes::defaultValue()). The runtime registers the
// custom function call "_func", the 9 predicates and the 25 macros itself; the container passes
// any further tag implementations to `runtimeWithResource` as `trackingTags`, made for this
// runtime (a tag that needs the data layer is given it there). They are registered after "_func"
// in the order given, and an id already registered raises platform::Exception
// "IllegalArgumentException" ("Duplicate function type name: <id>"), as does an implementation
// without an id. A call whose function id has no implementation is logged and does nothing.
//
// Threads: any thread may evaluate. `evaluateTags` holds the runtime's (recursive) lock for its
// whole run, so two events never interleave and `currentEventName` is stable meanwhile;
// `evaluateMacroReference` takes no runtime lock: the caches, the event name and each call's
// properties guard themselves. Register implementations only before the runtime is shared.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Guarded.h"
#include "platform/foundation/Mutex.h"
#include "tagmanager/predicates/TAGRegexCache.h"
#include "tagmanager/runtime/TAGAddRemoveSetPopulator.h"
#include "tagmanager/runtime/TAGCostLimitedCache.h"
#include "tagmanager/runtime/TAGCustomEvaluator.h"
#include "tagmanager/runtime/TAGExpandedResource.h"
#include "tagmanager/runtime/TAGFunctionCallImplementation.h"
#include "tagmanager/runtime/TAGMacroInfo.h"
#include "tagmanager/runtime/TAGWorkMeter.h"
#include "tagmanager/values/TAGBooleanAndStatic.h"
#include "tagmanager/values/TAGPValueAndStatic.h"
#include "tagmanager/values/TAGSetAndStatic.h"

class TAGDataLayer;

using TAGFunctionCallImplementationRef = std::shared_ptr<TAGFunctionCallImplementation>;
// Function id to implementation.
using TAGImplementationMap = std::map<std::string, TAGFunctionCallImplementationRef>;

class TAGRuntime : public std::enable_shared_from_this<TAGRuntime> {
 public:
  using Result = std::shared_ptr<const TAGPValueAndStatic>;
  using TrackingTags = std::vector<TAGFunctionCallImplementationRef>;

  // Each cache holds static results up to this total cost (serialised bytes of the values, plus
  // the name's UTF-16 length for macro values).
  static constexpr std::size_t kCacheCostLimit = 1 << 20;
  // How deep one evaluation may nest expansions (a macro reference, a list, map or template
  // level each count one). A chain of macros that refer to one another further than this
  // answers the default result instead of running the stack out.
  static constexpr std::size_t kMaxExpansionDepth = 200;
  // How much work one evaluation (one event's rules and tags, or one macro's value) may do, in
  // steps (TAGWorkMeter: a rule walked, a predicate met or an expansion made is one, bytes
  // rendered, copied or searched pay by their number, a regular expression for its matching).
  // Counting work, a container is cut at the same point on every machine whatever its load. The
  // budget is sized from the container: `kBaseEvaluationSteps` for the bytes an honest
  // container's values take, plus what its rules and reads cost when nothing is cut
  // (TAGEvaluationCost), and never more than `kMaxEvaluationSteps`, however large or hostile the
  // container. Its reserve is `kUnitSteps` for each predicate its rules hold and each tag they
  // add, and at most a quarter of the budget. Once the budget is spent, a predicate still to be
  // met or a tag still to fire takes at most its share of the reserve: past it the predicate is
  // undecided (and so is its rule) and the tag is held back; a macro still to be worked out
  // outside any of them is the default result.
  static constexpr std::size_t kBaseEvaluationSteps = 1'000'000;
  static constexpr std::size_t kMaxEvaluationSteps = 4'000'000;
  // What a predicate or a tag of a few steps takes: the reserve holds this much for each.
  static constexpr std::size_t kUnitSteps = 16;
  // The processor time of its thread one evaluation may take: this much for each step of its
  // budget (a step of an honest container's work takes well under it: 100,000 rules of six
  // reads take 0.7 us a step), and never less than `kMinEvaluationCpu`. Its reserve is a
  // quarter more. The thread's time catches the work steps do not see: a compile, a comparison
  // inside a search, an implementation's own work.
  static constexpr std::chrono::nanoseconds kCpuPerStep = std::chrono::microseconds(1);
  static constexpr std::chrono::nanoseconds kMinEvaluationCpu = std::chrono::seconds(1);
  // Static expansions are written back into their calls until they total this much (serialised,
  // a shared part counted in full by each call that holds it): past it they are worked out again
  // (the caches still serve), so a container cannot grow the memory it holds event after event.
  static constexpr std::size_t kWriteBackLimit = std::size_t{16} << 20;
  // The most distinct lines one evaluation logs as it goes (TAGLog::Quota: a line repeated is
  // written once); a line at its end says how many more were left out.
  static constexpr std::size_t kMaxLogLinesPerEvaluation = 32;

  // Null (after an error line) when `resource` is null. `dataLayer` feeds the "_v" macro; the two
  // evaluators run the application's macro and tag handlers for "_func" (null: "_func" answers
  // what a handler that answers nothing gives).
  static std::shared_ptr<TAGRuntime> runtimeWithResource(
      std::shared_ptr<const TAGExpandedResource> resource, std::shared_ptr<TAGDataLayer> dataLayer,
      std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
      std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator,
      const TrackingTags& trackingTags = {});

  TAGRuntime(const TAGRuntime&) = delete;
  TAGRuntime& operator=(const TAGRuntime&) = delete;

  // Fires every tag the rules select for the event.
  void evaluateTags(const std::string& eventName) EXCLUDES(evaluationMutex_);
  // The macro's value now; `defaultResult()` on any failure, never null.
  Result evaluateMacroReference(const std::string& name);

  // The event being evaluated; none outside `evaluateTags`.
  std::optional<std::string> currentEventName() const { return _currentEventName.get(); }
  void setCurrentEventName(std::optional<std::string> name) {
    _currentEventName.set(std::move(name));
  }

  // The one result every failure answers (TAGTypes::defaultValue(), static).
  static const Result& defaultResult();

  const std::shared_ptr<const TAGExpandedResource>& resource() const { return _resource; }
  // The resource's rules, in its order.
  const std::vector<TAGRuleRef>& rules() const { return _rules; }
  const TAGImplementationMap& trackingTagMap() const { return _trackingTagMap; }
  const TAGImplementationMap& predicateMap() const { return _predicateMap; }
  const TAGImplementationMap& macroMap() const { return _macroMap; }
  const TAGCostLimitedCache<std::shared_ptr<TAGExpandedFunctionCall>, Result>& functionCallCache()
      const {
    return _functionCallCache;
  }
  const TAGCostLimitedCache<std::string, Result>& macroEvaluationCache() const {
    return _macroEvaluationCache;
  }

  // The step budget of each evaluation, sized from the resource unless set (only before the
  // runtime is shared; tests that spend it set a small one).
  std::size_t maxEvaluationSteps() const { return maxEvaluationSteps_; }
  void setMaxEvaluationSteps(std::size_t steps) { maxEvaluationSteps_ = steps; }
  // The processor time of its thread each evaluation may take before its reserve, sized from the
  // step budget unless set (only before the runtime is shared; tests of many containers set a
  // small one, sanitizer builds a larger one; none: sized again).
  TAGWorkMeter::Duration maxEvaluationCpu() const;
  void setMaxEvaluationCpu(std::optional<TAGWorkMeter::Duration> cpu) { maxEvaluationCpu_ = cpu; }
  // What one evaluation may take of each budget, its reserves included.
  TAGWorkMeter::Limits evaluationLimits() const;

  // What the latest evaluation that ended did: the steps and bytes it charged, the largest value
  // it built or handed to a call, and how many cuts it met.
  struct Work {
    std::size_t steps = 0;
    std::uint64_t bytes = 0;
    std::size_t largestValue = 0;
    std::uint64_t cuts = 0;
  };
  Work lastEvaluationWork() const { return lastWork_.get(); }

  // Register one implementation in the matching map (only before the runtime is shared).
  void addMacro(TAGFunctionCallImplementationRef implementation);
  void addTrackingTag(TAGFunctionCallImplementationRef implementation);
  void addPredicate(TAGFunctionCallImplementationRef implementation);
  // Raises "IllegalArgumentException" for an implementation without an id or an id already in
  // `map`.
  static void addFunctionImplToDict(TAGImplementationMap& map,
                                    TAGFunctionCallImplementationRef implementation);
  // The text of the call's "instance_name" property.
  static std::string functionNameFromFunctionCall(const TAGExpandedFunctionCall& call);
  static TAGMacroInfo& addOrGetMacroInfoForKey(const std::string& name,
                                               std::map<std::string, TAGMacroInfo>& macroLookup);

 private:
  // What one evaluation shares down its recursion and across its tags: its work meter (made the
  // thread's current one while it runs), whether the budget line was logged, the first undecided
  // rule with how many were undecided, and the first tag held back with how many were, for the
  // lines that name them at the end.
  struct Evaluation {
    explicit Evaluation(const TAGWorkMeter::Limits& limits) : meter(limits) {}
    TAGWorkMeter meter;
    bool spentLogged = false;
    const TAGExpandedRule* firstUndecided = nullptr;
    const char* firstUndecidedReason = "";
    std::size_t undecidedRules = 0;
    const TAGExpandedFunctionCall* firstHeldBack = nullptr;
    const char* firstHeldBackReason = "";
    std::size_t heldBackTags = 0;
    // Log lines its quota left out.
    std::size_t linesLeftOut = 0;
  };

  // What one branch of an evaluation carries: the macro names being expanded (a name met again
  // is a cycle) and how deep it has nested. Whether a result was cut short is read from the
  // meter's count of cuts: none of those results is cached or written back (with more budget,
  // or from a shallower start, they may well differ).
  struct Pending {
    explicit Pending(Evaluation& owner) : evaluation(owner) {}
    std::set<std::string> macroNames;
    std::size_t depth = 0;
    Evaluation& evaluation;
  };
  class PartsSize;
  enum class RuleOutcome { Passed, Failed, Undecided };
  struct RuleResult {
    RuleOutcome outcome;
    bool isStatic;
  };

  // True once the work under way may not go on (the evaluation's budgets, or a unit's share of
  // their reserves, spent): logged the first time the main part of a budget is, and counted as a
  // cut each time.
  bool budgetIsSpent(Pending& pending);
  // Logs, the first time only, that the main part of a budget is spent, once it is.
  static void logSpentOnce(Evaluation& evaluation);
  // Counts one step of work; false (as `budgetIsSpent`) when there is none left.
  bool chargeStep(Pending& pending);
  // Counts the steps `bytes` rendered, copied or searched cost; false as `chargeStep`.
  bool chargeBytes(Pending& pending, std::size_t bytes);
  void noteUndecidedRule(const TAGExpandedRule& rule, Evaluation& evaluation);
  void noteHeldBackTag(const TAGExpandedFunctionCall& tag, Evaluation& evaluation);
  // The lines that name the evaluation's undecided rules and held-back tags; its work kept for
  // `lastEvaluationWork`.
  void finishEvaluation(const Evaluation& evaluation);
  // The instance name of a call, or its function id when it has none.
  static std::string callName(const TAGExpandedFunctionCall& call);
  // Writes a static expansion back into its call while the write-back limit allows.
  void writeBack(TAGExpandedFunctionCall& call, const TAGPValue::Ref& value,
                 const std::string& key);
  // "rule <n> (adds a, b; removes c)": its place in the resource and the instance names of the
  // tags and macro calls it adds and removes.
  std::string ruleName(const TAGExpandedRule& rule) const;

  TAGRuntime(std::shared_ptr<const TAGExpandedResource> resource,
             std::shared_ptr<TAGDataLayer> dataLayer);
  void registerImplementations(std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
                               std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator,
                               const TrackingTags& trackingTags);
  void buildMacroLookup();
  // The step budget the resource's rules and reads need, within the bounds.
  std::size_t sizeBudget() const;

  std::shared_ptr<const TAGSetAndStatic> calculateTagsToRunForRules(
      const std::vector<TAGRuleRef>& rules, Evaluation& evaluation);
  std::shared_ptr<const TAGSetAndStatic> calculateMacrosToRunForRules(
      const std::vector<TAGRuleRef>& rules, const TAGMacroInfo& info, Pending& pending);
  std::shared_ptr<const TAGSetAndStatic> calculateGenericToRunForRules(
      const std::vector<TAGRuleRef>& rules, Pending& pending,
      const TAGAddRemoveSetPopulator& populator);
  // The selected tags in the order the resource's rules first add them.
  std::vector<std::shared_ptr<TAGExpandedFunctionCall>> inResourceOrder(
      const TAGFunctionCallSet& tags) const;
  // Fires one selected tag as a unit of work of its own, or holds it back.
  void fireTag(const std::shared_ptr<TAGExpandedFunctionCall>& tag, Evaluation& evaluation);
  RuleResult evaluatePredicatesInRule(const TAGExpandedRule& rule, Pending& pending);
  // The predicate's answer, or null when it was cut short: the budget was spent before it or
  // while its arguments were worked out, or anything it ran (its own test, a macro it reads)
  // was cut.
  std::shared_ptr<const TAGBooleanAndStatic> evaluatePredicate(
      const std::shared_ptr<TAGExpandedFunctionCall>& predicate, Pending& pending);
  Result evaluateMacroReferenceWithCycleDetection(const std::string& name, Pending& pending);

  Result expandMacrosForValue(const TAGPValue::Ref& value, Pending& pending);
  Result expandListValue(const TAGPValue::Ref& value, Pending& pending);
  Result expandMapValue(const TAGPValue::Ref& value, Pending& pending);
  Result expandMacroReferenceValue(const TAGPValue::Ref& value, Pending& pending);
  Result expandTemplateValue(const TAGPValue::Ref& value, Pending& pending);
  Result executeFunction(const std::shared_ptr<TAGExpandedFunctionCall>& call,
                         const TAGImplementationMap& implementationMap, Pending& pending);

  // Set at creation, read-only afterwards.
  const std::shared_ptr<const TAGExpandedResource> _resource;
  const std::shared_ptr<TAGDataLayer> dataLayer_;
  const std::vector<TAGRuleRef> _rules;
  TAGImplementationMap _trackingTagMap;
  TAGImplementationMap _predicateMap;
  TAGImplementationMap _macroMap;
  std::map<std::string, TAGMacroInfo> _macroLookup;
  std::size_t maxEvaluationSteps_ = kMaxEvaluationSteps;
  std::optional<TAGWorkMeter::Duration> maxEvaluationCpu_;
  // Each rule's place in the resource (from 1), for log lines.
  std::unordered_map<const TAGExpandedRule*, std::size_t> ruleNumbers_;
  // Each tag's place among those the rules add, in the resource's order.
  std::unordered_map<const TAGExpandedFunctionCall*, std::size_t> tagOrder_;
  // The units of work that share an evaluation's reserve: the predicates of the rules, and the
  // tags they add.
  std::size_t units_ = 0;

  // Guard themselves.
  const std::shared_ptr<TAGRegexCache> regexCache_ = std::make_shared<TAGRegexCache>();
  TAGCostLimitedCache<std::shared_ptr<TAGExpandedFunctionCall>, Result> _functionCallCache{
      kCacheCostLimit};
  TAGCostLimitedCache<std::string, Result> _macroEvaluationCache{kCacheCostLimit};

  // Held for the whole of `evaluateTags`; a tag that pushes an event from inside may re-enter.
  platform::RecursiveMutex evaluationMutex_;

  platform::Guarded<std::optional<std::string>> _currentEventName;
  platform::Guarded<Work> lastWork_;
  // Serialised bytes written back into calls so far.
  std::atomic<std::size_t> writtenBack_{0};
};
