/*
 * Converts both arguments to strings and hands them to the subclass's evaluateWithArg0, unless
 * either has no string form.
 */
#include "tagmanager/predicates/TAGStringPredicate.h"

#include "tagmanager/values/TAGTypes.h"

std::optional<bool> TAGStringPredicate::evaluateNoDefaultValues(const TAGPValue::Ref& arg0,
                                                                const TAGPValue::Ref& arg1,
                                                                const TAGPropertyMap& parameters) {
  TAGString subject = TAGTypes::valueToString(arg0);
  TAGString operand = TAGTypes::valueToString(arg1);
  // The default string marks an argument with no string form: the answer is false, and the
  // subclass is not asked.
  if (subject == TAGTypes::defaultString() || operand == TAGTypes::defaultString()) return false;
  return evaluateWithArg0(*subject, *operand, parameters);
}
