#include "tagmanager/predicates/TAGRegexCost.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

// What ICU's compile costs, in units of about a nanosecond, as measured on ICU 72: each byte
// of the pattern, once (a megabyte of alternatives: 70 ms); each byte one and a half times more
// for each quantifier (loops and look-behinds make the compile quadratic: 32,000 "a{1000}" took
// 8.4 s); each set, and each code point a set holds (a tenth of
// a unit) or closes over when case is ignored (five units: every code point's case closure, 3 to
// 6 ms a set of all of them, a property in a set closed over twice).
constexpr std::uint64_t kCostPerByte = 80;
constexpr std::uint64_t kSetCost = 2'000;
constexpr std::uint64_t kFoldedCostPerCodePoint = 5;
constexpr std::uint64_t kCodePointsPerPlainUnit = 10;

// Code points a set may hold: every one, and the predefined classes that are not every one.
constexpr std::uint64_t kAllCodePoints = 0x110000;
constexpr std::uint64_t kWordCodePoints = 150'000;
constexpr std::uint64_t kDigitCodePoints = 700;
constexpr std::uint64_t kSpaceCodePoints = 32;

// The UTF-16 units a UTF-8 byte stands for: a lead byte its character's, a continuation none.
std::uint64_t unitsOf(unsigned char byte) {
  if ((byte & 0xC0) == 0x80) return 0;
  return byte >= 0xF0 ? 2 : 1;
}

}  // namespace

// One pass over the pattern. Literal runs end only where ICU's must (a group's edge or an
// alternative), so a run never reads shorter than ICU's literal; sets are sized by their
// contents where those are plain characters and ranges, and as every code point otherwise.
class TAGRegexCost::Scanner {
 public:
  Scanner(std::string_view pattern, bool ignoreCase) : p_(pattern), ignoreCase_(ignoreCase) {}

