/*
 * Decides which tags an event fires and fires them, and works out a macro's value on request.
 * runtimeWithResource registers the built-in predicates, macros and tracking tags, groups every
 * rule's macro calls by name and sizes the step budget from that grouping. An event walks every
 * rule in calculateGenericToRunForRules. Each predicate, macro and tag runs through
 * executeFunction, which expands its properties with expandMacrosForValue; that recursion goes
 * through lists, maps, templates and macro references and back into
 * evaluateMacroReferenceWithCycleDetection. Every step and byte is charged to one Evaluation's
 * meter, carried in a Pending with the nesting depth and the macro names being expanded; a cut
 * comes back as defaultResult and is summed up by finishEvaluation. Static results are cached per
 * call and per macro name, and static expansions are written back into calls up to a shared byte
 * limit.
 */
#include "tagmanager/runtime/TAGRuntime.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Utf16.h"
#include "platform/foundation/Value.h"
#include "tagmanager/base/TAGExceptionNames.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/container/TAGResourceUtil.h"
#include "tagmanager/macros/TAGAdClickReferrer.h"
#include "tagmanager/macros/TAGAdvertiserId.h"
#include "tagmanager/macros/TAGAdvertisingTrackingEnabledMacro.h"
#include "tagmanager/macros/TAGAppId.h"
#include "tagmanager/macros/TAGAppName.h"
#include "tagmanager/macros/TAGAppVersion.h"
#include "tagmanager/macros/TAGConstantMacro.h"
#include "tagmanager/macros/TAGCustomFunctionCall.h"
#include "tagmanager/macros/TAGDataLayerMacro.h"
#include "tagmanager/macros/TAGDeviceName.h"
#include "tagmanager/macros/TAGEncode.h"
#include "tagmanager/macros/TAGEventMacro.h"
#include "tagmanager/macros/TAGHashMacro.h"
#include "tagmanager/macros/TAGJoinerMacro.h"
#include "tagmanager/macros/TAGLanguage.h"
#include "tagmanager/macros/TAGMobileAdUniqueIdMacro.h"
#include "tagmanager/macros/TAGOsVersion.h"
#include "tagmanager/macros/TAGPlatform.h"
#include "tagmanager/macros/TAGRandom.h"
#include "tagmanager/macros/TAGRegexGroup.h"
#include "tagmanager/macros/TAGResolution.h"
#include "tagmanager/macros/TAGRuntimeVersion.h"
#include "tagmanager/macros/TAGSdkVersion.h"
#include "tagmanager/macros/TAGTime.h"
#include "tagmanager/macros/TAGTmVersionMacro.h"
#include "tagmanager/predicates/TAGContains.h"
#include "tagmanager/predicates/TAGEndsWith.h"
#include "tagmanager/predicates/TAGEquals.h"
#include "tagmanager/predicates/TAGGreaterEquals.h"
#include "tagmanager/predicates/TAGGreaterThan.h"
#include "tagmanager/predicates/TAGLessEquals.h"
#include "tagmanager/predicates/TAGLessThan.h"
#include "tagmanager/predicates/TAGPredicate.h"
#include "tagmanager/predicates/TAGRegex.h"
#include "tagmanager/predicates/TAGStartsWith.h"
#include "tagmanager/runtime/TAGAddRemoveMacrosPopulator.h"
#include "tagmanager/runtime/TAGAddRemoveTagsPopulator.h"
#include "tagmanager/runtime/TAGEvaluationCost.h"
#include "tagmanager/values/TAGTypes.h"
#include "tagmanager/values/TAGValueEscapeUtil.h"

