/*
 * Implements the "_jn" joiner. evaluate reads the separators and the escape kind, then walks arg0
 * once. Each item, key and value is escaped and appended through one lambda, which keeps the text
 * within the value-size limit. Text is split into UTF-8 sequences by sequenceLength, shared by
 * addTo and escape, so backslash escaping can match multi-byte separator characters. Too long a
 * result is reported to the work meter, and a failed escape turns its piece into an empty text;
 * both end in the default value.
 */
#include "tagmanager/macros/TAGJoinerMacro.h"

#include <algorithm>
#include <optional>

#include "tagmanager/base/TAGLog.h"
#include "tagmanager/runtime/TAGWorkMeter.h"
#include "tagmanager/values/TAGTypes.h"
#include "tagmanager/values/TAGValueEscapeUtil.h"

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  // Lead bytes 0xF0 to 0xF7 open four-byte sequences, 0xE0 to 0xEF three, and 0xC0 to 0xDF two.
  // Continuation bytes, and 0xF8 and above, count as one, so malformed text still advances. For
  // example 0xC3, the lead byte of "é", gives 2.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

void TAGJoinerMacro::addTo(std::set<std::string>& set, const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    // The length is clamped to what is left, so a sequence cut off at the end becomes one shorter
    // piece rather than reading past the text.
    std::size_t length =
        std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    set.insert(text.substr(i, length));
    i += length;
  }
}

std::optional<std::string> TAGJoinerMacro::escape(
    const std::string& text, EscapeType escapeType,
    const std::set<std::string>& charsToBackslashEscape) {
  switch (escapeType) {
    case EscapeType::None:
      return text;
    case EscapeType::Url:
      return TAGValueEscapeUtil::urlEncode(text);
    case EscapeType::Backslash: {
      // One pass, character by character: time in proportion to the text, however many
      // characters are to be escaped.
      std::string escaped;
      escaped.reserve(text.size());
      for (std::size_t i = 0; i < text.size();) {
        std::size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        std::string character = text.substr(i, length);
        if (character == "\\" || charsToBackslashEscape.count(character) != 0) escaped += '\\';
        escaped += character;
        i += length;
      }
      return escaped;
    }
  }
  return text;
}

TAGPValue::Ref TAGJoinerMacro::evaluate(const TAGPropertyMap& parameters) {
  std::string itemSeparator;
  if (auto value = propertyOf(parameters, itemSeparatorKey())) {
    itemSeparator = *TAGTypes::valueToString(value);
  }
  std::string keyValueSeparator = "=";
  if (auto value = propertyOf(parameters, keyValueSeparatorKey())) {
    keyValueSeparator = *TAGTypes::valueToString(value);
  }
  EscapeType escapeType = EscapeType::None;
  std::set<std::string> charsToEscape;
  if (auto value = propertyOf(parameters, escapeKey())) {
    std::string kind = *TAGTypes::valueToString(value);
    if (kind == "url") {
      escapeType = EscapeType::Url;
    } else if (kind == "backslash") {
      escapeType = EscapeType::Backslash;
      addTo(charsToEscape, itemSeparator);
      addTo(charsToEscape, keyValueSeparator);
      charsToEscape.erase("\\");
    } else {
      TAGLog::error("Joiner: unsupported escape type");
      return TAGTypes::defaultValue();
    }
  }

  bool failed = false;
  bool tooLong = false;
  std::string joined;
  // Each piece is measured before it is added: many items and a long separator would make
  // the product of the two, so the text is cut once it would pass the size of a value.
  auto append = [&](const std::string& piece) {
    // joined never grows past kMaxValueBytes, so the subtraction cannot wrap. Once one piece is
    // refused, tooLong blocks every later append, and the loops below stop.
    if (tooLong || piece.size() > TAGWorkMeter::kMaxValueBytes - joined.size()) {
      tooLong = true;
      return;
    }
    joined += piece;
  };
  auto appendEscaped = [&](const TAGPValue::Ref& value) {
    auto text = escape(*TAGTypes::valueToString(value), escapeType, charsToEscape);
    if (!text) failed = true;
    append(text.value_or(std::string()));
  };
  TAGPValue::Ref arg0 = propertyOf(parameters, arg0Key());
  if (arg0 && arg0->type() == TAGPValue_Type::List) {
    const auto& items = arg0->listItemArray();
    for (std::size_t i = 0; i < items.size() && !tooLong; ++i) {
      if (i > 0) append(itemSeparator);
      appendEscaped(items[i]);
    }
  } else if (arg0 && arg0->type() == TAGPValue_Type::Map) {
    const auto& keys = arg0->mapKeyArray();
    const auto& values = arg0->mapValueArray();
    for (std::size_t i = 0; i < keys.size() && !tooLong; ++i) {
      if (i > 0) append(itemSeparator);
      appendEscaped(keys[i]);
      append(keyValueSeparator);
      // A map with fewer values than keys still gets each extra key and its separator, with
      // nothing after them.
      if (i < values.size()) appendEscaped(values[i]);
    }
  } else {
    appendEscaped(arg0);
  }
  if (tooLong) {
    TAGWorkMeter::noteCutOnCurrent(TAGWorkMeter::kTooBig);
    return TAGTypes::defaultValue();
  }
  // A failed escape does not stop the walk: the rest is still joined and measured. A result that
  // is too long is therefore reported as a cut even when an escape also failed.
  if (failed) return TAGTypes::defaultValue();
  return TAGTypes::objectToValue(TAGObject::string(std::move(joined)));
}
