/*
 * Reads ids from server JSON. `member` looks up a key and hands its value to `fromJson`, which
 * takes an unsigned, signed or string value. Strings go to `fromText`, a strict parse of an
 * optional minus sign followed by digits. Whatever `fromJson` reads then passes its `int` range
 * check.
 */
#include "model/IntegerId.h"

#include <limits>

namespace {

bool fitsInt(std::int64_t value) {
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

}  // namespace

std::optional<std::int64_t> IntegerId::fromText(std::string_view text) {
  std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  // Ten digits hold every `int`; more cannot be one, and would not fit the result either.
  if (text.size() == digits || text.size() - digits > 10) return std::nullopt;
  std::int64_t magnitude = 0;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    magnitude = magnitude * 10 + (text[i] - '0');
  }
  // Example: "-0042" gives digits=1 and magnitude 42, so the result is -42. A lone "-" was already
  // refused above, since its size equals digits.
  return digits ? -magnitude : magnitude;
}

std::optional<std::int64_t> IntegerId::fromJson(const nlohmann::json& value) {
  std::optional<std::int64_t> id;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Checked before the cast, since a uint64 above INT64_MAX would turn negative there and could
    // then pass fitsInt.
    if (number <= std::uint64_t{std::numeric_limits<int>::max()})
      id = static_cast<std::int64_t>(number);
  } else if (value.is_number_integer()) {
    id = value.get<std::int64_t>();
  } else if (value.is_string()) {
    id = fromText(value.get_ref<const std::string&>());
  }
  if (!id || !fitsInt(*id)) return std::nullopt;
  return id;
}

std::optional<std::int64_t> IntegerId::member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return fromJson(*found);
}