namespace {

// A set of names as log lines show it: "{(a, b)}".
std::string describeNames(const std::set<std::string>& names) {
  std::string text = "{(";
  for (const auto& name : names) {
    // A line shows no more than this anyway: the rest is not copied.
    if (text.size() > TAGLog::kMaxLineBytes) {
      text += ", ...";
      break;
    }
    // Only the opening "{(" is two bytes long, so every name but the first gets a comma before it:
    // {"a","b"} gives "{(a, b)}", and an empty set gives "{()}".
    if (text.size() > 2) text += ", ";
    text += TAGLog::excerpt(name);
  }
  return text + ")}";
}

// Whether `value` is one of the properties, handed on as it is (nothing new was made).
bool isHandedOn(const TAGPValue::Ref& value, const TAGPropertyMap& properties) {
  // Compares with == on the references. executeFunction uses this so that a call returning one of
  // its own expanded properties does not pay for it a second time.
  for (const auto& [key, property] : properties) {
    if (property == value) return true;
  }
  return false;
}

// The key set is used both for the required-key check and for the log line shown when that check
// fails.
std::set<std::string> keysOf(const TAGPropertyMap& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// Counts one level of nesting for as long as it lives.
class DepthScope {
 public:
  // The destructor undoes the increment on every path out of the scope, including each early
  // return from expandMacrosForValue's switch. Copying is deleted so that one level is never taken
  // off twice.
  explicit DepthScope(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  std::size_t& depth_;
};

}  // namespace

// Callers detect failure by comparing against this one object with == (result == defaultResult()).
// A failure must therefore return this object, not a freshly made default.
const TAGRuntime::Result& TAGRuntime::defaultResult() {
  static const Result result = TAGPValueAndStatic::valueWithValue(TAGTypes::defaultValue(), true);
  return result;
}

std::shared_ptr<TAGRuntime> TAGRuntime::runtimeWithResource(
    std::shared_ptr<const TAGExpandedResource> resource, std::shared_ptr<TAGDataLayer> dataLayer,
    std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
    std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator,
    const TrackingTags& trackingTags) {
  // A null resource gives a null runtime after logging, not an exception.
  if (!resource) {
    TAGLog::error("resource cannot be nil");
    return nullptr;
  }
  // The runtime is owned by a shared_ptr before implementations are registered. That way
  // weak_from_this, handed to the event macro, refers to this runtime; inside the constructor it
  // would still be empty.
  std::shared_ptr<TAGRuntime> runtime(new TAGRuntime(std::move(resource), std::move(dataLayer)));
  runtime->registerImplementations(std::move(functionCallMacroEvaluator),
                                   std::move(functionCallTagEvaluator), trackingTags);
  runtime->buildMacroLookup();
  // This must come after buildMacroLookup, because TAGEvaluationCost reads _macroLookup by
  // reference.
  runtime->maxEvaluationSteps_ = runtime->sizeBudget();
  return runtime;
}

TAGRuntime::TAGRuntime(std::shared_ptr<const TAGExpandedResource> resource,
                       std::shared_ptr<TAGDataLayer> dataLayer)
    : _resource(std::move(resource)), dataLayer_(std::move(dataLayer)), _rules(_resource->rules()) {
  // Rules are numbered from 1 for log lines. units_ counts every predicate plus every distinct
  // tag. emplace keeps a tag's first position: if rule 1 adds T1 and T2 and rule 2 adds T2 and T3,
  // the order is T1:0, T2:1, T3:2, and 3 tag units are counted.
  for (std::size_t i = 0; i < _rules.size(); ++i) {
    const TAGExpandedRule& rule = *_rules[i];
    ruleNumbers_.emplace(&rule, i + 1);
    units_ += rule.positivePredicates().size() + rule.negativePredicates().size();
    for (const auto& tag : rule.addTags()) tagOrder_.emplace(tag.get(), tagOrder_.size());
  }
  units_ += tagOrder_.size();
}

void TAGRuntime::registerImplementations(
    std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
    std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator,
    const TrackingTags& trackingTags) {
  // Ids must be unique within each map, so a tracking tag with the same id as the custom call tag
  // makes addFunctionImplToDict throw out of runtimeWithResource. The same id may still appear in
  // both the tag map and the macro map.
  addTrackingTag(std::make_shared<TAGCustomFunctionCall>(std::move(functionCallTagEvaluator)));
  for (const auto& tag : trackingTags) addTrackingTag(tag);

  addPredicate(std::make_shared<TAGContains>());
  addPredicate(std::make_shared<TAGEndsWith>());
  addPredicate(std::make_shared<TAGEquals>());
  addPredicate(std::make_shared<TAGGreaterEquals>());
  addPredicate(std::make_shared<TAGGreaterThan>());
  addPredicate(std::make_shared<TAGLessEquals>());
  addPredicate(std::make_shared<TAGLessThan>());
  // TAGRegex and TAGRegexGroup share the one regexCache_.
  addPredicate(std::make_shared<TAGRegex>(regexCache_));
  addPredicate(std::make_shared<TAGStartsWith>());

  addMacro(std::make_shared<TAGAdvertiserId>());
  addMacro(std::make_shared<TAGAdvertisingTrackingEnabledMacro>());
  addMacro(std::make_shared<TAGAdClickReferrer>());
  addMacro(std::make_shared<TAGAppId>());
  addMacro(std::make_shared<TAGAppName>());
  addMacro(std::make_shared<TAGAppVersion>());
  addMacro(std::make_shared<TAGConstantMacro>());
  addMacro(std::make_shared<TAGCustomFunctionCall>(std::move(functionCallMacroEvaluator)));
  addMacro(std::make_shared<TAGDataLayerMacro>(dataLayer_));
  addMacro(std::make_shared<TAGDeviceName>());
  addMacro(std::make_shared<TAGEncode>());
  // The event macro gets only a weak reference, so it does not own the runtime that owns it.
  addMacro(std::make_shared<TAGEventMacro>(weak_from_this()));
  addMacro(std::make_shared<TAGTmVersionMacro>());
  addMacro(std::make_shared<TAGHashMacro>());
  addMacro(std::make_shared<TAGJoinerMacro>());
  addMacro(std::make_shared<TAGLanguage>());
  addMacro(std::make_shared<TAGMobileAdUniqueIdMacro>());
  addMacro(std::make_shared<TAGOsVersion>());
  addMacro(std::make_shared<TAGPlatform>());
  addMacro(std::make_shared<TAGRandom>());
  addMacro(std::make_shared<TAGRegexGroup>(regexCache_));
  addMacro(std::make_shared<TAGResolution>());
  addMacro(std::make_shared<TAGRuntimeVersion>());
  addMacro(std::make_shared<TAGSdkVersion>());
  addMacro(std::make_shared<TAGTime>());
}

void TAGRuntime::buildMacroLookup() {
  // The rule loop is the outer loop, so all of a rule's calls for a name are added in a row.
  // addRule's check against the last rule therefore lists each rule once per name, in resource
  // order.
  for (const auto& rule : _rules) {
    for (const auto& call : rule->addMacros()) {
      TAGMacroInfo& info =
          addOrGetMacroInfoForKey(functionNameFromFunctionCall(*call), _macroLookup);
      info.addRule(rule);
      info.addAddMacro(call, rule);
    }
    for (const auto& call : rule->removeMacros()) {
      TAGMacroInfo& info =
          addOrGetMacroInfoForKey(functionNameFromFunctionCall(*call), _macroLookup);
      info.addRule(rule);
      info.addRemoveMacro(call, rule);
    }
  }
  // The last call of a name not marked "not_default_macro" is the name's default.
  for (const auto& [name, calls] : _resource->allMacros()) {
    for (const auto& call : calls) {
      TAGPValue::Ref notDefault =
          call->propertyForKey(TAGExpandedFunctionCall::notDefaultMacroKey());
      if (notDefault && TAGTypes::valueToBoolean(notDefault)->boolValue()) continue;
      // Only an eligible call creates an entry here. A name whose calls are all marked gets an
      // entry only if some rule adds or removes it; otherwise reading it logs "Invalid macro".
      addOrGetMacroInfoForKey(name, _macroLookup).setDefaultFunctionCall(call);
    }
  }
}

std::size_t TAGRuntime::sizeBudget() const {
  // needed is the larger of one event's cost and each macro read alone. The total is the base plus
  // needed, clamped so it never passes kMaxEvaluationSteps: a huge need gives base + (max - base)
  // = max. This relies on kMaxEvaluationSteps being at least kBaseEvaluationSteps.
  TAGEvaluationCost cost(_macroLookup, kMaxExpansionDepth);
  std::size_t needed = cost.ofEvent(_rules);
  for (const auto& [name, info] : _macroLookup) needed = std::max(needed, cost.ofMacro(name));
  return kBaseEvaluationSteps + std::min(needed, kMaxEvaluationSteps - kBaseEvaluationSteps);
}

TAGWorkMeter::Duration TAGRuntime::maxEvaluationCpu() const {
  // An explicit maxEvaluationCpu_ wins. Otherwise time grows with the step budget, counted at no
  // more than kMaxEvaluationSteps steps, and never falls below kMinEvaluationCpu.
  if (maxEvaluationCpu_) return *maxEvaluationCpu_;
  return std::max(kMinEvaluationCpu, kCpuPerStep * static_cast<std::int64_t>(std::min(
                                                       maxEvaluationSteps_, kMaxEvaluationSteps)));
}

TAGWorkMeter::Limits TAGRuntime::evaluationLimits() const {
  TAGWorkMeter::Limits limits;
  limits.steps = maxEvaluationSteps_;
  // Enough for every unit to take a few steps past the budget.
  limits.reserveSteps = std::min(kUnitSteps * units_, maxEvaluationSteps_ / 4);
  limits.cpu = maxEvaluationCpu();
  limits.cpuReserve = limits.cpu / 4;
  limits.units = units_;
  return limits;
}

void TAGRuntime::addMacro(TAGFunctionCallImplementationRef implementation) {
  addFunctionImplToDict(_macroMap, std::move(implementation));
}

void TAGRuntime::addTrackingTag(TAGFunctionCallImplementationRef implementation) {
  addFunctionImplToDict(_trackingTagMap, std::move(implementation));
}

void TAGRuntime::addPredicate(TAGFunctionCallImplementationRef implementation) {
  addFunctionImplToDict(_predicateMap, std::move(implementation));
}

void TAGRuntime::addFunctionImplToDict(TAGImplementationMap& map,
                                       TAGFunctionCallImplementationRef implementation) {
  // A null implementation or an empty id is rejected, and so is an id already in this map. Either
  // one throws, which leaves the runtime half registered.
  if (!implementation || implementation->instanceFunctionId().empty()) {
    throw platform::Exception(kTAGIllegalArgumentException, "instanceFunctionId should be set");
  }
  const std::string& id = implementation->instanceFunctionId();
  if (map.count(id) != 0) {
    throw platform::Exception(kTAGIllegalArgumentException, "Duplicate function type name: " + id);
  }
  map.emplace(id, std::move(implementation));
}

std::string TAGRuntime::functionNameFromFunctionCall(const TAGExpandedFunctionCall& call) {
  // This is the name a macro call is filed under in _macroLookup and the first choice callName
  // shows.
  return *TAGTypes::valueToString(call.propertyForKey(TAGExpandedFunctionCall::instanceNameKey()));
}

TAGMacroInfo& TAGRuntime::addOrGetMacroInfoForKey(
    const std::string& name, std::map<std::string, TAGMacroInfo>& macroLookup) {
  // operator[] makes an empty TAGMacroInfo the first time a name is used. std::map references stay
  // valid when other names are inserted, so callers may hold the one returned.
  return macroLookup[name];
}

void TAGRuntime::evaluateTags(const std::string& eventName) {
  // The lock is recursive so that a tag pushing an event on the same thread can enter again. Each
  // event gets a fresh Evaluation with its own limits.
  platform::RecursiveMutexLock lock(evaluationMutex_);
  // A tag may push an event from inside; the outer event is current again afterwards.
  std::optional<std::string> outerEvent = currentEventName();
  setCurrentEventName(eventName);
  Evaluation evaluation(evaluationLimits());
  {
    // While the scope lives, this meter is the one that implementations paying for their own
    // results charge. The scope and quota end before finishEvaluation logs its summary.
    TAGWorkMeter::Scope scope(evaluation.meter);
    TAGLog::Quota quota(kMaxLogLinesPerEvaluation);
    auto tags = calculateTagsToRunForRules(_rules, evaluation);
    // Tags fire in the order rules add them, not in the set's order.
    for (const auto& tag : inResourceOrder(*tags->set())) fireTag(tag, evaluation);
    evaluation.linesLeftOut = quota.leftOut();
  }
  finishEvaluation(evaluation);
  setCurrentEventName(std::move(outerEvent));
}

std::vector<std::shared_ptr<TAGExpandedFunctionCall>> TAGRuntime::inResourceOrder(
    const TAGFunctionCallSet& tags) const {
  std::vector<std::shared_ptr<TAGExpandedFunctionCall>> ordered(tags.begin(), tags.end());
  // Every selected tag is one a rule adds, so each has its place.
  std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
    // at() throws if a tag has no place. Tags selected by calculateGenericToRunForRules all come
    // from some rule's additions, which the constructor numbered.
    return tagOrder_.at(a.get()) < tagOrder_.at(b.get());
  });
  return ordered;
}

