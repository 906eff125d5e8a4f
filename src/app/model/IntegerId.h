#pragma once
// IntegerId: how an id in a server's answer is read (a user, a year, a class, a lecture, a
// region). An id is a JSON integer within `int`, or a text that is wholly a decimal integer of at
// most ten digits (an optional "-" before them). Anything else (`true`, "abc", "12abc", " 12",
// "12,5", a fraction, an object) is no id: read by its leading digits it would name another
// entry, or entry 0.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

class IntegerId {
 public:
  static std::optional<std::int64_t> fromText(std::string_view text);
  static std::optional<std::int64_t> fromJson(const nlohmann::json& value);
  // The member `key` of `object`, read as an id; nothing when absent or no id.
  static std::optional<std::int64_t> member(const nlohmann::json& object, const char* key);
};
