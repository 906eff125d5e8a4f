#pragma once
// Value: the one loosely typed value of the platform layer, used for notification payloads,
// data-access results and user defaults. It holds null, a boolean, an integer, a double, a text,
// bytes, a date, an array, a dictionary or an opaque shared object.
//
// Typed reads come in two kinds: `asX()` answers only for a value of exactly that kind (absent
// otherwise), while `xValue()` follows the platform's number conversions (a text's leading
// integer, a boolean as 0 or 1, a double truncated) and answers 0 / empty where nothing converts.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

namespace platform {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Bytes = std::vector<std::uint8_t>;
using Date = std::chrono::system_clock::time_point;

// A date of any year a stored file can name: nanoseconds since 1970 in 128 bits, about 5e21
// years either way. The clock's `Date` counts 64-bit nanoseconds and reaches from 1678 to 2262
// only; a Value keeps its date in this wider form, so a date read from a file is written back as
// read whatever its year, and `Value::asDate()` gives the nearest `Date`.
using WideDate =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<__int128, std::nano>>;

// Seconds since 1970 as a double, and back: the platform's date arithmetic is in seconds. Dates
// reach from about 1678 to 2262; seconds outside that give the nearest end, never a wrapped date.
double toSeconds(Date date);
Date dateFromSeconds(double secondsSince1970);

// The same, counted from `reference` instead of 1970. Each way rounds once, to the nearest double
// or the nearest nanosecond, so there and back loses only what the other side cannot hold, and
// going again loses nothing more.
double toSeconds(Date date, Date reference);
Date dateFromSeconds(double seconds, Date reference);

// The same for wide dates, which hold every finite second count below 1e29 in magnitude: absent
// for NaN, an infinity or seconds beyond that, which name no time.
double toSeconds(WideDate date, Date reference);
std::optional<WideDate> wideDateFromSeconds(double seconds, Date reference);
// The nearest Date: a wide date before 1678 or after 2262 gives the first or last one.
Date narrowed(WideDate date);

// An object held by reference, of any class; read back with Value::object<T>().
struct ObjectRef {
  std::shared_ptr<void> pointer;
  std::type_index type = typeid(void);
  bool operator==(const ObjectRef& other) const { return pointer == other.pointer; }
};

class Value {
 public:
  enum class Kind { Null, Bool, Integer, Double, Text, Bytes, Date, Array, Dictionary, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(unsigned i) : v_(std::int64_t{i}) {}
  Value(long i) : v_(std::int64_t{i}) {}
  Value(long long i) : v_(std::int64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Bytes b) : v_(std::move(b)) {}
  Value(platform::Date d) : v_(platform::WideDate(d)) {}
  Value(platform::WideDate d) : v_(d) {}
  Value(platform::Array a) : v_(std::move(a)) {}
  Value(platform::Dictionary d) : v_(std::move(d)) {}
  Value(ObjectRef o) : v_(std::move(o)) {}

  // Wraps a shared object; null pointers make a null value.
  template <class T>
  static Value object(std::shared_ptr<T> p) {
    if (!p) return Value();
    return Value(ObjectRef{
        std::static_pointer_cast<void>(std::const_pointer_cast<std::remove_const_t<T>>(p)),
        typeid(std::remove_const_t<T>)});
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const {
    return kind() == Kind::Integer || kind() == Kind::Double || kind() == Kind::Bool;
  }

  // Exact reads: absent unless the value is of that kind (an integer also reads as a double).
  std::optional<bool> asBool() const;
  std::optional<std::int64_t> asInteger() const;
  std::optional<double> asDouble() const;
  const std::string* asText() const;
  const platform::Bytes* asBytes() const;
  // The date as the clock holds it (see `narrowed`), and as kept.
  std::optional<platform::Date> asDate() const;
  std::optional<platform::WideDate> asWideDate() const;
  const platform::Array* asArray() const;
  const platform::Dictionary* asDictionary() const;
  platform::Array* asArray();
  platform::Dictionary* asDictionary();

  // The object if this holds one of exactly class T, else null.
  template <class T>
  std::shared_ptr<T> object() const {
    auto* o = std::get_if<ObjectRef>(&v_);
    if (!o || o->type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(o->pointer);
  }
  // Identity of a held object (for sender filters), or null.
  const void* identity() const;

  // Platform conversions: numbers and texts convert, anything else gives 0 / false.
  std::int64_t integerValue() const;
  int intValue() const { return static_cast<int>(integerValue()); }
  double doubleValue() const;
  bool boolValue() const;
  // A text for texts and numbers (integral doubles without ".0"), empty otherwise.
  std::string stringValue() const;

  // Dictionary member, or a null value when this is not a dictionary or has no such key.
  const Value& operator[](const std::string& key) const;

  // A readable rendering for logs and test failures.
  std::string description() const;

  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, platform::Bytes,
               platform::WideDate, platform::Array, platform::Dictionary, ObjectRef>
      v_;
};

// The value a dictionary holds for `key`, if any.
const Value* find(const Dictionary& dictionary, const std::string& key);

// Platform text-to-number conversions: skip leading white space, optional sign, then digits;
// nothing that converts gives 0.
std::int64_t leadingInteger(std::string_view text);
double leadingDouble(std::string_view text);

// A number as the platform prints it: integers plainly, doubles with up to 17 significant
// digits and without a trailing ".0" when integral.
std::string formatNumber(double d);

}  // namespace platform
