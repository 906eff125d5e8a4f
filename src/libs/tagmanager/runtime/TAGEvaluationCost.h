#pragma once
// TAGEvaluationCost: how many steps (TAGWorkMeter's) the evaluations of one resource take when
// nothing is cached and nothing cut: an event walks every rule and meets its predicates, expands
// every macro reference they read (a macro pays for the rules that choose its call and for the
// costliest of its calls) and works out every tag a rule adds; a macro's value alone costs what
// reading it does. The runtime sizes its step budget from this, so that a container is given
// the work it honestly needs, however many rules and reads it has.
//
// A call's bytes count as the container holds its properties, with a step for what it makes
// (the size of worked-out values is known only once they are worked out: the budget's base is for
// them), and nesting deeper than the runtime's own limit counts nothing (the runtime cuts it
// there). Each macro,
// call and value is costed once, so the whole takes time in proportion to the resource; the sums
// saturate at the largest size_t. Made and used on one thread.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tagmanager/runtime/TAGExpandedRule.h"
#include "tagmanager/runtime/TAGMacroInfo.h"

class TAGEvaluationCost {
 public:
  // `macros` (the runtime's lookup by name) must outlive this object; `maxDepth` is the runtime's
  // expansion limit.
  TAGEvaluationCost(const std::map<std::string, TAGMacroInfo>& macros, std::size_t maxDepth);

  // One event: every rule of `rules`, and every tag they add.
  std::size_t ofEvent(const std::vector<TAGRuleRef>& rules);
  // The value of the macro `name`, read from outside any other evaluation.
  std::size_t ofMacro(const std::string& name);

 private:
  std::size_t ofRule(const TAGExpandedRule& rule, std::size_t depth);
  std::size_t ofCall(const TAGExpandedFunctionCall& call, std::size_t depth);
  std::size_t ofValue(const TAGPValue::Ref& value, std::size_t depth);
  std::size_t ofMacro(const std::string& name, std::size_t depth);

  const std::map<std::string, TAGMacroInfo>& macros_;
  const std::size_t maxDepth_;
  std::unordered_map<std::string, std::size_t> macroCosts_;
  // Macros being costed: a name met again is a cycle, which the runtime cuts at once.
  std::set<std::string> macrosInProgress_;
  std::unordered_map<const TAGExpandedFunctionCall*, std::size_t> callCosts_;
  std::unordered_map<const TAGPValue*, std::size_t> valueCosts_;
};