void TAGRuntime::fireTag(const std::shared_ptr<TAGExpandedFunctionCall>& tag,
                         Evaluation& evaluation) {
  // Each tag pays for its own work, within its share once the budget is spent.
  TAGWorkMeter::Share share(evaluation.meter);
  Pending pending(evaluation);
  // The cut count is compared after the tag runs, and chargeStep notes a cut when the budget is
  // spent. So a tag skipped for lack of budget is counted as held back too, not only one whose run
  // was cut.
  const std::uint64_t cutsBefore = evaluation.meter.cuts();
  if (chargeStep(pending)) executeFunction(tag, _trackingTagMap, pending);
  // A call whose properties met a cut does not run: the tag is held back, as a rule is.
  if (evaluation.meter.cuts() != cutsBefore) noteHeldBackTag(*tag, evaluation);
}

TAGRuntime::Result TAGRuntime::evaluateMacroReference(const std::string& name) {
  // A lone macro read gets its own Evaluation and a fresh Pending, so the depth starts at zero and
  // no names are in progress.
  Evaluation evaluation(evaluationLimits());
  Result result;
  {
    TAGWorkMeter::Scope scope(evaluation.meter);
    TAGLog::Quota quota(kMaxLogLinesPerEvaluation);
    Pending pending(evaluation);
    result = evaluateMacroReferenceWithCycleDetection(name, pending);
    evaluation.linesLeftOut = quota.leftOut();
  }
  finishEvaluation(evaluation);
  return result;
}

