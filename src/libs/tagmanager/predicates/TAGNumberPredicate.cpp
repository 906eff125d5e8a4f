/*
 * Converts both arguments to numbers and answers false when either gives the default number, which
 * is what a failed conversion yields. Otherwise it hands the two numbers to the subclass's numeric
 * test.
 */
#include "tagmanager/predicates/TAGNumberPredicate.h"

#include "tagmanager/values/TAGTypes.h"

std::optional<bool> TAGNumberPredicate::evaluateNoDefaultValues(const TAGPValue::Ref& arg0,
                                                                const TAGPValue::Ref& arg1,
                                                                const TAGPropertyMap& parameters) {
  auto subject = TAGTypes::valueToNumber(arg0);
  auto operand = TAGTypes::valueToNumber(arg1);
  if (subject == TAGTypes::defaultNumber() || operand == TAGTypes::defaultNumber()) return false;
  return evaluateWithArg0(*subject, *operand, parameters);
}
