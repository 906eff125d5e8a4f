/*
 * Implements the conversions between value nodes and objects mostly through objects: each valueToX
 * first converts the node with valueToObject and then applies the matching objectToX. Text for
 * lists and maps is built by appendObjectText, which recurses into one growing buffer and hands
 * each leaf to objectToString. Parsing text into numbers and booleans is the last resort of the
 * objectToX functions, reached only when the object is not already of the wanted kind. Failures
 * are marked by the shared default instances, so several functions here compare a child's or a
 * parse's result against them by pointer.
 */
#include "tagmanager/values/TAGTypes.h"

#include "tagmanager/base/TAGLog.h"

namespace {

using Kind = TAGObject::Kind;

// Any kind other than Double counts as integer, so Integer and Bool platform values both take the
// int64 route; a Bool true reads as 1.
bool isIntegerNumber(const platform::Value& number) {
  return number.kind() != platform::Value::Kind::Double;
}

// Builds a fresh String node; objectToValue uses it both for strings and for doubles, which it
// writes as their description text.
TAGPValue::Ref stringValue(std::string text) {
  return TAGPValue::Builder().setType(TAGPValue_Type::String).setString(std::move(text)).build();
}

}  // namespace

const TAGObject& TAGTypes::defaultObject() {
  static const TAGObject instance;
  return instance;
}

const TAGObject& TAGTypes::defaultInt64() {
  static const TAGObject instance = TAGObject::number(platform::Value(std::int64_t{0}));
  return instance;
}

const TAGObject& TAGTypes::defaultDouble() {
  static const TAGObject instance = TAGObject::number(platform::Value(0.0));
  return instance;
}

const std::shared_ptr<const TAGTypedNumber>& TAGTypes::defaultNumber() {
  static const std::shared_ptr<const TAGTypedNumber> instance = TAGTypedNumber::numberWithInt64(0);
  return instance;
}

const TAGString& TAGTypes::defaultString() {
  static const TAGString instance = std::make_shared<const std::string>();
  return instance;
}

const std::shared_ptr<const TAGBoolean>& TAGTypes::defaultBoolean() {
  static const std::shared_ptr<const TAGBoolean> instance = TAGBoolean::booleanWithBool(false);
  return instance;
}

const TAGObject& TAGTypes::defaultList() {
  static const TAGObject instance = TAGObject::list({});
  return instance;
}

const TAGObject& TAGTypes::defaultMap() {
  static const TAGObject instance = TAGObject::map({});
  return instance;
}

// Safe from recursion during its own initialisation only because objectToValue takes its String
// branch here, which never reaches the paths that return defaultValue.
const TAGPValue::Ref& TAGTypes::defaultValue() {
  static const TAGPValue::Ref instance = objectToValue(TAGObject(defaultString()));
  return instance;
}

// A String object gives back its own shared text, not a copy; platform numbers use their own text,
// and any other kind falls to its description.
TAGString TAGTypes::objectToString(const TAGObject& object) {
  switch (object.kind()) {
    case Kind::None:
      return defaultString();
    case Kind::String:
      return object.stringObject();
    case Kind::List:
    // Example: a list holding "a" and a map {k=1} gives "[a, {k=1}]".
    case Kind::Map: {
      std::string text;
      appendObjectText(object, text);
      return std::make_shared<const std::string>(std::move(text));
    }
    case Kind::Number:
      return std::make_shared<const std::string>(object.number()->stringValue());
    default:
      return std::make_shared<const std::string>(object.description());
  }
}

