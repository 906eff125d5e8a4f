/*
 * Turns XML property list text into a Value. Reader::read hands the bytes to libxml2, requires a
 * plist root with exactly one element in it, and readValue then walks the tree recursively,
 * sending dict and array elements to their own readers and scalar elements through text and the
 * per-kind parsers. A failure anywhere records its first reason in error_ through refuse and comes
 * back up as an absent value, which read turns into the caller's error text. Dates are parsed by
 * isoDate and daysFromCivil into wide dates.
 */
#include "platform/foundation/XmlPropertyList.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/Base64.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace platform {

namespace {

// Lets a unique_ptr free the parsed document on every return from read.
struct DocumentDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool named(const xmlNode* node, const char* name) {
  return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar, by whole eras of
// 400 years; a day past the month's end counts on into the next month.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Counting years from March puts the leap day last, so January and February belong to the
  // previous year. For 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Floor division for years before 0: year -1 falls in era -1, not era 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The digits of text[from, from + count) as a number; absent unless all are digits.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the year of one to four digits. Fields are checked one by one;
// a day past the month's end and a leap second count on into what follows, as the C library's
// calendar does.
std::optional<WideDate> isoDate(std::string_view text) {
  constexpr std::string_view kAfterYear = "-MM-DDTHH:MM:SSZ";
  // The text must be the sixteen fixed characters after the year plus a year of one to four
  // characters, so 17 to 20 characters in all.
  if (text.size() <= kAfterYear.size() || text.size() > kAfterYear.size() + 4) {
    return std::nullopt;
  }
  // at is the year's length and so the index of its trailing hyphen; every other field sits at a
  // fixed offset from it.
  std::size_t at = text.size() - kAfterYear.size();
  auto year = digits(text, 0, at);
  auto month = digits(text, at + 1, 2);
  auto day = digits(text, at + 4, 2);
  auto hour = digits(text, at + 7, 2);
  auto minute = digits(text, at + 10, 2);
  auto second = digits(text, at + 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Offsets 0, 3, 6, 9, 12 and 15 of the pattern are its separators, the hyphens, T, colons and Z;
  // the digit fields were checked above.
  for (std::size_t i : {0, 3, 6, 9, 12, 15}) {
    if (text[at + i] != kAfterYear[i]) return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  std::int64_t seconds =
      daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  return WideDate(std::chrono::seconds(seconds));
}

bool isBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

class Reader {
 public:
  std::optional<Value> read(std::string_view data, std::string* error) {
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return fail(error, "property list too large");
    }
    // XML_PARSE_NONET keeps libxml2 from fetching external resources over the network, and the
    // other two flags stop it reporting errors and warnings itself.
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(
        xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) return fail(error, "not well-formed XML");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !named(root, "plist")) return fail(error, "no plist element");
    const xmlNode* top = nullptr;
    // onlyElement fails, with its reason in error_, on a second element or stray content; a plist
    // with neither leaves top null and is reported as empty.
    if (!onlyElement(root, &top) || !top)
      return fail(error, error_.empty() ? "empty plist" : error_);
    std::optional<Value> value = readValue(top, 0);
    if (!value) return fail(error, error_);
    return value;
  }

 private:
  std::optional<Value> fail(std::string* error, const std::string& reason) {
    if (error) *error = reason.empty() ? "malformed XML property list" : reason;
    return std::nullopt;
  }

  std::nullopt_t refuse(const std::string& reason) {
    // Only the first reason is kept: callers further up the recursion return absent without
    // refusing again, so the innermost cause is the one reported.
    if (error_.empty()) error_ = reason;
    return std::nullopt;
  }

  // Whether `parent` holds nothing but white space, comments and at most one element.
  bool onlyElement(const xmlNode* parent, const xmlNode** element) {
    *element = nullptr;
    for (const xmlNode* child = parent->children; child; child = child->next) {
      if (!skippable(child)) {
        if (child->type != XML_ELEMENT_NODE || *element) {
          refuse("unexpected content in <plist>");
          return false;
        }
        *element = child;
      }
    }
    return true;
  }

  static bool skippable(const xmlNode* node) {
    if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) return true;
    if (node->type == XML_TEXT_NODE) {
      return isBlank(reinterpret_cast<const char*>(node->content ? node->content : BAD_CAST ""));
    }
    return false;
  }

  // The text of an element: its text and CDATA children; anything else (an element, an
  // entity reference left unexpanded) makes it unreadable.
  std::optional<std::string> text(const xmlNode* element) {
    std::string out;
    for (const xmlNode* child = element->children; child; child = child->next) {
      // Text and CDATA pieces are joined in order, so a<![CDATA[b]]>c reads as abc; comments and
      // processing instructions between them are dropped.
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        if (child->content) out += reinterpret_cast<const char*>(child->content);
      } else if (child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE) {
        return refuse(std::string("unexpected content in <") +
                      reinterpret_cast<const char*>(element->name) + ">");
      }
    }
    return out;
  }

