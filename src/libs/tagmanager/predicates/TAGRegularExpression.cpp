#include "tagmanager/predicates/TAGRegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

// What ICU's callbacks of one search reach: the evaluation's meter, and the places tried.
struct Probe {
  TAGWorkMeter* meter;
  std::uint32_t starts = 0;
};

// Asking the meter reads a clock (tens of nanoseconds): at every place a search tries it would
// take twenty times what a plain search of a long text does. A place compares at most
// TAGRegexCost::kMaxComparison units without backtracking, so this many places are still a
// fraction of a millisecond.
constexpr std::uint32_t kStartsPerJudgement = 64;

Probe& probeOf(const void* context) { return *static_cast<Probe*>(const_cast<void*>(context)); }

// Called by ICU for each unit of backtracking (10,000 steps): the evaluation pays for it, and a
// search goes no further once the evaluation may not.
UBool U_CALLCONV chargeUnit(const void* context, int32_t) {
  return probeOf(context).meter->charge(TAGWorkMeter::kStepsPerRegexUnit);
}

// Called by ICU at each place a search starts from: a search that backtracks little but
// compares much at each place is judged there.
UBool U_CALLCONV checkProgress(const void* context, int64_t) {
  Probe& probe = probeOf(context);
  return ++probe.starts % kStartsPerJudgement != 0 || !probe.meter->spent();
}

TAGRegularExpression::Match cutShort(TAGWorkMeter* meter, const char* reason) {
  if (meter) meter->noteCut(reason);
  return TAGRegularExpression::Match{TAGRegularExpression::Outcome::LimitReached, std::nullopt};
}

}  // namespace

TAGRegularExpression::Compiled TAGRegularExpression::compile(std::string_view pattern,
                                                             bool ignoreCase) {
  return compile(pattern, ignoreCase, TAGRegexCost(pattern, ignoreCase));
}

TAGRegularExpression::Compiled TAGRegularExpression::compile(std::string_view pattern,
                                                             bool ignoreCase,
                                                             const TAGRegexCost& cost) {
  Compiled compiled;
  if (!cost.compileFits()) {
    compiled.tooCostly = true;
    return compiled;
  }
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> icuPattern(icu::RegexPattern::compile(
      source, ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !icuPattern) {
    compiled.error = u_errorName(status);
    return compiled;
  }
  compiled.expression.reset(new TAGRegularExpression(std::move(icuPattern), cost));
  return compiled;
}

TAGRegularExpression::TAGRegularExpression(std::unique_ptr<icu::RegexPattern> pattern,
                                           const TAGRegexCost& cost)
    : pattern_(std::move(pattern)), cost_(cost) {}

TAGRegularExpression::~TAGRegularExpression() = default;

TAGRegularExpression::Match TAGRegularExpression::firstMatch(
    std::string_view text, std::optional<std::int32_t> group) const {
  Match result;
  TAGWorkMeter* meter = TAGWorkMeter::current();
  // The subject is converted whole (to UTF-16, twice its bytes at most): paid before.
  if (meter && !meter->chargeBytes(2 * text.size())) return cutShort(meter, meter->spentReason());
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // ICU compares a literal or a back-reference without calling back: bounded before it runs,
  // and paid for.
  const auto subjectUnits = static_cast<std::uint64_t>(subject.length());
  if (!cost_.searchFits(subjectUnits)) return cutShort(meter, TAGWorkMeter::kRegexTooCostly);
  if (meter && !meter->charge(cost_.searchCost(subjectUnits) / kSearchCostPerStep)) {
    return cutShort(meter, meter->spentReason());
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return result;
  matcher->setTimeLimit(kTimeLimit, status);
  matcher->setStackLimit(kStackLimit, status);
  Probe probe{meter};
  if (meter) {
    matcher->setMatchCallback(&chargeUnit, &probe, status);
    matcher->setFindProgressCallback(&checkProgress, &probe, status);
  }
  if (U_FAILURE(status)) return result;

  bool found = matcher->find(status);
  if (status == U_REGEX_STOPPED_BY_CALLER) return cutShort(meter, meter->spentReason());
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) {
    return cutShort(meter, TAGWorkMeter::kRegexLimit);
  }
  if (U_FAILURE(status) || !found) return result;

  result.outcome = Outcome::Match;
  if (!group || *group < 0 || *group > matcher->groupCount()) return result;
  UErrorCode groupStatus = U_ZERO_ERROR;
  const std::int32_t start = matcher->start(*group, groupStatus);
  const std::int32_t end = matcher->end(*group, groupStatus);
  if (start < 0 || U_FAILURE(groupStatus)) return result;
  // Its UTF-8 text is at most three bytes for each UTF-16 unit: paid before it is made.
  const auto units = static_cast<std::size_t>(end - start);
  if (meter && (!meter->chargeBytes(3 * units) || !meter->admitValue(units))) {
    if (meter->spent()) meter->noteCut(meter->spentReason());
    result.outcome = Outcome::LimitReached;
    return result;
  }
  std::string utf8;
  subject.tempSubStringBetween(start, end).toUTF8String(utf8);
  result.group = std::move(utf8);
  return result;
}