void TAGTypes::appendObjectText(const TAGObject& object, std::string& text) {
  // Written into the one text: each part is copied once however deep it is nested.
  switch (object.kind()) {
    case Kind::List: {
      text += '[';
      bool first = true;
      // The separator goes before every item but the first, so an empty list gives "[]" and a
      // one-item list has no comma.
      for (const auto& item : *object.list()) {
        if (!first) text += ", ";
        appendObjectText(item, text);
        first = false;
      }
      text += ']';
      return;
    }
    case Kind::Map: {
      text += '{';
      bool first = true;
      // Keys go through the same recursion as values, so a list used as a key appears in brackets;
      // entries follow the map's own iteration order.
      for (const auto& [key, item] : *object.map()) {
        if (!first) text += ", ";
        appendObjectText(key, text);
        text += '=';
        appendObjectText(item, text);
        first = false;
      }
      text += '}';
      return;
    }
    default:
      text += *objectToString(object);
      return;
  }
}

// Tries in order an existing typed number (returned as is), a platform integer or bool (true
// becomes int64 1), a platform double, and last the object's text parsed by parseNumber, whose
// failure yields defaultNumber with an error logged.
std::shared_ptr<const TAGTypedNumber> TAGTypes::objectToNumber(const TAGObject& object) {
  if (auto number = object.typedNumber()) return number;
  if (isInt64ableNumber(object)) return TAGTypedNumber::numberWithInt64(getInt64(object));
  if (isDoubleableNumber(object)) return TAGTypedNumber::numberWithDouble(getDouble(object));
  return parseNumber(*objectToString(object));
}

// A platform or typed double is not int64-able, so it goes through its text and parseInt64 rather
// than a direct cast.
TAGObject TAGTypes::objectToInt64(const TAGObject& object) {
  if (isInt64ableNumber(object)) return TAGObject::number(platform::Value(getInt64(object)));
  return parseInt64(*objectToString(object));
}

TAGObject TAGTypes::objectToDouble(const TAGObject& object) {
  if (isDoubleableNumber(object)) return TAGObject::number(platform::Value(getDouble(object)));
  return parseDouble(*objectToString(object));
}

// Only a TAGBoolean is taken directly; a platform number goes through its text, so a platform 1 is
// parsed from "1".
std::shared_ptr<const TAGBoolean> TAGTypes::objectToBoolean(const TAGObject& object) {
  if (auto boolean = object.boolean()) return boolean;
  return parseBoolean(*objectToString(object));
}

// A null node gives none without a log line; each other failure below logs, and one none child
// makes the whole list, map or template none.
TAGObject TAGTypes::valueToObject(const TAGPValue::Ref& value) {
  if (!value) return TAGObject();
  switch (value->type()) {
    case TAGPValue_Type::String:
      return TAGObject::string(value->string());
    case TAGPValue_Type::List: {
      TAGObject::List items;
      for (const auto& item : value->listItemArray()) {
        TAGObject object = valueToObject(item);
        if (object.isNone()) return TAGObject();
        items.push_back(std::move(object));
      }
      return TAGObject::list(std::move(items));
    }
    case TAGPValue_Type::Map: {
      const auto& keys = value->mapKeyArray();
      const auto& values = value->mapValueArray();
      // Map nodes keep keys and values in two parallel arrays; with unequal lengths they cannot be
      // paired, so the whole map is rejected.
      if (keys.size() != values.size()) {
        TAGLog::error("Converting an invalid value to object: " +
                      TAGLog::excerpt(value->description()));
        return TAGObject();
      }
      TAGObject::Map entries;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        TAGObject key = valueToObject(keys[i]);
        TAGObject object = valueToObject(values[i]);
        if (key.isNone() || object.isNone()) return TAGObject();
        // A repeated key keeps the value of its last occurrence.
        entries.insert_or_assign(std::move(key), std::move(object));
      }
      return TAGObject::map(std::move(entries));
    }
    case TAGPValue_Type::MacroReference:
      TAGLog::error("Trying to convert a macro reference to object");
      return TAGObject();
    case TAGPValue_Type::FunctionId:
      TAGLog::error("Trying to convert a function ID to object");
      return TAGObject();
    case TAGPValue_Type::Integer:
      return TAGObject(TAGTypedNumber::numberWithInt64(value->integer()));
    // Tokens are joined with no separator; a token that converts to none yields defaultString
    // itself, matched by pointer, and that sinks the whole template.
    case TAGPValue_Type::Template: {
      std::string text;
      for (const auto& token : value->templateTokenArray()) {
        TAGString part = valueToString(token);
        if (part == defaultString()) return TAGObject();
        text += *part;
      }
      return TAGObject::string(std::move(text));
    }
    case TAGPValue_Type::Boolean:
      return TAGObject(TAGBoolean::booleanWithBool(value->boolean()));
  }
  // Reached only for a type value the switch does not list; its number is logged since no name is
  // known for it here.
  TAGLog::error("Failed to convert a value of type: " +
                std::to_string(static_cast<std::int32_t>(value->type())));
  return TAGObject();
}