bool TAGRuntime::budgetIsSpent(Pending& pending) {
  TAGWorkMeter& meter = pending.evaluation.meter;
  // Each time it finds the budget spent it records another cut, so callers comparing cut counts
  // see that something was skipped. Only the first report is logged.
  if (!meter.spent()) return false;
  logSpentOnce(pending.evaluation);
  meter.noteCut(meter.spentReason());
  return true;
}

void TAGRuntime::logSpentOnce(Evaluation& evaluation) {
  TAGWorkMeter& meter = evaluation.meter;
  // This logs once per evaluation, and only when the main budget (not just the reserve) is gone.
  // The message names milliseconds when CPU time ran out first, and steps otherwise.
  if (evaluation.spentLogged || !meter.mainSpent()) return;
  evaluation.spentLogged = true;
  const bool time = meter.cpuMainSpent();
  const std::string what =
      time ? std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(meter.cpuLimit()).count()) +
                 " ms of processor time"
           : std::to_string(meter.limit()) + " steps";
  TAGLog::error("Evaluation took more than " + what +
                ": the rules and tags left are worked out only where a few steps do");
}

bool TAGRuntime::chargeStep(Pending& pending) {
  // The step is charged even when it takes the meter past its limit; only then is the budget
  // checked.
  pending.evaluation.meter.charge(1);
  return !budgetIsSpent(pending);
}

bool TAGRuntime::chargeBytes(Pending& pending, std::size_t bytes) {
  pending.evaluation.meter.chargeBytes(bytes);
  return !budgetIsSpent(pending);
}

void TAGRuntime::noteUndecidedRule(const TAGExpandedRule& rule, Evaluation& evaluation) {
  // The post-increment sees 0 only for the first undecided rule. That rule and its cut reason are
  // kept for the single summary line, while later ones are only counted.
  if (evaluation.undecidedRules++ == 0) {
    evaluation.firstUndecided = &rule;
    evaluation.firstUndecidedReason = evaluation.meter.lastCutReason();
  }
}

void TAGRuntime::noteHeldBackTag(const TAGExpandedFunctionCall& tag, Evaluation& evaluation) {
  if (evaluation.heldBackTags++ == 0) {
    evaluation.firstHeldBack = &tag;
    evaluation.firstHeldBackReason = evaluation.meter.lastCutReason();
  }
}

