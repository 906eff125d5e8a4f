#pragma once
// TAGMacroInfo: what the runtime knows of one macro name: the rules that add or remove calls of
// that name (in the resource's order, each once), per rule the calls it adds and those it removes
// when it passes, and the default call used when no rule selects one. Filled while the runtime is
// made, read-only afterwards.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "tagmanager/runtime/TAGExpandedRule.h"

class TAGMacroInfo {
 public:
  using CallsByRule = std::map<TAGRuleRef, TAGFunctionCallSet>;

  // The rules, in the resource's order.
  const std::vector<TAGRuleRef>& rules() const { return _rules; }
  // Adds `rule` after the others, unless it is the last one added (the runtime adds a rule's
  // calls one after another, rule by rule).
  void addRule(const TAGRuleRef& rule) {
    if (_rules.empty() || _rules.back() != rule) _rules.push_back(rule);
  }
  const CallsByRule& addMacros() const { return _addMacros; }
  const CallsByRule& removeMacros() const { return _removeMacros; }
  // Null when there is none.
  const std::shared_ptr<TAGExpandedFunctionCall>& defaultFunctionCall() const {
    return _defaultFunctionCall;
  }
  void setDefaultFunctionCall(std::shared_ptr<TAGExpandedFunctionCall> call) {
    _defaultFunctionCall = std::move(call);
  }

  void addAddMacro(std::shared_ptr<TAGExpandedFunctionCall> call, const TAGRuleRef& rule) {
    _addMacros[rule].insert(std::move(call));
  }
  void addRemoveMacro(std::shared_ptr<TAGExpandedFunctionCall> call, const TAGRuleRef& rule) {
    _removeMacros[rule].insert(std::move(call));
  }

 private:
  std::vector<TAGRuleRef> _rules;
  CallsByRule _addMacros;
  CallsByRule _removeMacros;
  std::shared_ptr<TAGExpandedFunctionCall> _defaultFunctionCall;
};
