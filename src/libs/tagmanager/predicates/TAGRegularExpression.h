#pragma once
// TAGRegularExpression: a compiled regular expression in ICU's dialect (lookbehind, `\p{...}`,
// matching by code point over UTF-8 text), searched unanchored: a match anywhere in the text
// counts. Patterns come from containers fetched over the network, so every search runs under a
// step limit (about kTimeLimit milliseconds of matching) and a backtrack-memory limit; a search
// that reaches either ends without a match, so a runaway pattern costs a bounded amount of work.
// Within a rule evaluation (a current TAGWorkMeter) each search also pays its matching to the
// evaluation's meter, stops once that is spent, and reports every search it cut short as a cut.
// A search keeps nothing of its match but the one group its caller asks for, and pays for the
// text it converts (the subject, that group) before converting it: a pattern of many groups
// over a long text costs no more than one group does.
//
// Immutable once compiled; any thread may search.

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

class TAGRegularExpression {
 public:
  // ICU's time-limit units: matching steps calibrated to roughly one millisecond each.
  static constexpr std::int32_t kTimeLimit = 200;
  // Bytes of ICU's backtrack stack (kept on the heap, not the thread's stack).
  static constexpr std::int32_t kStackLimit = 1 << 20;

  enum class Outcome { Match, NoMatch, LimitReached };
  struct Match {
    Outcome outcome = Outcome::NoMatch;
    // The group asked for (0: the whole match); none when none was asked for, the pattern has
    // no such group, or the group took no part in the match.
    std::optional<std::string> group;
  };

  // Null when the pattern does not compile; `error` then says why.
  static std::unique_ptr<TAGRegularExpression> compile(std::string_view pattern, bool ignoreCase,
                                                       std::string* error = nullptr);
  ~TAGRegularExpression();

  // The first match in the whole text, with the text of `group` when one is asked for.
  Match firstMatch(std::string_view text, std::optional<std::int32_t> group = std::nullopt) const;
  bool findsMatch(std::string_view text) const {
    return firstMatch(text).outcome == Outcome::Match;
  }

 private:
  explicit TAGRegularExpression(std::unique_ptr<icu::RegexPattern> pattern);
  std::unique_ptr<icu::RegexPattern> pattern_;
};