void TAGRuntime::finishEvaluation(const Evaluation& evaluation) {
  const TAGWorkMeter& meter = evaluation.meter;
  // The totals of this evaluation are kept as lastWork_. At most three summary lines follow:
  // undecided rules, held-back tags and log lines left out.
  lastWork_.set(Work{meter.used(), meter.bytes(), meter.largestValue(), meter.cuts()});
  if (evaluation.undecidedRules > 0) {
    std::string line = "Rule " + ruleName(*evaluation.firstUndecided) + " could not be decided (" +
                       evaluation.firstUndecidedReason + ")";
    if (evaluation.undecidedRules > 1) {
      line += ", nor could " + std::to_string(evaluation.undecidedRules - 1) + " more";
    }
    TAGLog::error(line + ": what they add is left out and what they remove is removed");
  }
  if (evaluation.heldBackTags > 0) {
    std::string line = "Tag " + callName(*evaluation.firstHeldBack) + " could not be worked out (" +
                       evaluation.firstHeldBackReason + ")";
    if (evaluation.heldBackTags > 1) {
      line += ", nor could " + std::to_string(evaluation.heldBackTags - 1) + " more";
    }
    TAGLog::error(line + ": they did not fire");
  }
  if (evaluation.linesLeftOut > 0) {
    TAGLog::error(std::to_string(evaluation.linesLeftOut) +
                  " more log lines of the evaluation were left out (repeated, or past " +
                  std::to_string(kMaxLogLinesPerEvaluation) + ")");
  }
}

std::string TAGRuntime::callName(const TAGExpandedFunctionCall& call) {
  // The instance name comes first, then the function id, then "?" when the call has neither.
  std::string name = functionNameFromFunctionCall(call);
  if (!name.empty()) return name;
  auto function = call.propertyForKey(TAGExpandedFunctionCall::functionKey());
  return function ? function->functionId() : std::string("?");
}

std::string TAGRuntime::ruleName(const TAGExpandedRule& rule) const {
  // The result reads as, for example, "3 (adds T1, M1; removes T2)", with tags listed before
  // macros. The number is the 1-based position from the constructor; a rule not in this runtime
  // shows "?".
  auto number = ruleNumbers_.find(&rule);
  std::string name =
      number == ruleNumbers_.end() ? std::string("?") : std::to_string(number->second);
  const auto names = [](const TAGExpandedRule::Calls& first, const TAGExpandedRule::Calls& second) {
    std::string text;
    for (const auto* calls : {&first, &second}) {
      for (const auto& call : *calls) {
        if (!text.empty()) text += ", ";
        text += callName(*call);
      }
    }
    return text;
  };
  std::string adds = names(rule.addTags(), rule.addMacros());
  std::string removes = names(rule.removeTags(), rule.removeMacros());
  std::string effects;
  if (!adds.empty()) effects = "adds " + adds;
  if (!removes.empty()) effects += (effects.empty() ? "removes " : "; removes ") + removes;
  return effects.empty() ? name : name + " (" + effects + ")";
}

std::shared_ptr<const TAGSetAndStatic> TAGRuntime::calculateTagsToRunForRules(
    const std::vector<TAGRuleRef>& rules, Evaluation& evaluation) {
  Pending pending(evaluation);
  return calculateGenericToRunForRules(rules, pending, TAGAddRemoveTagsPopulator());
}

std::shared_ptr<const TAGSetAndStatic> TAGRuntime::calculateMacrosToRunForRules(
    const std::vector<TAGRuleRef>& rules, const TAGMacroInfo& info, Pending& pending) {
  return calculateGenericToRunForRules(
      rules, pending, TAGAddRemoveMacrosPopulator(info.addMacros(), info.removeMacros()));
}

std::shared_ptr<const TAGSetAndStatic> TAGRuntime::calculateGenericToRunForRules(
    const std::vector<TAGRuleRef>& rules, Pending& pending,
    const TAGAddRemoveSetPopulator& populator) {
  TAGFunctionCallSet add;
  TAGFunctionCallSet remove;
  bool isStatic = true;
  // With rule A passing and adding {X, Y} and rule B passing and removing {Y}, the selection is
  // {X}. If B is undecided instead, Y is still removed and the result is {X}. Any rule that is not
  // static, and any undecided one, makes the whole set non-static.
  for (const auto& rule : rules) {
    // Walking a rule is a step of its own, met or not: a macro read many times walks its rules
    // each time. One without predicates is decided without work, budget or not.
    pending.evaluation.meter.charge(1);
    RuleResult result = evaluatePredicatesInRule(*rule, pending);
    if (result.outcome == RuleOutcome::Passed) {
      populator.rulePassed(rule, add, remove);
    } else if (result.outcome == RuleOutcome::Undecided) {
      // It may have passed: whatever it would hold back is held back, and nothing it would
      // add is taken on its word.
      TAGFunctionCallSet notTaken;
      populator.rulePassed(rule, notTaken, remove);
      noteUndecidedRule(*rule, pending.evaluation);
    }
    isStatic = isStatic && result.isStatic;
  }
  auto selected = std::make_shared<TAGFunctionCallSet>();
  for (const auto& call : add) {
    if (remove.count(call) == 0) selected->insert(call);
  }
  return TAGSetAndStatic::setWithSet(std::move(selected), isStatic);
}