TAGString TAGTypes::valueToString(const TAGPValue::Ref& value) {
  return objectToString(valueToObject(value));
}

std::shared_ptr<const TAGTypedNumber> TAGTypes::valueToNumber(const TAGPValue::Ref& value) {
  return objectToNumber(valueToObject(value));
}

TAGObject TAGTypes::valueToInt64(const TAGPValue::Ref& value) {
  return objectToInt64(valueToObject(value));
}

TAGObject TAGTypes::valueToDouble(const TAGPValue::Ref& value) {
  return objectToDouble(valueToObject(value));
}

std::shared_ptr<const TAGBoolean> TAGTypes::valueToBoolean(const TAGPValue::Ref& value) {
  return objectToBoolean(valueToObject(value));
}

// Node-backed objects are returned as their own node, strings, lists and maps are rebuilt, and
// anything else is tried as double, then int64, then boolean, in that order.
TAGPValue::Ref TAGTypes::objectToValue(const TAGObject& object) {
  switch (object.kind()) {
    case Kind::Value:
      return object.value();
    case Kind::String:
      return stringValue(*object.stringObject());
    case Kind::List: {
      TAGPValue::Builder builder;
      builder.setType(TAGPValue_Type::List);
      bool containsReferences = false;
      for (const auto& item : *object.list()) {
        TAGPValue::Ref value = objectToValue(item);
        // A failed child comes back as defaultValue itself, matched by pointer, and one failed
        // child makes the whole list fail.
        if (value == defaultValue()) return defaultValue();
        // The parent is flagged when any child carries references, so the flag can be read from
        // the top node without walking its children.
        containsReferences = containsReferences || value->containsReferences();
        builder.addListItem(std::move(value));
      }
      if (containsReferences) builder.setContainsReferences(true);
      return builder.build();
    }
    case Kind::Map: {
      TAGPValue::Builder builder;
      builder.setType(TAGPValue_Type::Map);
      bool containsReferences = false;
      for (const auto& [key, item] : *object.map()) {
        TAGPValue::Ref keyValue = objectToValue(key);
        TAGPValue::Ref itemValue = objectToValue(item);
        if (keyValue == defaultValue() || itemValue == defaultValue()) return defaultValue();
        containsReferences =
            containsReferences || keyValue->containsReferences() || itemValue->containsReferences();
        builder.addMapKey(std::move(keyValue));
        builder.addMapValue(std::move(itemValue));
      }
      if (containsReferences) builder.setContainsReferences(true);
      return builder.build();
    }
    default:
      break;
  }
  // Doubles are tested before integers and travel as a String node holding the object's
  // description.
  if (isDoubleableNumber(object)) return stringValue(object.description());
  if (isInt64ableNumber(object)) {
    return TAGPValue::Builder()
        .setType(TAGPValue_Type::Integer)
        .setInteger(getInt64(object))
        .build();
  }
  if (auto boolean = object.boolean()) {
    return TAGPValue::Builder()
        .setType(TAGPValue_Type::Boolean)
        .setBoolean(boolean->boolValue())
        .build();
  }
  // Here the object is none or of a kind no branch handles; the caller gets defaultValue to
  // recognise by pointer.
  TAGLog::error("Converting to Value from unknown object type: " + object.className());
  return defaultValue();
}

