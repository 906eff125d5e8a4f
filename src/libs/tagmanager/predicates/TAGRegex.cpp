/*
 * Decides "_re" for a subject and a pattern. It reads ignore_case from the parameters, takes the
 * compile from the shared cache, and turns the search's outcome into true, false or undecided.
 */
#include "tagmanager/predicates/TAGRegex.h"

#include "tagmanager/predicates/TAGRegularExpression.h"
#include "tagmanager/values/TAGTypes.h"

std::optional<bool> TAGRegex::evaluateWithArg0(const std::string& arg0, const std::string& arg1,
                                               const TAGPropertyMap& parameters) {
  bool ignoreCase = false;
  if (auto it = parameters.find(ignoreCaseKey()); it != parameters.end() && it->second) {
    ignoreCase = TAGTypes::valueToBoolean(it->second)->boolValue();
  }
  // An empty pattern is true before any compile or search, whatever the subject.
  if (arg1.empty()) return true;
  auto compiled = cache_->compiled(arg1, ignoreCase);
  if (compiled->tooCostly) return std::nullopt;
  if (!compiled->expression) return false;
  switch (compiled->expression->firstMatch(arg0).outcome) {
    case TAGRegularExpression::Outcome::Match:
      return true;
    case TAGRegularExpression::Outcome::NoMatch:
      return false;
    case TAGRegularExpression::Outcome::LimitReached:
      break;
  }
  // Reached only from LimitReached: the search was cut short or refused, so nothing is decided.
  return std::nullopt;
}
