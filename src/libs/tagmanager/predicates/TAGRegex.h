#pragma once
// TAGRegex ("_re"): true when arg1 is empty, or the regular expression arg1 (ICU's dialect)
// finds a match anywhere in arg0; case-insensitive when "ignore_case" converts to true. A
// pattern that does not compile is false and not logged. A search that runs into the matching
// limits, and a pattern or a search too costly to run (TAGRegexCost), decide nothing (it may
// well have matched): the predicate is undecided, and so is its rule, whichever side the
// predicate is on. Patterns are compiled once for the runtime (TAGRegexCache, shared with
// "_reg").

#include <memory>
#include <optional>
#include <string>

#include "tagmanager/predicates/TAGRegexCache.h"
#include "tagmanager/predicates/TAGStringPredicate.h"

class TAGRegex : public TAGStringPredicate {
 public:
  static const char* functionId() { return "_re"; }
  static const char* ignoreCaseKey() { return "ignore_case"; }
  explicit TAGRegex(std::shared_ptr<TAGRegexCache> cache = std::make_shared<TAGRegexCache>())
      : TAGStringPredicate(functionId()), cache_(std::move(cache)) {}

  std::optional<bool> evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                       const TAGPropertyMap& parameters) override;

 private:
  const std::shared_ptr<TAGRegexCache> cache_;
};