TAGRuntime::RuleResult TAGRuntime::evaluatePredicatesInRule(const TAGExpandedRule& rule,
                                                            Pending& pending) {
  // Three-valued: a predicate that fails the rule decides it, whatever another one left
  // undecided; without one, a predicate cut short (neither met nor unmet) leaves the rule
  // undecided on either side, so a limit never fires a tag that a negative predicate would
  // have held back, nor lets a tag through that a removing rule would have blocked.
  bool isStatic = true;
  // Negative predicates are met before positive ones, and the first one that decides ends the
  // rule. A positive predicate cut short followed by one that is unmet still gives Failed. A
  // result that is not a true boolean counts as unmet. A Failed result carries only the deciding
  // predicate's staticness.
  bool undecided = false;
  const auto meet = [&](const std::shared_ptr<TAGExpandedFunctionCall>& predicate,
                        bool failsWhenMet) -> std::optional<RuleResult> {
    auto result = evaluatePredicate(predicate, pending);
    if (!result) {
      undecided = true;
      return std::nullopt;
    }
    const bool met = result->boolean() && result->boolean()->boolValue();
    if (met == failsWhenMet) return RuleResult{RuleOutcome::Failed, result->isStatic()};
    isStatic = isStatic && result->isStatic();
    return std::nullopt;
  };
  for (const auto& predicate : rule.negativePredicates()) {
    if (auto failed = meet(predicate, true)) return *failed;
  }
  for (const auto& predicate : rule.positivePredicates()) {
    if (auto failed = meet(predicate, false)) return *failed;
  }
  if (undecided) return RuleResult{RuleOutcome::Undecided, false};
  return RuleResult{RuleOutcome::Passed, isStatic};
}

std::shared_ptr<const TAGBooleanAndStatic> TAGRuntime::evaluatePredicate(
    const std::shared_ptr<TAGExpandedFunctionCall>& predicate, Pending& pending) {
  // A unit of its own: once the budget is spent, one of a few steps is still decided.
  TAGWorkMeter::Share share(pending.evaluation.meter);
  // Null means undecided, which happens in three ways: the budget was spent before the predicate
  // ran, its properties or run met a cut, or it answered TAGPredicate's undecided value, which is
  // recorded as a regex-limit cut.
  if (!chargeStep(pending)) return nullptr;
  TAGWorkMeter& meter = pending.evaluation.meter;
  const std::uint64_t cutsBefore = meter.cuts();
  Result result = executeFunction(predicate, _predicateMap, pending);
  if (meter.cuts() != cutsBefore) return nullptr;
  if (result->value() == TAGPredicate::undecidedValue()) {
    meter.noteCut(TAGWorkMeter::kRegexLimit);
    return nullptr;
  }
  return TAGBooleanAndStatic::booleanWithBoolean(TAGTypes::valueToBoolean(result->value()),
                                                 result->isStatic());
}

TAGRuntime::Result TAGRuntime::evaluateMacroReferenceWithCycleDetection(const std::string& name,
                                                                        Pending& pending) {
  // The cache is checked before the lookup and the budget, so a cached name answers even once the
  // budget is spent.
  if (auto cached = _macroEvaluationCache.objectForKey(name)) return *cached;
  auto infoEntry = _macroLookup.find(name);
  if (infoEntry == _macroLookup.end()) {
    TAGLog::error("Invalid macro: " + TAGLog::excerpt(name));
    return defaultResult();
  }
  // The budget is checked before the macro's rules are walked and again after. Rules left
  // undecided by a spent budget could have chosen any call.
  if (budgetIsSpent(pending)) return defaultResult();
  const std::uint64_t cutsBefore = pending.evaluation.meter.cuts();
  const TAGMacroInfo& info = infoEntry->second;
  auto active = calculateMacrosToRunForRules(info.rules(), info, pending);
  // Rules left undecided once the budget is spent chose nothing for sure: no choice is taken.
  if (budgetIsSpent(pending)) return defaultResult();
  std::shared_ptr<TAGExpandedFunctionCall> call;
  if (!active->set()->empty()) {
    // With several calls active, the first in the set's order is used and a warning is logged.
    // With none active, the default call is used; with no default either, the result is
    // defaultResult.
    if (active->set()->size() > 1)
      TAGLog::warning("Multiple macros active for macroName " + TAGLog::excerpt(name));
    call = *active->set()->begin();
  } else {
    call = info.defaultFunctionCall();
  }
  if (!call) return defaultResult();

  Result result = executeFunction(call, _macroMap, pending);
  // defaultResult is left as it is so callers still recognise failure by comparing against it.
  // Otherwise the result is static only if both the rule choice and the call were static.
  if (result != defaultResult()) {
    result = TAGPValueAndStatic::valueWithValue(result->value(),
                                                active->isStatic() && result->isStatic());
  }
  if (result->isStatic() && pending.evaluation.meter.cuts() == cutsBefore) {
    // The result is cached only if nothing was cut since this macro began. Its cache cost is the
    // name's UTF-16 length plus the value's serialized size.
    _macroEvaluationCache.setObject(
        name, result, platform::utf16Length(name) + result->value()->serializedSize());
  }
  return result;
}

TAGRuntime::Result TAGRuntime::expandMacrosForValue(const TAGPValue::Ref& value, Pending& pending) {
  // A value without references is returned as static and costs nothing. The depth check comes
  // before the charge, so an over-deep value notes a kTooDeep cut and logs the names being
  // expanded without taking a step.
  if (!value->containsReferences()) return TAGPValueAndStatic::valueWithValue(value, true);
  if (pending.depth >= kMaxExpansionDepth) {
    TAGLog::error("Macro expansion deeper than " + std::to_string(kMaxExpansionDepth) +
                  " levels: " + describeNames(pending.macroNames));
    pending.evaluation.meter.noteCut(TAGWorkMeter::kTooDeep);
    return defaultResult();
  }
  if (!chargeStep(pending)) return defaultResult();
  // Every kind of value handled below recurses back here, so each nested level counts one step and
  // one level of depth.
  DepthScope depth(pending.depth);
  switch (value->type()) {
    case TAGPValue_Type::List:
      return expandListValue(value, pending);
    case TAGPValue_Type::Map:
      return expandMapValue(value, pending);
    case TAGPValue_Type::MacroReference:
      return expandMacroReferenceValue(value, pending);
    case TAGPValue_Type::Template:
      return expandTemplateValue(value, pending);
    default:
      TAGLog::error("Unknown type: " + std::to_string(static_cast<int>(value->type())));
      return defaultResult();
  }
}

