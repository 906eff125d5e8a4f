/*
 * Frames every predicate. `evaluate` checks the map for the shared default value and for both
 * arguments, then asks the subclass's test. A yes or no is wrapped as a new Boolean, and an
 * undecided answer becomes the shared undecided node.
 */
#include "tagmanager/predicates/TAGPredicate.h"

#include "tagmanager/values/TAGTypes.h"

TAGPredicate::TAGPredicate(std::string functionId)
    : TAGFunctionCallImplementation(std::move(functionId),
                                    std::set<std::string>{arg0Key(), arg1Key()}) {}

const TAGPValue::Ref& TAGPredicate::undecidedValue() {
  // Allocated once and never freed, so its identity stays fixed and valid even at exit.
  static const TAGPValue::Ref* const instance =
      new TAGPValue::Ref(TAGTypes::objectToValue(TAGObject(TAGBoolean::booleanWithBool(false))));
  return *instance;
}

TAGPValue::Ref TAGPredicate::evaluate(const TAGPropertyMap& parameters) {
  // Starting at false means a default value or a missing or null argument yields a fresh false
  // Boolean, not the undecided node.
  std::optional<bool> answer = false;
  bool anyDefault = false;
  for (const auto& [key, value] : parameters) {
    if (value == TAGTypes::defaultValue()) anyDefault = true;
  }
  if (!anyDefault) {
    auto arg0 = parameters.find(arg0Key());
    auto arg1 = parameters.find(arg1Key());
    if (arg0 != parameters.end() && arg1 != parameters.end() && arg0->second && arg1->second) {
      answer = evaluateNoDefaultValues(arg0->second, arg1->second, parameters);
    }
  }
  if (!answer) return undecidedValue();
  return TAGTypes::objectToValue(TAGObject(TAGBoolean::booleanWithBool(*answer)));
}
