/*
 * Carries Value's typed reads and platform conversions, the conversions between dates and seconds,
 * and the text and number helpers they use. A Value keeps each date as a WideDate, so the
 * Date-taking functions widen their argument and go through the WideDate path, and seconds come
 * back through wideDateFromSeconds and then narrowed, which clamps to the clock's span. Texts
 * convert through leadingInteger and leadingDouble, and doubles print through formatNumber.
 */
#include "platform/foundation/Value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <type_traits>
#include <utility>

namespace platform {

namespace {

using Wide = __int128;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// The split into seconds and nanoseconds divides raw counts by kNanosPerSecond, which is right
// only while both date types count nanoseconds; these assertions stop the build if either changes.
static_assert(std::is_same_v<Date::duration, std::chrono::nanoseconds>);
static_assert(std::is_same_v<WideDate::period, std::nano>);
// Seconds a wide date holds with room to spare for a reference date: 2^127 ns is about 1.7e29 s.
constexpr double kWideLimitSeconds = 1e29;

// A date as whole seconds since 1970, rounded down, and the nanoseconds past them.
std::pair<Wide, Wide> wholeSecondsAndNanos(WideDate date) {
  Wide count = date.time_since_epoch().count();
  Wide seconds = count / kNanosPerSecond;
  Wide nanos = count % kNanosPerSecond;
  // Integer division truncates toward zero, so a date before 1970 gets a negative remainder;
  // moving one second down makes it floor instead: a count of -1 ns gives -1 s and 999999999 ns.
  if (nanos < 0) return {seconds - 1, nanos + kNanosPerSecond};
  return {seconds, nanos};
}

}  // namespace

// A value-initialized Date is the clock's epoch, so this counts from 1970.
double toSeconds(Date date) { return toSeconds(date, Date()); }

double toSeconds(Date date, Date reference) { return toSeconds(WideDate(date), reference); }

double toSeconds(WideDate date, Date reference) {
  // Whole seconds and nanoseconds are taken apart in integers, so the only rounding is the
  // double's own: the reference's offset never meets the date's fraction inside a double.
  auto [seconds, nanos] = wholeSecondsAndNanos(date);
  auto [referenceSeconds, referenceNanos] = wholeSecondsAndNanos(WideDate(reference));
  // For a date at 1.5 s and a reference at 2.25 s: (1 - 2) + (500000000 - 250000000) / 1e9 =
  // -0.75.
  return static_cast<double>(seconds - referenceSeconds) +
         static_cast<double>(nanos - referenceNanos) / 1e9;
}

Date dateFromSeconds(double secondsSince1970) { return dateFromSeconds(secondsSince1970, Date()); }

Date dateFromSeconds(double seconds, Date reference) {
  // Seconds beyond every Date give the first or last one rather than a wrapped date. NaN is no
  // time at all.
  if (std::isnan(seconds)) return Date();
  auto wide = wideDateFromSeconds(seconds, reference);
  // Absent here means infinite or at least 1e29 in magnitude, where only the sign matters; a wide
  // date within that bound but outside Date's span is clamped by narrowed on the next line.
  if (!wide) return seconds > 0 ? Date::max() : Date::min();
  return narrowed(*wide);
}

std::optional<WideDate> wideDateFromSeconds(double seconds, Date reference) {
  // The bound keeps the count in range: 1e29 s is 1e38 ns, below the roughly 1.7e38 an __int128
  // holds, with room left for a reference date's few billion seconds.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= kWideLimitSeconds) return std::nullopt;
  // Whole seconds and the fraction apart, and the reference added in integers: nanoseconds
  // since 1970 exceed a double's precision.
  double whole = std::floor(seconds);
  auto [referenceSeconds, referenceNanos] = wholeSecondsAndNanos(WideDate(reference));
  Wide total = static_cast<Wide>(whole) + referenceSeconds;
  // The fraction lies in [0, 1) and is rounded to whole nanoseconds; a rounding up to 1e9 simply
  // carries into the next second through the sum below. For -0.25 s from 1970: whole is -1, nanos
  // is 750000000, and the count is -1e9 + 7.5e8 = -250000000 ns.
  Wide nanos = static_cast<Wide>(std::llround((seconds - whole) * 1e9)) + referenceNanos;
  return WideDate(WideDate::duration(total * kNanosPerSecond + nanos));
}

Date narrowed(WideDate date) {
  Wide count = date.time_since_epoch().count();
  // 2^63 ns is about 292 years from 1970, so any count past that becomes the last or first Date
  // rather than wrapping.
  if (count > std::numeric_limits<std::int64_t>::max()) return Date::max();
  if (count < std::numeric_limits<std::int64_t>::min()) return Date::min();
  return Date(Date::duration(static_cast<std::int64_t>(count)));
}

std::optional<bool> Value::asBool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return std::nullopt;
}