  std::optional<Value> readValue(const xmlNode* element, int depth) {
    // The top element is depth 0 and each container adds one, so an element kMaxDepth + 1 levels
    // in is refused.
    if (depth > PropertyListSerialization::kMaxDepth)
      return refuse("property list nested too deep");
    if (named(element, "dict")) return readDictionary(element, depth);
    if (named(element, "array")) return readArray(element, depth);
    if (named(element, "true") || named(element, "false")) {
      const xmlNode* inner = nullptr;
      // true and false must be empty apart from blanks, comments and processing instructions.
      if (!onlyElement(element, &inner) || inner) return refuse("content in a boolean");
      return Value(named(element, "true"));
    }
    std::optional<std::string> content = text(element);
    if (!content) return std::nullopt;
    // A string keeps its text as written, surrounding white space included; the numeric and date
    // kinds are trimmed first.
    if (named(element, "string")) return Value(std::move(*content));
    if (named(element, "integer")) return readInteger(trimmed(*content));
    if (named(element, "real")) return readReal(trimmed(*content));
    if (named(element, "date")) return readDate(trimmed(*content));
    if (named(element, "data")) {
      std::optional<Bytes> bytes = base64Decode(*content);
      if (!bytes) return refuse("bad <data>");
      return Value(std::move(*bytes));
    }
    return refuse(std::string("unknown element <") + reinterpret_cast<const char*>(element->name) +
                  ">");
  }

  std::optional<Value> readArray(const xmlNode* element, int depth) {
    Array items;
    for (const xmlNode* child = element->children; child; child = child->next) {
      if (skippable(child)) continue;
      if (child->type != XML_ELEMENT_NODE) return refuse("unexpected content in <array>");
      std::optional<Value> item = readValue(child, depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return Value(std::move(items));
  }

  std::optional<Value> readDictionary(const xmlNode* element, int depth) {
    Dictionary entries;
    std::optional<std::string> key;
    for (const xmlNode* child = element->children; child; child = child->next) {
      if (skippable(child)) continue;
      if (child->type != XML_ELEMENT_NODE) return refuse("unexpected content in <dict>");
      if (!key) {
        // Children alternate key then value; a value where a key is expected is refused.
        if (!named(child, "key")) return refuse("<dict> entry without <key>");
        key = text(child);
        if (!key) return std::nullopt;
        continue;
      }
      std::optional<Value> item = readValue(child, depth + 1);
      if (!item) return std::nullopt;
      // A repeated key keeps the later value.
      entries.insert_or_assign(std::move(*key), std::move(*item));
      key.reset();
    }
    if (key) return refuse("<key> without a value");
    return Value(std::move(entries));
  }

  std::optional<Value> readInteger(std::string_view text) {
    std::string_view digits = text;
    // from_chars accepts a leading minus but not a plus, so one plus sign is removed by hand.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    bool whole = !digits.empty() && end == digits.data() + digits.size();
    // An integer beyond 64 bits is the nearest double rather than a refused list.
    if (whole && ec == std::errc::result_out_of_range) {
      return Value(std::strtod(std::string(digits).c_str(), nullptr));
    }
    if (!whole || ec != std::errc()) return refuse("bad <integer>");
    return Value(value);
  }

  std::optional<Value> readReal(std::string_view text) {
    std::string lower;
    // ASCII lowercase only, for matching the special names below; the number itself is parsed from
    // the original text.
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "nan") return Value(std::nan(""));
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") {
      return Value(std::numeric_limits<double>::infinity());
    }
    if (lower == "-inf" || lower == "-infinity")
      return Value(-std::numeric_limits<double>::infinity());
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports result_out_of_range for something like 1e999, which is refused; the isnan
    // and isinf checks reject NaN and infinity spellings other than those matched above.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        std::isnan(value) || std::isinf(value)) {
      return refuse("bad <real>");
    }
    return Value(value);
  }

  // "YYYY-MM-DDTHH:MM:SSZ", a year of one to four digits: every such year, 9999 included, is
  // held as a wide date.
  std::optional<Value> readDate(std::string_view text) {
    // Held as a wide date, a year before 1678 or after 2262 survives unclamped.
    std::optional<WideDate> date = isoDate(text);
    if (!date) return refuse("bad <date>");
    return Value(*date);
  }

  std::string error_;
};

}  // namespace

std::optional<Value> XmlPropertyList::read(std::string_view data, std::string* error) {
  return Reader().read(data, error);
}

}  // namespace platform