TAGPValue::Ref TAGTypes::functionIdToValue(const std::string& functionId) {
  return TAGPValue::Builder().setType(TAGPValue_Type::FunctionId).setFunctionId(functionId).build();
}

TAGPValue::Ref TAGTypes::macroReferenceToValue(const std::string& name) {
  return macroReferenceToValue(name, std::nullopt);
}

// Escapings are attached only when the optional is set; an explicitly given empty vector is still
// set on the node.
TAGPValue::Ref TAGTypes::macroReferenceToValue(const std::string& name,
                                               std::optional<std::vector<std::int32_t>> escapings) {
  TAGPValue::Builder builder;
  builder.setType(TAGPValue_Type::MacroReference)
      .setMacroReference(name)
      .setContainsReferences(true);
  if (escapings) builder.setEscapingArray(std::move(*escapings));
  return builder.build();
}

// Tokens are added unconverted; each must be non-null because its reference flag is read, and the
// template is flagged when any token is.
TAGPValue::Ref TAGTypes::templateToValue(const std::vector<TAGPValue::Ref>& tokens) {
  TAGPValue::Builder builder;
  builder.setType(TAGPValue_Type::Template);
  bool containsReferences = false;
  for (const auto& token : tokens) {
    containsReferences = containsReferences || token->containsReferences();
    builder.addTemplateToken(token);
  }
  if (containsReferences) builder.setContainsReferences(true);
  return builder.build();
}

// A platform number decides by its kind; otherwise only a typed number in int64 form qualifies, so
// strings and booleans are never int64-able.
bool TAGTypes::isInt64ableNumber(const TAGObject& object) {
  if (auto* number = object.number()) return isIntegerNumber(*number);
  auto typed = object.typedNumber();
  return typed && typed->isInt64();
}

bool TAGTypes::isDoubleableNumber(const TAGObject& object) {
  if (auto* number = object.number()) return !isIntegerNumber(*number);
  auto typed = object.typedNumber();
  return typed && typed->isDouble();
}

std::int64_t TAGTypes::getInt64(const TAGObject& object) {
  if (auto* number = object.number()) return number->integerValue();
  if (auto typed = object.typedNumber()) return typed->int64Value();
  TAGLog::error("getInt64 received neither NSNumber nor TAGTypedNumber");
  return 0;
}

double TAGTypes::getDouble(const TAGObject& object) {
  if (auto* number = object.number()) return number->doubleValue();
  if (auto typed = object.typedNumber()) return typed->doubleValue();
  TAGLog::error("getDouble received neither NSNumber nor TAGTypedNumber");
  return 0.0;
}

// A failed parse logs only an excerpt of the text and returns the shared defaultNumber, which
// callers below recognise by pointer.
std::shared_ptr<const TAGTypedNumber> TAGTypes::parseNumber(std::string_view text) {
  if (auto number = TAGTypedNumber::numberWithString(text)) return number;
  TAGLog::error("Failed to convert " + TAGLog::excerpt(text) + " to a number.");
  return defaultNumber();
}

// Failure is recognised by identity with defaultNumber, so text that really parses to zero still
// counts as success and yields a new zero object.
TAGObject TAGTypes::parseInt64(std::string_view text) {
  auto number = parseNumber(text);
  if (number == defaultNumber()) return defaultInt64();
  return TAGObject::number(platform::Value(number->int64Value()));
}

TAGObject TAGTypes::parseDouble(std::string_view text) {
  auto number = parseNumber(text);
  if (number == defaultNumber()) return defaultDouble();
  return TAGObject::number(platform::Value(number->doubleValue()));
}

// A failed parse yields defaultBoolean, so callers can tell a parsed false from a failure only by
// pointer.
std::shared_ptr<const TAGBoolean> TAGTypes::parseBoolean(std::string_view text) {
  if (auto boolean = TAGBoolean::booleanWithString(text)) return boolean;
  TAGLog::error("Failed to parse an invalid boolean: " + TAGLog::excerpt(text));
  return defaultBoolean();
}
