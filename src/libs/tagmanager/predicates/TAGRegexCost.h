#pragma once
// TAGRegexCost: what a regular expression may cost ICU, reckoned from the pattern's text before
// ICU sees it, so that no single call into ICU runs long: ICU cannot be stopped inside a compile,
// nor inside the stretch of a search between two of its callbacks. A compile grows with the
// square of the pattern's quantifiers and with the code points its sets close over when case is
// ignored (10,000 case-insensitive classes of every code point: 39 s); a search compares a
// literal or a back-reference at one place without calling back (a 50,000-letter literal over
// 100,000 letters, case ignored: 15 s), and ICU calls back only every 10,000 of its steps. A
// compile is allowed when its reckoning is at most `kMaxCompileCost`; a search when the longest
// comparison one of its steps can make is at most `kMaxComparison` UTF-16 units and the subject's
// length times that comparison at most `kMaxSearchCost`.
//
// The reckoning means never to read a pattern as cheaper than ICU does (a test compiles, of each
// dear kind, the largest pattern it allows): where the text is not plain (a set of properties or
// of other sets, free-spacing mode, a quotation, a comment) it takes the dearest reading. It
// takes time in proportion to the pattern. Immutable; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

class TAGRegexCost {
 public:
  // A compile's reckoning is about a nanosecond of one core per unit on the machines the tests
  // run on: at most this is about 50 ms.
  static constexpr std::uint64_t kMaxCompileCost = 50'000'000;
  // The longest comparison one step of a search may make, in UTF-16 units: ICU's 10,000 steps
  // between two callbacks then compare at most 41 million units (a few tens of milliseconds).
  static constexpr std::uint64_t kMaxComparison = 4'096;
  // The subject's length times that comparison: what the search's comparisons may cost at most,
  // placed at every start (about a quarter of a second ignoring case).
  static constexpr std::uint64_t kMaxSearchCost = std::uint64_t{1} << 28;
  // ICU's backtracking steps between two of its callbacks.
  static constexpr std::uint64_t kStepsPerCallback = 10'000;

  TAGRegexCost(std::string_view pattern, bool ignoreCase);

  // The compile's reckoning, in units.
  std::uint64_t compileCost() const { return compileCost_; }
  bool compileFits() const { return compileCost_ <= kMaxCompileCost; }
  // The longest comparison one step of a search over `subjectUnits` UTF-16 units can make: a
  // literal (three times its length when case folding may expand it) or a back-reference (as
  // long as the subject), never more than the subject holds.
  std::uint64_t longestComparison(std::uint64_t subjectUnits) const;
  bool searchFits(std::uint64_t subjectUnits) const;
  // What a search's comparisons may cost before it is judged the first time, in UTF-16 units
  // compared: the longest comparison at every place of the subject, and at each of the steps ICU
  // takes before its first callback. A search pays for it before it runs.
  std::uint64_t searchCost(std::uint64_t subjectUnits) const;

  // The longest run of literal text, in UTF-16 units, before any case folding.
  std::uint64_t longestLiteral() const { return longestLiteral_; }
  bool hasBackReference() const { return hasBackReference_; }
  bool ignoresCase() const { return ignoresCase_; }

 private:
  class Scanner;

  std::uint64_t compileCost_ = 0;
  std::uint64_t longestLiteral_ = 0;
  bool hasBackReference_ = false;
  bool ignoresCase_ = false;
};
