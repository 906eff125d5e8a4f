#include "tagmanager/predicates/TAGRegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

// Called by ICU for each unit of matching (10,000 steps): the evaluation pays for it, and a
// search goes no further once the evaluation's budget is spent.
UBool U_CALLCONV chargeUnit(const void* context, int32_t) {
  auto* meter = static_cast<TAGWorkMeter*>(const_cast<void*>(context));
  return meter->charge(TAGWorkMeter::kStepsPerRegexUnit);
}

}  // namespace

std::unique_ptr<TAGRegularExpression> TAGRegularExpression::compile(std::string_view pattern,
                                                                    bool ignoreCase,
                                                                    std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      source, ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status) || !compiled) {
    if (error) *error = u_errorName(status);
    return nullptr;
  }
  return std::unique_ptr<TAGRegularExpression>(new TAGRegularExpression(std::move(compiled)));
}

TAGRegularExpression::TAGRegularExpression(std::unique_ptr<icu::RegexPattern> pattern)
    : pattern_(std::move(pattern)) {}

TAGRegularExpression::~TAGRegularExpression() = default;

TAGRegularExpression::Match TAGRegularExpression::firstMatch(
    std::string_view text, std::optional<std::int32_t> group) const {
  Match result;
  TAGWorkMeter* meter = TAGWorkMeter::current();
  // The subject is converted whole (to UTF-16, twice its bytes at most): paid before.
  if (meter && !meter->chargeBytes(2 * text.size())) {
    meter->noteCut(TAGWorkMeter::kBudgetSpent);
    result.outcome = Outcome::LimitReached;
    return result;
  }
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return result;
  matcher->setTimeLimit(kTimeLimit, status);
  matcher->setStackLimit(kStackLimit, status);
  if (meter) {
    if (!meter->charge(1)) {
      meter->noteCut(TAGWorkMeter::kBudgetSpent);
      result.outcome = Outcome::LimitReached;
      return result;
    }
    matcher->setMatchCallback(&chargeUnit, meter, status);
  }
  if (U_FAILURE(status)) return result;

  bool found = matcher->find(status);
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW ||
      status == U_REGEX_STOPPED_BY_CALLER) {
    result.outcome = Outcome::LimitReached;
    if (meter) {
      meter->noteCut(status == U_REGEX_STOPPED_BY_CALLER ? TAGWorkMeter::kBudgetSpent
                                                         : TAGWorkMeter::kRegexLimit);
    }
    return result;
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
    if (meter->spent()) meter->noteCut(TAGWorkMeter::kBudgetSpent);
    result.outcome = Outcome::LimitReached;
    return result;
  }
  std::string utf8;
  subject.tempSubStringBetween(start, end).toUTF8String(utf8);
  result.group = std::move(utf8);
  return result;
}
