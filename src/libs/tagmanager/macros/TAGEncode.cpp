/*
 * Implements the "_enc" macro. arg0 is read as text and turned into bytes by the input format. The
 * size the output format would give is then checked against the value-size limit, and only then is
 * the text encoded. Every failure returns the shared default value: missing or empty input, an
 * unknown format, a decoder that throws, or an oversized result. An oversized result is also
 * reported to the current evaluation's work meter.
 */
#include "tagmanager/macros/TAGEncode.h"

#include "platform/foundation/Assert.h"
#include "tagmanager/base/TAGLog.h"
#include "tagmanager/runtime/TAGWorkMeter.h"
#include "tagmanager/values/TAGBase16.h"
#include "tagmanager/values/TAGBase64Encoder.h"
#include "tagmanager/values/TAGTypes.h"

TAGPValue::Ref TAGEncode::evaluate(const TAGPropertyMap& parameters) {
  TAGPValue::Ref arg0 = propertyOf(parameters, arg0Key());
  if (!arg0) return TAGTypes::defaultValue();
  std::string text = *TAGTypes::valueToString(arg0);
  // An empty text stops here, before any format is read, so empty input with an unknown format
  // writes no error line.
  if (text.empty()) return TAGTypes::defaultValue();
  std::string inputFormat = "text";
  if (auto value = propertyOf(parameters, inputFormatKey())) {
    inputFormat = *TAGTypes::valueToString(value);
  }
  std::string outputFormat = "base16";
  if (auto value = propertyOf(parameters, outputFormatKey())) {
    outputFormat = *TAGTypes::valueToString(value);
  }
  bool noPadding = false;
  if (auto value = propertyOf(parameters, noPaddingKey())) {
    noPadding = TAGTypes::valueToBoolean(value)->boolValue();
  }

  platform::Bytes bytes;
  try {
    if (inputFormat == "text") {
      bytes.assign(text.begin(), text.end());
    } else if (inputFormat == "base16") {
      bytes = TAGBase16::decode(text);
    } else if (inputFormat == "base64") {
      bytes = TAGBase64Encoder::decode(text, noPadding).value_or(platform::Bytes());
    } else if (inputFormat == "base64url") {
      bytes = TAGBase64Encoder::decodeWebSafe(text, noPadding).value_or(platform::Bytes());
    } else {
      TAGLog::error("Encode: unknown input format: " + TAGLog::excerpt(inputFormat));
      return TAGTypes::defaultValue();
    }
  } catch (const platform::Exception&) {
    TAGLog::error("Encode: invalid input: " + TAGLog::excerpt(text));
    return TAGTypes::defaultValue();
  }

  // Measured before it is made: base16 doubles the bytes, base64 adds a third.
  const std::size_t encodedSize =
      outputFormat == "base16" ? bytes.size() * 2 : (bytes.size() + 2) / 3 * 4;
  // The estimate comes from the byte count. For 5 bytes, base16 gives 10 and base64 gives (5 + 2)
  // / 3 * 4 = 8, its padded length, so unpadded output is never larger than the estimate. Every
  // output format other than base16 is measured by the base64 rule.
  if (encodedSize > TAGWorkMeter::kMaxValueBytes) {
    TAGWorkMeter::noteCutOnCurrent(TAGWorkMeter::kTooBig);
    return TAGTypes::defaultValue();
  }
  std::string encoded;
  if (outputFormat == "base16") {
    encoded = TAGBase16::encode(bytes);
  } else if (outputFormat == "base64") {
    encoded = TAGBase64Encoder::encode(bytes, noPadding);
  } else if (outputFormat == "base64url") {
    encoded = TAGBase64Encoder::encodeWebSafe(bytes, noPadding);
  } else {
    TAGLog::error("Encode: unknown output format: " + TAGLog::excerpt(outputFormat));
    return TAGTypes::defaultValue();
  }
  return TAGTypes::objectToValue(TAGObject::string(std::move(encoded)));
}