  void scan() {
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '\\') {
        escape();
      } else if (c == '[') {
        set();
      } else if (startsWith("(?#")) {
        comment();
      } else if (c == '(' || c == ')' || c == '|') {
        endRun();
        group();
      } else {
        if (c == '*' || c == '+' || c == '?' || c == '{') ++quantifiers_;
        literal(1);
      }
    }
    endRun();
  }

  std::uint64_t compileCost() const {
    const std::uint64_t bytes = p_.size();
    const std::uint64_t codePoints = freeSpacing_ ? sets_ * kAllCodePoints : setCodePoints_;
    const std::uint64_t setCost =
        sets_ * kSetCost +
        (ignoreCase_ ? codePoints * kFoldedCostPerCodePoint : codePoints / kCodePointsPerPlainUnit);
    return bytes * kCostPerByte + bytes * quantifiers_ * 3 / 2 + setCost;
  }
  // In free-spacing mode white space and comments do not end a literal: it may be as long as the
  // pattern.
  std::uint64_t longestLiteral() const { return freeSpacing_ ? allUnits_ : longest_; }
  bool hasBackReference() const { return backReference_; }
  bool ignoresCase() const { return ignoreCase_; }

 private:
  bool startsWith(std::string_view text) const { return p_.substr(i_, text.size()) == text; }
  bool atEnd() const { return i_ >= p_.size(); }
  // Counts `bytes` bytes from here as literal text and moves past them.
  void literal(std::size_t bytes) {
    for (std::size_t end = std::min(i_ + bytes, p_.size()); i_ < end; ++i_) {
      const std::uint64_t units = unitsOf(static_cast<unsigned char>(p_[i_]));
      run_ += units;
      allUnits_ += units;
    }
  }
  // One whole character (a UTF-8 sequence) as literal text.
  void literalCharacter() {
    literal(1);
    while (!atEnd() && unitsOf(static_cast<unsigned char>(p_[i_])) == 0) literal(1);
  }
  void endRun() {
    longest_ = std::max(longest_, run_);
    run_ = 0;
  }
  // Counts literal text up to and including `close` (or to the end).
  void literalThrough(char close) {
    while (!atEnd() && p_[i_] != close) literal(1);
    literal(1);
  }

  void escape() {
    literal(1);
    if (atEnd()) return;
    const char c = p_[i_];
    if (c == 'Q') {
      // Quoted to "\E": all of it literal.
      const std::size_t end = p_.find("\\E", i_);
      literal(end == std::string_view::npos ? p_.size() - i_ : end + 2 - i_);
      return;
    }
    if ((c >= '1' && c <= '9') || (c == 'k' && startsWith("k<"))) backReference_ = true;
    if (c == 'p' || c == 'P') {
      ++sets_;
      setCodePoints_ += kAllCodePoints;
    }
    literalCharacter();
    // The braces of "\p{...}", "\N{...}", "\x{...}" and the name of "\k<...>".
    if (!atEnd() && (p_[i_] == '{' || (c == 'k' && p_[i_] == '<'))) {
      literalThrough(p_[i_] == '{' ? '}' : '>');
    }
  }

  void comment() {
    // "(?#...)" is dropped from the pattern: the literal on either side may join.
    literalThrough(')');
  }

  // A group's edge or an alternative. "(?" opens a group of a kind: "(?flags)" or "(?flags:"
  // turn case folding or free spacing on from here (taken for the whole pattern), and a
  // look-behind makes the compile quadratic as a quantifier does.
  void group() {
    if (!startsWith("(?")) {
      literal(1);
      return;
    }
    flags();
    if (startsWith("(?<=") || startsWith("(?<!")) ++quantifiers_;
    literal(2);
  }
  void flags() {
    for (std::size_t j = i_ + 2; j < p_.size(); ++j) {
      const char c = p_[j];
      if (c == 'i') ignoreCase_ = true;
      if (c == 'x') freeSpacing_ = true;
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) break;
    }
  }

  // A set from its "[" to its "]": its bytes count as literal too (a set ends ICU's literal, so
  // counting it can only make a run longer), every set nested in it counts as every code point.
  void set() {
    ++sets_;
    literal(1);
    if (!atEnd() && p_[i_] == '^') literal(1);
    int depth = 1;
    // The character before, which a "-" may make the start of a range.
    std::uint32_t previous = 0;
    bool hasPrevious = false;
    bool range = false;
    const auto add = [&](std::optional<std::uint32_t> character, std::uint64_t codePoints) {
      if (character && range && hasPrevious) {
        setCodePoints_ += *character > previous ? *character - previous : 0;
        hasPrevious = false;
      } else {
        setCodePoints_ += codePoints;
        hasPrevious = character.has_value();
        previous = character.value_or(0);
      }
      range = false;
    };
    while (!atEnd() && depth > 0) {
      const char c = p_[i_];
      if (c == '\\') {
        add(setEscape(), 1);
        continue;
      }
      if (c == '[') {
        ++sets_;
        ++depth;
        add(std::nullopt, kAllCodePoints);
      } else if (c == ']') {
        --depth;
        add(std::nullopt, 0);
      } else if (c == '-' && hasPrevious && !range) {
        range = true;
      } else {
        add(decodeCharacter(), 1);
        continue;
      }
      literal(1);
    }
  }

  // An escape inside a set: the character it stands for, or none (a class or a property,
  // already counted).
  std::optional<std::uint32_t> setEscape() {
    literal(1);
    if (atEnd()) return std::nullopt;
    const char c = p_[i_];
    switch (c) {
      case 'd':
        setCodePoints_ += kDigitCodePoints;
        literal(1);
        return std::nullopt;
      case 's':
        setCodePoints_ += kSpaceCodePoints;
        literal(1);
        return std::nullopt;
      case 'w':
        setCodePoints_ += kWordCodePoints;
        literal(1);
        return std::nullopt;
      case 'x':
      case 'u':
      case 'U':
        return hexEscape(c);
      case 'N':
      case 'p':
      case 'P':
      case 'Q':
      default:
        break;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Any other lettered escape (a property, a named character, another class): every code
      // point, and the braces it may carry.
      setCodePoints_ += kAllCodePoints;
      literal(1);
      if (!atEnd() && p_[i_] == '{') literalThrough('}');
      return std::nullopt;
    }
    return decodeCharacter();
  }

  // "\xhh", "\x{h...}", "\uhhhh" or "\Uhhhhhhhh", at the letter. Digits that name no code
  // point read as the first past them all.
  std::optional<std::uint32_t> hexEscape(char letter) {
    literal(1);
    const bool braced = letter == 'x' && !atEnd() && p_[i_] == '{';
    if (braced) literal(1);
    const std::size_t most = braced ? p_.size() : letter == 'x' ? 2 : letter == 'u' ? 4 : 8;
    std::size_t digits = 0;
    while (digits < most && i_ + digits < p_.size() &&
           std::isxdigit(static_cast<unsigned char>(p_[i_ + digits]))) {
      ++digits;
    }
    std::uint64_t value = kAllCodePoints;
    std::from_chars(p_.data() + i_, p_.data() + i_ + digits, value, 16);
    literal(digits);
    if (braced) literalThrough('}');
    return static_cast<std::uint32_t>(std::min(value, kAllCodePoints));
  }

  // The character at `i_` (a UTF-8 sequence), moved past.
  std::uint32_t decodeCharacter() {
    const auto lead = static_cast<unsigned char>(p_[i_]);
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
    literal(1);
    for (int n = 0; n < extra && !atEnd(); ++n) {
      value = (value << 6) | (static_cast<unsigned char>(p_[i_]) & 0x3F);
      literal(1);
    }
    return value;
  }

  const std::string_view p_;
  bool ignoreCase_;
  std::size_t i_ = 0;
  std::uint64_t run_ = 0;
  std::uint64_t longest_ = 0;
  std::uint64_t allUnits_ = 0;
  std::uint64_t quantifiers_ = 0;
  std::uint64_t sets_ = 0;
  std::uint64_t setCodePoints_ = 0;
  bool backReference_ = false;
  bool freeSpacing_ = false;
};

TAGRegexCost::TAGRegexCost(std::string_view pattern, bool ignoreCase) {
  Scanner scanner(pattern, ignoreCase);
  scanner.scan();
  compileCost_ = scanner.compileCost();
  longestLiteral_ = scanner.longestLiteral();
  hasBackReference_ = scanner.hasBackReference();
  ignoresCase_ = scanner.ignoresCase();
}

std::uint64_t TAGRegexCost::longestComparison(std::uint64_t subjectUnits) const {
  // Case folding turns one unit into at most three ("ß" into "ss", and the like).
  const std::uint64_t literal = longestLiteral_ * (ignoresCase_ ? 3 : 1);
  return std::max(std::min(literal, subjectUnits), hasBackReference_ ? subjectUnits : 0);
}

std::uint64_t TAGRegexCost::searchCost(std::uint64_t subjectUnits) const {
  const std::uint64_t comparison = std::max<std::uint64_t>(longestComparison(subjectUnits), 1);
  return (subjectUnits + kStepsPerCallback) * comparison;
}

bool TAGRegexCost::searchFits(std::uint64_t subjectUnits) const {
  const std::uint64_t comparison = longestComparison(subjectUnits);
  return comparison <= kMaxComparison &&
         subjectUnits * std::max<std::uint64_t>(comparison, 1) <= kMaxSearchCost;
}
