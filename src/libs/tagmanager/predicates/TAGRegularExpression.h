#pragma once
// TAGRegularExpression: a compiled regular expression in ICU's dialect (lookbehind, `\p{...}`,
// matching by code point over UTF-8 text), searched unanchored: a match anywhere in the text
// counts. Patterns come from containers fetched over the network, so neither a compile nor a
// search may run long inside ICU, where nothing can stop it: a pattern whose compile
// TAGRegexCost reckons too dear is refused before ICU sees it, and so is a search whose longest
// comparison or whose comparisons in all would be (both answer "too costly", which decides
// nothing). Every search runs under a step limit (about kTimeLimit milliseconds of
// backtracking) and a backtrack-memory limit; a search that reaches either ends without a match.
// Within an evaluation (a current TAGWorkMeter) a search pays for the comparisons it may make
// before ICU first calls back, before it runs (so a unit of work with a few steps left runs no
// dear search), pays its backtracking as it goes, and at each of ICU's callbacks (every start it
// tries, every 10,000 backtracking steps) asks the meter whether the evaluation may go on, which
// judges the thread's processor time; it stops once it may not, and reports every search it cut
// short as a cut. A search keeps nothing of its match but the one group its caller asks for, and
// pays for the text it converts (the subject, that group) before converting it: a pattern of many
// groups over a long text costs no more than one group does.
//
// Immutable once compiled; any thread may search, several at once.

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tagmanager/predicates/TAGRegexCost.h"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

class TAGRegularExpression {
 public:
  // ICU's time-limit units: matching steps calibrated to roughly one millisecond each.
  static constexpr std::int32_t kTimeLimit = 200;
  // Bytes of ICU's backtrack stack (kept on the heap, not the thread's stack).
  static constexpr std::int32_t kStackLimit = 1 << 20;
  // UTF-16 units a search may compare for a step of the evaluation's budget (about a
  // microsecond's comparing), paid before it runs (TAGRegexCost::searchCost).
  static constexpr std::uint64_t kSearchCostPerStep = 1'000;

  enum class Outcome { Match, NoMatch, LimitReached };
  struct Match {
    Outcome outcome = Outcome::NoMatch;
    // The group asked for (0: the whole match); none when none was asked for, the pattern has
    // no such group, or the group took no part in the match.
    std::optional<std::string> group;
  };
  // A compile: the expression, or none because the pattern does not compile (`error` says why)
  // or would cost too much to compile (`tooCostly`: nothing is decided of it).
  struct Compiled {
    std::shared_ptr<const TAGRegularExpression> expression;
    bool tooCostly = false;
    std::string error;
  };

  static Compiled compile(std::string_view pattern, bool ignoreCase);
  // The same, with the pattern's cost already reckoned.
  static Compiled compile(std::string_view pattern, bool ignoreCase, const TAGRegexCost& cost);
  ~TAGRegularExpression();

  // The first match in the whole text, with the text of `group` when one is asked for.
  // `LimitReached` when the search was cut short or refused as too costly.
  Match firstMatch(std::string_view text, std::optional<std::int32_t> group = std::nullopt) const;
  bool findsMatch(std::string_view text) const {
    return firstMatch(text).outcome == Outcome::Match;
  }

 private:
  TAGRegularExpression(std::unique_ptr<icu::RegexPattern> pattern, const TAGRegexCost& cost);
  const std::unique_ptr<icu::RegexPattern> pattern_;
  const TAGRegexCost cost_;
};