// Adds up the parts of a value being built, so that it is cut as soon as they grow past the
// size a value may have, before the value is made (and before more of its parts are worked out).
class TAGRuntime::PartsSize {
 public:
  explicit PartsSize(TAGWorkMeter& meter) : meter_(meter) {}
  // False (a cut) once the parts so far are past the limit.
  bool add(const TAGPValue::Ref& part) {
    // Each part is clamped, and so is the total, at kMaxValueBytes + 1. The sum cannot overflow,
    // yet it stays large enough that admitValue refuses it.
    bytes_ = std::min(bytes_ + std::min(part->serializedSize(), TAGWorkMeter::kMaxValueBytes + 1),
                      TAGWorkMeter::kMaxValueBytes + 1);
    ++parts_;
    return meter_.admitValue(bytes_);
  }
  // What copying the parts into the new value touches.
  std::size_t copiedBytes() const { return parts_ * sizeof(TAGPValue::Ref); }

 private:
  TAGWorkMeter& meter_;
  std::size_t bytes_ = 0;
  std::size_t parts_ = 0;
};

TAGRuntime::Result TAGRuntime::expandListValue(const TAGPValue::Ref& value, Pending& pending) {
  TAGPValue::Builder builder = TAGResourceUtil::valueBuilderBasedOnValue(*value);
  PartsSize size(pending.evaluation.meter);
  // The first item that fails or pushes the size past the limit fails the whole list. Built
  // containers are marked non-static, so a call holding one is neither cached nor written back.
  for (const auto& item : value->listItemArray()) {
    Result expanded = expandMacrosForValue(item, pending);
    if (expanded == defaultResult() || !size.add(expanded->value())) return defaultResult();
    builder.addListItem(expanded->value());
  }
  if (!chargeBytes(pending, size.copiedBytes())) return defaultResult();
  return TAGPValueAndStatic::valueWithValue(builder.build(), false);
}

TAGRuntime::Result TAGRuntime::expandTemplateValue(const TAGPValue::Ref& value, Pending& pending) {
  TAGPValue::Builder builder = TAGResourceUtil::valueBuilderBasedOnValue(*value);
  PartsSize size(pending.evaluation.meter);
  for (const auto& token : value->templateTokenArray()) {
    Result expanded = expandMacrosForValue(token, pending);
    if (expanded == defaultResult() || !size.add(expanded->value())) return defaultResult();
    builder.addTemplateToken(expanded->value());
  }
  if (!chargeBytes(pending, size.copiedBytes())) return defaultResult();
  return TAGPValueAndStatic::valueWithValue(builder.build(), false);
}

TAGRuntime::Result TAGRuntime::expandMapValue(const TAGPValue::Ref& value, Pending& pending) {
  const auto& keys = value->mapKeyArray();
  const auto& values = value->mapValueArray();
  // Keys and values are paired by index, so arrays of different lengths are rejected. Both the key
  // and the value of each pair count as parts.
  if (keys.size() != values.size()) {
    TAGLog::error("Invalid serving value" + TAGLog::excerpt(value->description()));
    return defaultResult();
  }
  TAGPValue::Builder builder = TAGResourceUtil::valueBuilderBasedOnValue(*value);
  PartsSize size(pending.evaluation.meter);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Result key = expandMacrosForValue(keys[i], pending);
    if (key == defaultResult() || !size.add(key->value())) return defaultResult();
    Result item = expandMacrosForValue(values[i], pending);
    if (item == defaultResult() || !size.add(item->value())) return defaultResult();
    builder.addMapKey(key->value()).addMapValue(item->value());
  }
  if (!chargeBytes(pending, size.copiedBytes())) return defaultResult();
  return TAGPValueAndStatic::valueWithValue(builder.build(), false);
}

TAGRuntime::Result TAGRuntime::expandMacroReferenceValue(const TAGPValue::Ref& value,
                                                         Pending& pending) {
  const std::string& name = value->macroReference();
  // pending.macroNames holds the names being expanded on this path. The name is removed once its
  // evaluation returns, so reading the same macro twice side by side is not a cycle.
  if (pending.macroNames.count(name) != 0) {
    TAGLog::error("Macro cycle detected.  Current macro reference: " + TAGLog::excerpt(name) +
                  ".  Previous macro reference: " + describeNames(pending.macroNames) + ".");
    return defaultResult();
  }
  pending.macroNames.insert(name);
  Result result = evaluateMacroReferenceWithCycleDetection(name, pending);
  pending.macroNames.erase(name);
  // A failed macro stays the failure, escaped or not, so the call that refers to it fails too.
  if (result == defaultResult() || value->escapingArray().empty()) return result;
  // Each code is a step, and reads the text and writes it again: paid code by code before it
  // works, and cut as soon as the text it would make is past a value's size.
  TAGWorkMeter& meter = pending.evaluation.meter;
  const auto pay = [&](std::size_t read, std::size_t made) {
    // An escaping that reads and makes nothing still costs one step. Otherwise the bytes read and
    // made are charged, and the made text must fit a value's size.
    if (read == 0 && made == 0) return chargeStep(pending);
    return chargeBytes(pending, read + made) && meter.admitValue(made);
  };
  result = TAGValueEscapeUtil::applyEscapings(value->escapingArray(), std::move(result), pay);
  // A null result from applyEscapings becomes defaultResult, so callers see a failure.
  return result ? result : defaultResult();
}

