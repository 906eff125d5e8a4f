#pragma once
// TAGValueEscapeUtil: the escapings a macro reference carries, applied to the macro's string
// result, and the URL percent-encoding the tag manager uses elsewhere. Only URI escaping (code
// 12) is carried out; any other code, or a holder whose value is not a string, is logged at
// error level and passed through unchanged. A list of codes logs at most one line for each
// cause (a value that is not a string stops the list there: no later code could apply either;
// unsupported codes are one line naming the first and how many more), and is paid for code by
// code through the caller's `Payment`, before each code reads or makes its text, so a long list
// of codes that each grow the text is stopped where its work passes the caller's bounds rather
// than once it is done. Stateless; any thread may call.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tagmanager/values/TAGPValueAndStatic.h"

class TAGValueEscapeUtil {
 public:
  TAGValueEscapeUtil() = delete;

  using Holder = std::shared_ptr<const TAGPValueAndStatic>;
  // Asked before each code does its work, with the bytes it is about to read and (asked again
  // once they are known) the bytes it is about to make; false stops the list.
  using Payment = std::function<bool(std::size_t read, std::size_t made)>;

  // Applies the codes in order, each to the result of the one before; null when `pay` stopped
  // the list. Without `pay` nothing is paid.
  static Holder applyEscapings(const std::vector<std::int32_t>& escapings, Holder value,
                               const Payment& pay = {});
  static Holder applyEscaping(std::int32_t escaping, Holder value);
  // The string percent-encoded, as a new String value with the same static flag.
  static Holder escapeUri(const Holder& value);

  // Percent-encodes the UTF-8 bytes of everything but ASCII letters, digits, "-", ".", "_" and
  // "~" (a space becomes "%20"); nullopt for text that is not UTF-8.
  static std::optional<std::string> urlEncode(std::string_view text);
  // The length `urlEncode` gives the text (the same for text that is not UTF-8: it is not read
  // for that).
  static std::size_t urlEncodedLength(std::string_view text);
  // Replaces every "%" and two hexadecimal digits by its byte ("+" stays "+"); nullopt for a
  // "%" without two digits or bytes that are not UTF-8.
  static std::optional<std::string> urlDecode(std::string_view text);

  // A String node that holds a string.
  static bool isValidStringType(const TAGPValue& value);
};
