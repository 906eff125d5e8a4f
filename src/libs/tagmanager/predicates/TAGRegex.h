#pragma once
// TAGRegex ("_re"): true when arg1 is empty, or the regular expression arg1 (ICU's dialect)
// finds a match anywhere in arg0; case-insensitive when "ignore_case" converts to true. A
// pattern that does not compile is false and not logged. A search that runs into the matching
// limits decides nothing (it may well have matched): the predicate is undecided, and so is its
// rule, whichever side the predicate is on.

#include <optional>
#include <string>

#include "tagmanager/predicates/TAGStringPredicate.h"

class TAGRegex : public TAGStringPredicate {
 public:
  static const char* functionId() { return "_re"; }
  static const char* ignoreCaseKey() { return "ignore_case"; }
  TAGRegex() : TAGStringPredicate(functionId()) {}

  std::optional<bool> evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                       const TAGPropertyMap& parameters) override;
};
