/*
 * Implements "_reg". evaluate checks both arguments and the group number, then gets the compiled
 * pattern from the shared cache, keyed by pattern and case flag. It returns the requested group of
 * the first match, or the default value.
 */
#include "tagmanager/macros/TAGRegexGroup.h"

#include "tagmanager/base/TAGLog.h"
#include "tagmanager/predicates/TAGRegularExpression.h"
#include "tagmanager/values/TAGTypes.h"

TAGPValue::Ref TAGRegexGroup::evaluate(const TAGPropertyMap& parameters) {
  TAGPValue::Ref toMatch = propertyOf(parameters, toMatchKey());
  TAGPValue::Ref regex = propertyOf(parameters, regexKey());
  if (!toMatch || !regex || toMatch == TAGTypes::defaultValue() ||
      regex == TAGTypes::defaultValue()) {
    return TAGTypes::defaultValue();
  }
  bool ignoreCase = false;
  if (auto value = propertyOf(parameters, ignoreCaseKey())) {
    ignoreCase = TAGTypes::valueToBoolean(value)->boolValue();
  }
  std::int32_t group = 1;
  if (auto value = propertyOf(parameters, groupKey())) {
    auto number = TAGTypes::valueToNumber(value);
    // A group value that does not convert to a number comes back as the shared default number,
    // compared here by reference.
    if (number == TAGTypes::defaultNumber()) {
      TAGLog::error("Invalid group number: " + TAGLog::excerpt(*TAGTypes::valueToString(value)));
      return TAGTypes::defaultValue();
    }
    group = number->int32Value();
    if (group < 0) return TAGTypes::defaultValue();
  }
  std::string pattern = *TAGTypes::valueToString(regex);
  auto compiled = cache_->compiled(pattern, ignoreCase);
  // A pattern judged too costly gives the default value with no error line here, unlike a pattern
  // that does not compile.
  if (compiled->tooCostly) return TAGTypes::defaultValue();
  if (!compiled->expression) {
    TAGLog::error("Invalid regex pattern: " + TAGLog::excerpt(pattern));
    return TAGTypes::defaultValue();
  }
  auto match = compiled->expression->firstMatch(*TAGTypes::valueToString(toMatch), group);
  if (!match.group) return TAGTypes::defaultValue();
  return TAGTypes::objectToValue(TAGObject::string(std::move(*match.group)));
}