TAGRuntime::Result TAGRuntime::executeFunction(const std::shared_ptr<TAGExpandedFunctionCall>& call,
                                               const TAGImplementationMap& implementationMap,
                                               Pending& pending) {
  TAGPValue::Ref function = call->propertyForKey(TAGExpandedFunctionCall::functionKey());
  if (!function) {
    TAGLog::error("No function id in properties");
    return defaultResult();
  }
  const std::string& functionId = function->functionId();
  auto implementationEntry = implementationMap.find(functionId);
  if (implementationEntry == implementationMap.end()) {
    TAGLog::error(TAGLog::excerpt(functionId) + " has no backing implementation.");
    return defaultResult();
  }
  TAGFunctionCallImplementation& implementation = *implementationEntry->second;
  // The cache is keyed by the call object. It is checked only after the function id and
  // implementation are found, so a call whose implementation is missing logs every time it runs.
  if (auto cached = _functionCallCache.objectForKey(call)) return *cached;

  bool isStatic = true;
  TAGPropertyMap expanded;
  TAGWorkMeter& meter = pending.evaluation.meter;
  const std::uint64_t cutsBefore = meter.cuts();
  std::size_t inputBytes = 0;
  // A snapshot: other threads may write static expansions back into the call meanwhile.
  for (const auto& [key, value] : call->propertiesMap()) {
    Result result = expandMacrosForValue(value, pending);
    if (result == defaultResult()) return defaultResult();
    const std::size_t size = result->value()->serializedSize();
    if (!meter.admitValue(size)) return defaultResult();
    // The byte sum saturates at kMaxCallInputBytes + 1, so a sum past the limit is still caught by
    // the admitValue check below without overflowing.
    inputBytes = std::min(inputBytes + size, TAGWorkMeter::kMaxCallInputBytes + 1);
    // Only a static expansion that changed the value, made before any cut, is written back.
    if (result->isStatic() && result->value() != value && meter.cuts() == cutsBefore) {
      writeBack(*call, result->value(), key);
    }
    isStatic = isStatic && result->isStatic();
    expanded.emplace(key, result->value());
  }
  // A call whose properties met a cut does not run: it would run on a guess.
  if (meter.cuts() != cutsBefore) return defaultResult();
  // Each property was already admitted on its own; this admits all of them together against the
  // call input limit.
  if (!meter.admitValue(inputBytes, TAGWorkMeter::kMaxCallInputBytes)) return defaultResult();

  if (!implementation.hasRequiredKeys(keysOf(expanded))) {
    std::string required = implementation.requiredKeys()
                               ? describeNames(*implementation.requiredKeys())
                               : std::string("(null)");
    TAGLog::error("Incorrect keys for function " + functionId + " required " + required + " had " +
                  describeNames(keysOf(expanded)));
    return defaultResult();
  }

  // A result is static only if every property was static and the implementation allows caching.
  isStatic = isStatic && implementation.isCacheable();
  // Paid before it runs: what it reads, it reads whole.
  if (implementation.readsPropertyBytes() && !chargeBytes(pending, inputBytes)) {
    return defaultResult();
  }
  TAGPValue::Ref value = implementation.evaluate(expanded);
  if (meter.cuts() != cutsBefore) {
    // A call may spend the budget inside, paying for what it copies or searches.
    logSpentOnce(pending.evaluation);
    return defaultResult();
  }
  // A null value from evaluate is treated as the default value.
  if (!value) value = TAGTypes::defaultValue();
  if (!isHandedOn(value, expanded) && value != TAGTypes::defaultValue()) {
    // A value it made: paid for, and no larger than any other.
    const std::size_t size = value->serializedSize();
    // An implementation that pays for its result is not charged again, but the result must still
    // fit a value's size.
    const bool paid = implementation.paysForItsResult() || chargeBytes(pending, size);
    if (!paid || !meter.admitValue(size)) return defaultResult();
  }
  Result result = TAGPValueAndStatic::valueWithValue(std::move(value), isStatic);
  // This cache entry's cost is the result's serialized size.
  if (isStatic && meter.cuts() == cutsBefore) {
    _functionCallCache.setObject(call, result, result->value()->serializedSize());
  }
  return result;
}

void TAGRuntime::writeBack(TAGExpandedFunctionCall& call, const TAGPValue::Ref& value,
                           const std::string& key) {
  const std::size_t size = value->serializedSize();
  // The loop reserves size bytes of a total shared by every thread. For example, with 10 bytes
  // left and a 20-byte value it returns, and the call keeps its unexpanded property. min guards
  // the subtraction once the total has passed the limit. compare_exchange_weak reloads written on
  // failure, so the check runs again against the new total.
  std::size_t written = writtenBack_.load();
  do {
    if (size > kWriteBackLimit - std::min(written, kWriteBackLimit)) return;
  } while (!writtenBack_.compare_exchange_weak(written, written + size));
  call.updateCacheablePropertyWithValue(value, key);
}
