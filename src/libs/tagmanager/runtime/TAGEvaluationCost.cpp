/*
 * Reckons, in meter steps, the work of an event's rules and the tags they add, or of one macro.
 * ofRule, ofCall, ofValue and ofMacro recurse into each other: a macro reference in a value leads
 * one level deeper into ofMacro, which costs that macro's rules and calls. Costs are memoised by
 * call and value address and by macro name. Every sum saturates at the largest size_t.
 */
#include "tagmanager/runtime/TAGEvaluationCost.h"

#include <algorithm>
#include <limits>

#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

// Saturating addition: 5 added to max - 3 gives max instead of wrapping around to 1.
std::size_t add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

}  // namespace

TAGEvaluationCost::TAGEvaluationCost(const std::map<std::string, TAGMacroInfo>& macros,
                                     std::size_t maxDepth)
    : macros_(macros), maxDepth_(maxDepth) {}

std::size_t TAGEvaluationCost::ofEvent(const std::vector<TAGRuleRef>& rules) {
  std::size_t cost = 0;
  // A set, so a tag added by several rules is costed once.
  std::set<const TAGExpandedFunctionCall*> tags;
  for (const auto& rule : rules) {
    cost = add(cost, ofRule(*rule, 0));
    for (const auto& tag : rule->addTags()) tags.insert(tag.get());
  }
  for (const auto* tag : tags) cost = add(cost, ofCall(*tag, 0));
  return cost;
}

std::size_t TAGEvaluationCost::ofMacro(const std::string& name) { return ofMacro(name, 0); }

std::size_t TAGEvaluationCost::ofRule(const TAGExpandedRule& rule, std::size_t depth) {
  // The rule's own step, then a step for each predicate met and what its call costs.
  std::size_t cost = 1;
  for (const auto* predicates : {&rule.negativePredicates(), &rule.positivePredicates()}) {
    // Each predicate costs one step for meeting it plus its call's cost. For example, two
    // predicates whose calls cost 3 each make the rule 1 + 4 + 4 = 9.
    for (const auto& predicate : *predicates) cost = add(cost, add(1, ofCall(*predicate, depth)));
  }
  return cost;
}

std::size_t TAGEvaluationCost::ofCall(const TAGExpandedFunctionCall& call, std::size_t depth) {
  // Memoised by address: a call met again returns the cost reckoned at its first depth.
  if (auto known = callCosts_.find(&call); known != callCosts_.end()) return known->second;
  // The bytes it reads as the container holds them, and one step more for what it makes.
  std::size_t bytes = 0;
  std::size_t cost = 1;
  for (const auto& [key, value] : call.propertiesMap()) {
    bytes = add(bytes, value->serializedSize());
    cost = add(cost, ofValue(value, depth));
  }
  // Integer division: bytes short of kBytesPerStep add nothing.
  cost = add(cost, bytes / TAGWorkMeter::kBytesPerStep);
  callCosts_.emplace(&call, cost);
  return cost;
}

std::size_t TAGEvaluationCost::ofValue(const TAGPValue::Ref& value, std::size_t depth) {
  // Values without references cost nothing, and so does any value at or past maxDepth_; neither is
  // memoised.
  if (!value->containsReferences() || depth >= maxDepth_) return 0;
  if (auto known = valueCosts_.find(value.get()); known != valueCosts_.end()) return known->second;
  // The expansion's own step, then its parts one level deeper.
  std::size_t cost = 1;
  switch (value->type()) {
    case TAGPValue_Type::MacroReference:
      cost = add(cost, ofMacro(value->macroReference(), depth + 1));
      break;
    case TAGPValue_Type::List:
      for (const auto& item : value->listItemArray()) cost = add(cost, ofValue(item, depth + 1));
      break;
    case TAGPValue_Type::Template:
      for (const auto& token : value->templateTokenArray())
        cost = add(cost, ofValue(token, depth + 1));
      break;
    case TAGPValue_Type::Map:
      for (const auto& key : value->mapKeyArray()) cost = add(cost, ofValue(key, depth + 1));
      for (const auto& item : value->mapValueArray()) cost = add(cost, ofValue(item, depth + 1));
      break;
    default:
      break;
  }
  valueCosts_.emplace(value.get(), cost);
  return cost;
}

std::size_t TAGEvaluationCost::ofMacro(const std::string& name, std::size_t depth) {
  if (auto known = macroCosts_.find(name); known != macroCosts_.end()) return known->second;
  auto info = macros_.find(name);
  // An unknown macro costs nothing. A name already in macrosInProgress_ is being costed further
  // up, so it counts zero, which ends a cycle of references.
  if (info == macros_.end() || !macrosInProgress_.insert(name).second) return 0;
  std::size_t cost = 0;
  for (const auto& rule : info->second.rules()) cost = add(cost, ofRule(*rule, depth));
  // Whichever call the rules choose: the costliest.
  std::size_t call = 0;
  if (const auto& fallback = info->second.defaultFunctionCall()) call = ofCall(*fallback, depth);
  for (const auto& [rule, calls] : info->second.addMacros()) {
    for (const auto& chosen : calls) call = std::max(call, ofCall(*chosen, depth));
  }
  // Removed before memoising, so later references read macroCosts_ instead of being taken for a
  // cycle.
  macrosInProgress_.erase(name);
  cost = add(cost, call);
  macroCosts_.emplace(name, cost);
  return cost;
}