const std::string* Value::asText() const { return std::get_if<std::string>(&v_); }
const Bytes* Value::asBytes() const { return std::get_if<Bytes>(&v_); }
std::optional<Date> Value::asDate() const {
  if (auto* d = std::get_if<WideDate>(&v_)) return narrowed(*d);
  return std::nullopt;
}
std::optional<WideDate> Value::asWideDate() const {
  if (auto* d = std::get_if<WideDate>(&v_)) return *d;
  return std::nullopt;
}
const Array* Value::asArray() const { return std::get_if<Array>(&v_); }
const Dictionary* Value::asDictionary() const { return std::get_if<Dictionary>(&v_); }
Array* Value::asArray() { return std::get_if<Array>(&v_); }
Dictionary* Value::asDictionary() { return std::get_if<Dictionary>(&v_); }

const void* Value::identity() const {
  if (auto* o = std::get_if<ObjectRef>(&v_)) return o->pointer.get();
  return nullptr;
}

std::int64_t Value::integerValue() const {
  switch (kind()) {
    case Kind::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Kind::Integer:
      return std::get<std::int64_t>(v_);
    case Kind::Double: {
      double d = std::get<double>(v_);
      if (std::isnan(d)) return 0;
      // Doubles at or beyond 9.2e18 in magnitude clamp to the int64 limits before the cast, which
      // is undefined outside the int64 range; the cast itself truncates, so 2.9 gives 2 and -2.9
      // gives -2.
      if (d >= 9.2e18) return INT64_MAX;
      if (d <= -9.2e18) return INT64_MIN;
      return static_cast<std::int64_t>(d);
    }
    case Kind::Text:
      return leadingInteger(std::get<std::string>(v_));
    default:
      return 0;
  }
}

double Value::doubleValue() const {
  switch (kind()) {
    case Kind::Bool:
      return std::get<bool>(v_) ? 1.0 : 0.0;
    case Kind::Integer:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::Double:
      return std::get<double>(v_);
    case Kind::Text:
      return leadingDouble(std::get<std::string>(v_));
    default:
      return 0.0;
  }
}

bool Value::boolValue() const {
  if (auto* t = std::get_if<std::string>(&v_)) {
    // The platform reads a text as true when it starts (after blanks and sign/zeros) with
    // Y, y, T, t or a digit 1-9.
    for (char c : *t) {
      // Blanks, signs and zeros are skipped: "  -007" reads true at the 7, "000" runs out and
      // reads false, and "no" stops at the n and reads false.
      if (c == ' ' || c == '\t' || c == '\n' || c == '+' || c == '-' || c == '0') continue;
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
  }
  if (kind() == Kind::Double) return std::get<double>(v_) != 0.0;
  return integerValue() != 0;
}

std::string Value::stringValue() const {
  switch (kind()) {
    case Kind::Text:
      return std::get<std::string>(v_);
    case Kind::Bool:
      return std::get<bool>(v_) ? "1" : "0";
    case Kind::Integer:
      return std::to_string(std::get<std::int64_t>(v_));
    case Kind::Double:
      return formatNumber(std::get<double>(v_));
    default:
      return "";
  }
}

const Value& Value::operator[](const std::string& key) const {
  // A static null gives a reference that outlives the call, so lookups chain: v["a"]["b"] is null
  // whenever any step is missing.
  static const Value kNull;
  auto* d = asDictionary();
  if (!d) return kNull;
  auto it = d->find(key);
  return it == d->end() ? kNull : it->second;
}

std::string Value::description() const {
  std::ostringstream out;
  switch (kind()) {
    case Kind::Null:
      return "<null>";
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Double:
    case Kind::Text:
      return stringValue();
    case Kind::Bytes: {
      out << "<" << std::get<Bytes>(v_).size() << " bytes>";
      return out.str();
    }
    case Kind::Date:
      out << toSeconds(std::get<WideDate>(v_), Date()) << "s";
      return out.str();
    case Kind::Array: {
      out << "(";
      const auto& a = std::get<Array>(v_);
      for (size_t i = 0; i < a.size(); ++i) out << (i ? ", " : "") << a[i].description();
      out << ")";
      return out.str();
    }
    case Kind::Dictionary: {
      out << "{";
      bool first = true;
      for (const auto& [k, v] : std::get<Dictionary>(v_)) {
        out << (first ? "" : "; ") << k << " = " << v.description();
        first = false;
      }
      out << "}";
      return out.str();
    }
    case Kind::Object:
      out << "<object " << identity() << ">";
      return out.str();
  }
  return "";
}

const Value* find(const Dictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

std::int64_t leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t result = 0;
  bool overflow = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // The check stops before result * 10 + digit would pass INT64_MAX; an overflowing run of
    // digits then gives the limit of its sign, so twenty 9s give INT64_MAX.
    if (result > (INT64_MAX - digit) / 10) {
      overflow = true;
      break;
    }
    result = result * 10 + digit;
  }
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  return negative ? -result : result;
}

double leadingDouble(std::string_view text) {
  // strtod needs a NUL-terminated string and a string_view need not end in one, hence the copy.
  std::string copy(text);
  const char* start = copy.c_str();
  char* end = nullptr;
  double d = std::strtod(start, &end);
  return end == start ? 0.0 : d;
}

std::string formatNumber(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  // The shortest text of up to 17 significant digits that reads back as the same double.
  char buf[40];
  // Tries 15, 16 then 17 significant digits and keeps the first that reads back equal; 0.1 stops
  // at 15 as "0.1", and if none matches earlier the 17-digit text is what stays in buf.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

}  // namespace platform
