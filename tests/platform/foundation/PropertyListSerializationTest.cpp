// Property lists: every supported value through the binary format and back, the XML and text
// formats read, and damaged or hostile binary data refused rather than trusted.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/foundation/PropertyListSerialization.h"

namespace {

using platform::Array;
using platform::Bytes;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::PropertyListFormat;
using platform::PropertyListSerialization;
using platform::Value;

// Passes the optional format and error outputs straight through; a refused list comes back as an
// empty optional, and the outputs are filled only when the caller passes them.
std::optional<Value> read(std::string_view data, PropertyListFormat* format = nullptr,
                          Error* error = nullptr) {
  return PropertyListSerialization::propertyListWithData(data, format, error);
}

// A failed write is reported as a test failure that carries the error's description. It then
// yields an empty string, which read refuses, so the test goes on to its next case instead of
// stopping.
std::string binary(const Value& value) {
  Error error;
  auto data = PropertyListSerialization::binaryDataWithPropertyList(value, &error);
  EXPECT_TRUE(data.has_value()) << error.localizedDescription();
  return data.value_or("");
}

// Emits the low size bytes of v, most significant first, so bigEndian(0x0102, 2) gives "\x01\x02".
// With a size of 8 the high bytes are zero-padded.
std::string bigEndian(std::uint64_t v, int size) {
  std::string out;
  for (int i = size - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A binary list assembled by hand: the objects (each a byte string), refs of one byte, offsets
// of one byte, and the trailer.
std::string handMade(const std::vector<std::string>& objects, std::uint64_t top = 0,
                     std::uint64_t countOverride = 0) {
  // Offsets are single bytes, so every object must start below byte 256. For one object "\x51a"
  // the object sits at 8, its offset byte "\x08" sits at 10, and the 32-byte trailer brings the
  // whole list to 43 bytes.
  std::string out = "bplist00";
  std::string offsets;
  for (const auto& object : objects) {
    // The offset is taken before the object is appended, so it marks where that object starts.
    offsets += static_cast<char>(out.size());
    out += object;
  }
  std::uint64_t tableOffset = out.size();
  out += offsets;
  // The trailer opens with six unused bytes, then the offset-entry width and the object-reference
  // width, each set to one byte here.
  out += std::string(6, '\0');
  out += '\x01';
  out += '\x01';
  // A countOverride of zero means "use the real count", so a count of zero can never be forced
  // this way.
  out += bigEndian(countOverride ? countOverride : objects.size(), 8);
  out += bigEndian(top, 8);
  out += bigEndian(tableOffset, 8);
  return out;
}

// The borders 255/256, 65535/65536 and 0xFFFFFFFF/0x100000000 sit on either side of each integer
// width. Lengths of 20 and 300 go past what fits in an object's marker byte.
TEST(PropertyListSerializationTest, EverySupportedValueRoundTripsThroughTheBinaryFormat) {
  Bytes many(300);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint8_t>(i);
  Array longList;
  for (int i = 0; i < 20; ++i) longList.push_back(Value(i * 1000));
  const std::vector<std::pair<const char*, Value>> cases = {
      {"true", Value(true)},
      {"false", Value(false)},
      {"small integer", Value(7)},
      {"integers of every width",
       Value(Array{Value(0), Value(255), Value(256), Value(65535), Value(65536),
                   Value(std::int64_t{0xFFFFFFFF}), Value(std::int64_t{0x100000000})})},
      {"negative integers",
       Value(Array{Value(-1), Value(std::numeric_limits<std::int64_t>::min())})},
      {"largest integer", Value(std::numeric_limits<std::int64_t>::max())},
      {"double", Value(2.5)},
      {"double extremes", Value(Array{Value(-0.0), Value(1e308), Value(5e-324),
                                      Value(std::numeric_limits<double>::infinity())})},
      {"date", Value(platform::dateFromSeconds(1700000000.0))},
      {"date before 2001", Value(platform::dateFromSeconds(-86400.5))},
      {"data", Value(Bytes{0x00, 0xFF, 0x10})},
      {"data of 300 bytes", Value(many)},
      {"empty data", Value(Bytes{})},
      {"ASCII text", Value("conv=123&src=abc")},
      {"empty text", Value("")},
      {"text of 20 characters", Value(std::string(20, 'x'))},
      {"non-ASCII text", Value("点击 é 😀")},
      {"array", Value(Array{Value("a"), Value(1), Value(Array{Value("b")})})},
      {"array of 20", Value(longList)},
      {"empty array", Value(Array{})},
      {"dictionary", Value(Dictionary{{"123", Value("conv=123")}, {"中文", Value(true)}})},
      {"empty dictionary", Value(Dictionary{})},
      {"nested",
       Value(Dictionary{{"list", Value(Array{Value(Dictionary{{"k", Value(Bytes{1})}})})}})},
  };
  for (const auto& [what, value] : cases) {
    // The format starts as something other than Binary, so the check below proves that read set
    // it.
    PropertyListFormat format = PropertyListFormat::OpenStep;
    EXPECT_EQ(read(binary(value), &format), value) << what;
    EXPECT_EQ(format, PropertyListFormat::Binary) << what;
  }
  // NaN never equals itself, so it cannot take part in the EXPECT_EQ loop and is checked with
  // isnan instead.
  double nan = *read(binary(Value(std::nan(""))))->asDouble();
  EXPECT_TRUE(std::isnan(nan));
}

// A read that yields no date becomes Date(), so the comparison fails rather than the test ending
// early.
Date roundTrip(Date date) { return read(binary(Value(date)))->asDate().value_or(Date()); }

// A list's dates count seconds since 2001 in a double, whose last place in this century is about
// 119 ns. A date with the clock's nanoseconds loses at most half that on its first round trip
// and nothing on any after it; near 2001, where the double is finer than a nanosecond, nothing
// at all.
TEST(PropertyListSerializationTest, DatesDoNotDriftThroughRoundTrips) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // The list's epoch is 2001. The worked bounds follow from it: 808'000'000 s lies between 2^29
  // and 2^30, where a double steps by 2^-23 s, about 119 ns, so the error is at most 60 ns. The
  // 1900 case, about 3.2e9 s back, steps by 2^-21 s, about 477 ns, giving 239 ns.
  const Date since2001 = PropertyListSerialization::kReferenceDate;
  const struct {
    const char* what;
    Date date;
    nanoseconds within;
  } cases[] = {
      {"a day in 2026", since2001 + seconds(808'000'000) + nanoseconds(123'456'789),
       nanoseconds(60)},
      {"three days after 2001", since2001 + seconds(259'200) + nanoseconds(987'654'321),
       nanoseconds(0)},
      {"a nanosecond before 2001", since2001 - nanoseconds(1), nanoseconds(0)},
      {"1900", Date(seconds(-2'208'988'800) + nanoseconds(999'999'999)), nanoseconds(239)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Date once = roundTrip(c.date);
    // chrono::abs gives the size of the drift whichever way the date moved.
    EXPECT_LE(std::chrono::abs(once - c.date), c.within);
    Date again = once;
    // Ten more trips must not move the date at all. Each read must return a date that writes back
    // to the same double.
    for (int i = 0; i < 10; ++i) again = roundTrip(again);
    EXPECT_EQ(again, once);
  }
}

// A date read from a list writes back the very seconds it was read from.
TEST(PropertyListSerializationTest, ADateReadFromAListWritesBackItsOwnSeconds) {
  // Each value's exact bits are stored in a hand-built date object. The written list must contain
  // the same nine bytes, so converting to the clock's date and back loses nothing.
  for (double seconds : {808'000'000.123456789, 808'000'463.65992999, 1'000'000'000.5, -86'400.25,
                         -3'000'000'000.7}) {
    SCOPED_TRACE(seconds);
    std::uint64_t bits = 0;
    // memcpy copies the double's bit pattern unchanged into an integer, which bigEndian can then
    // write out.
    std::memcpy(&bits, &seconds, sizeof bits);
    // Marker 0x33 is a binary-list date, followed by its seconds as an eight-byte big-endian
    // double.
    std::string date = "\x33" + bigEndian(bits, 8);
    auto value = read(handMade({date}));
    ASSERT_TRUE(value && value->asDate());
    // The search looks for the nine date bytes anywhere in the output, since object order and
    // offsets may differ from the hand-built list.
    EXPECT_NE(binary(*value).find(date), std::string::npos);
  }
}

// Builds the same marker-plus-double date object as the loop above, for use by the tests that
// follow.
std::string binaryDate(double seconds) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  return "\x33" + bigEndian(bits, 8);
}

// Seconds since 2001 of a day in UTC, from its seconds since 1970.
constexpr double since2001(double secondsSince1970) { return secondsSince1970 - 978'307'200; }

// A list may name any year, far beyond what the clock's dates reach (1678 to 2262): such a date
// is read as it is and written back to the very same seconds.
TEST(PropertyListSerializationTest, DatesOfAnyYearWriteBackTheirOwnSeconds) {
  // 9.9e28 is accepted here while 1e29 is refused below, so the accepted range ends between them.
  const struct {
    const char* what;
    double seconds;
  } cases[] = {
      {"9999-12-31T23:59:59Z", since2001(253'402'300'799)},
      {"2300-01-01T00:00:00.5Z", since2001(10'413'792'000.5)},
      {"0001-01-01T00:00:00Z", since2001(-62'135'596'800)},
      {"1600-02-29T12:00:00Z", since2001(-11'670'955'200)},
      {"a hundred million years on", 3.15576e15},
      {"near the largest time a list names", 9.9e28},
      {"as long before 2001", -9.9e28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string date = binaryDate(c.seconds);
    auto value = read(handMade({date}));
    ASSERT_TRUE(value && value->asDate());
    EXPECT_NE(binary(*value).find(date), std::string::npos);
    // The full write-then-read must equal the first read. The value therefore keeps the seconds
    // even where asDate can only give a clamped clock date.
    EXPECT_EQ(read(binary(*value)), value);
  }
}

// NaN, the infinities and seconds beyond any year name no time: the list is malformed, rather
// than read as some other date and written back changed.
TEST(PropertyListSerializationTest, DatesThatNameNoTimeAreRefused) {
  // Each of these is refused with 3840, the code the XML and damaged-binary refusals below also
  // expect.
  for (double seconds :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e29, -1e300}) {
    SCOPED_TRACE(seconds);
    Error error;
    EXPECT_FALSE(read(handMade({binaryDate(seconds)}), nullptr, &error));
    EXPECT_EQ(error.code(), 3840);
  }
}

// The clock's dates stop at 2262; a date a list holds beyond it reads as the last of them.
TEST(PropertyListSerializationTest, AFarDateReadsAsTheNearestClockDate) {
  // Only the clock-date view clamps. The earlier test shows the same list still writes back its
  // own seconds.
  auto far = read(handMade({binaryDate(since2001(253'402'300'799))}));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->asDate(), Date::max());
  auto early = read(handMade({binaryDate(since2001(-62'135'596'800))}));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->asDate(), Date::min());
}

// XML names a date to the second, years of up to four digits; each of them, the common "never
// expires" of 9999 among them, reads as its own seconds and keeps them through the binary form.
TEST(PropertyListSerializationTest, XmlDatesOfAnyYearKeepTheirSeconds) {
  // Out-of-range fields roll over instead of being refused. "23:59:60" on 31 January reads as 1
  // February 00:00, and "02-31" in 2026, with its 28-day February, reads as 3 March. Year 0000 and
  // a one-digit year are accepted too.
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"9999-12-31T23:59:59Z", since2001(253'402'300'799)},
      {"0000-03-01T00:00:00Z", since2001(-62'162'035'200)},
      {"1-01-01T00:00:00Z", since2001(-62'135'596'800)},
      {"1600-02-29T12:00:00Z", since2001(-11'670'955'200)},
      {"2262-04-12T00:00:00Z", since2001(9'223'372'800)},
      {"2026-01-31T23:59:60Z", since2001(1'769'904'000)},
      {"2026-02-31T00:00:00Z", since2001(1'772'496'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = read(std::string("<plist version=\"1.0\"><date>") + c.text + "</date></plist>");
    // asWideDate holds seconds beyond the clock's range. toSeconds measures them from the 2001
    // epoch so they can be compared exactly.
    ASSERT_TRUE(value && value->asWideDate());
    EXPECT_EQ(platform::toSeconds(*value->asWideDate(), PropertyListSerialization::kReferenceDate),
              c.seconds);
    std::string written = binary(*value);
    EXPECT_NE(written.find(binaryDate(c.seconds)), std::string::npos);
    EXPECT_EQ(read(written), value);
  }
}

TEST(PropertyListSerializationTest, ManyObjectsNeedWiderReferences) {
  Dictionary entries;
  // 70000 distinct keys alone exceed 65535, so object references cannot fit in two bytes.
  for (int i = 0; i < 70000; ++i) entries.emplace("id" + std::to_string(i), Value("true"));
  Value big(entries);
  EXPECT_EQ(read(binary(big)), big);
}

TEST(PropertyListSerializationTest, ValuesAListCannotHoldAreRefused) {
  // Writing refuses each of these with code 3851, unlike the 3840 that reads use.
  const std::vector<std::pair<const char*, Value>> cases = {
      {"null", Value()},
      {"null inside", Value(Dictionary{{"a", Value(Array{Value()})}})},
      {"a shared object", Value::object(std::make_shared<int>(1))},
      {"text that is not UTF-8", Value(std::string("\xC3", 1))},
      {"a key that is not UTF-8", Value(Dictionary{{std::string("\xFF", 1), Value(1)}})},
  };
  for (const auto& [what, value] : cases) {
    Error error;
    EXPECT_FALSE(PropertyListSerialization::binaryDataWithPropertyList(value, &error)) << what;
    EXPECT_EQ(error.code(), 3851) << what;
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << what;
  }
  Value deep("leaf");
  // kMaxDepth + 2 nested arrays around the leaf exceed the depth limit. The writer still refuses
  // them when given no error output.
  for (int i = 0; i < PropertyListSerialization::kMaxDepth + 2; ++i) deep = Value(Array{deep});
  EXPECT_FALSE(PropertyListSerialization::binaryDataWithPropertyList(deep, nullptr));
}

TEST(PropertyListSerializationTest, ReadsTheXmlFormat) {
  // This one input exercises a comment, an &amp; entity, whitespace around base64 data, an empty
  // <string/> and a CDATA section.
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <!-- a comment -->
  <key>name</key> <string>a &amp; b</string>
  <key>count</key> <integer>-42</integer>
  <key>ratio</key> <real>0.5</real>
  <key>on</key> <true/>
  <key>off</key> <false/>
  <key>when</key> <date>2001-01-01T00:00:00Z</date>
  <key>bytes</key> <data>
    AP8Q
  </data>
  <key>list</key> <array><string/><integer>1</integer></array>
  <key>cdata</key> <string><![CDATA[<raw>]]></string>
</dict>
</plist>)";
  PropertyListFormat format = PropertyListFormat::Binary;
  auto value = read(xml, &format);
  ASSERT_TRUE(value);
  EXPECT_EQ(format, PropertyListFormat::XML);
  EXPECT_EQ(*value, Value(Dictionary{
                        {"name", Value("a & b")},
                        {"count", Value(-42)},
                        {"ratio", Value(0.5)},
                        {"on", Value(true)},
                        {"off", Value(false)},
                        {"when", Value(platform::dateFromSeconds(978307200.0))},
                        {"bytes", Value(Bytes{0x00, 0xFF, 0x10})},
                        {"list", Value(Array{Value(""), Value(1)})},
                        {"cdata", Value("<raw>")},
                    }));
}

TEST(PropertyListSerializationTest, RefusesMalformedXml) {
  // These cases cover a key without a value, a value without a key, trailing characters in a
  // number, a five-digit year, month 13, hour 24, a space for T, a missing Z, a negative year, bad
  // base64, an unknown tag, two top-level values, an empty plist, an unclosed tag, and an entity
  // declared in a DOCTYPE.
  const char* cases[] = {
      "<plist><dict><key>a</key></dict></plist>",
      "<plist><dict><string>a</string></dict></plist>",
      "<plist><integer>12x</integer></plist>",
      "<plist><real>abc</real></plist>",
      "<plist><date>yesterday</date></plist>",
      "<plist><date>10000-01-01T00:00:00Z</date></plist>",
      "<plist><date>2026-13-01T00:00:00Z</date></plist>",
      "<plist><date>2026-01-01T24:00:00Z</date></plist>",
      "<plist><date>2026-01-01 00:00:00Z</date></plist>",
      "<plist><date>2026-01-01T00:00:00</date></plist>",
      "<plist><date>-001-01-01T00:00:00Z</date></plist>",
      "<plist><data>!!</data></plist>",
      "<plist><unknown/></plist>",
      "<plist><string>a</string><string>b</string></plist>",
      "<plist>text</plist>",
      "<plist></plist>",
      "<plist><string>unclosed</plist>",
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
  };
  for (const char* xml : cases) {
    Error error;
    PropertyListFormat format = PropertyListFormat::Binary;
    EXPECT_FALSE(read(xml, &format, &error)) << xml;
    // The format is reported as XML even when parsing then fails.
    EXPECT_EQ(format, PropertyListFormat::XML) << xml;
    EXPECT_EQ(error.code(), 3840) << xml;
  }
}

TEST(PropertyListSerializationTest, ReadsTheTextFormat) {
  PropertyListFormat format = PropertyListFormat::Binary;
  // This text form uses unquoted words with dots, dashes and slashes, a trailing comma in an
  // array, hex data in angle brackets, the escapes \t, \", \U00e9 and octal \101 (which is 'A'),
  // and both comment styles.
  auto value = read(R"(// the click referrers
{
  "123" = "conv=123&src=abc";
  plain = word.with-chars/1;
  list = (a, "b c", <00ff10>, );
  escaped = "tab\there \"quoted\" \U00e9 \101";
  /* empty */ empty = {};
})",
                    &format);
  ASSERT_TRUE(value);
  EXPECT_EQ(format, PropertyListFormat::OpenStep);
  EXPECT_EQ(*value,
            Value(Dictionary{
                {"123", Value("conv=123&src=abc")},
                {"plain", Value("word.with-chars/1")},
                {"list", Value(Array{Value("a"), Value("b c"), Value(Bytes{0x00, 0xFF, 0x10})})},
                {"escaped", Value("tab\there \"quoted\" é A")},
                {"empty", Value(Dictionary{})},
            }));
  for (const char* bad :
       {"{ a = b }", "( a b )", "\"unterminated", "<0g>", "<0>", "a b", "{ a b; }", ""}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

TEST(PropertyListSerializationTest, RefusesDamagedOrHostileBinaryData) {
  // 0x51 is an ASCII string of length 1, so this is the smallest valid list, holding "a".
  std::string valid =
      handMade({"\x51"
                "a"});
  ASSERT_EQ(read(valid), Value("a"));

  // Dropping one byte leaves a trailer shorter than 32 bytes.
  std::string truncatedTrailer = valid.substr(0, valid.size() - 1);
  std::string badMagic = "bplist01" + valid.substr(8);
  // A top index of 1 in a list of one object points past the table.
  std::string topOutOfRange = handMade({"\x51"
                                        "a"},
                                       1);
  std::string tooManyObjects = handMade({"\x51"
                                         "a"},
                                        0, 1000);
  // 0x5e claims 14 ASCII bytes, but only two follow before the offset table.
  std::string stringPastEnd =
      handMade({"\x5e"
                "ab"});
  // 0x5f takes its length from the following integer object. Here 0x13 is an eight-byte integer of
  // all ones, far larger than the data.
  std::string hugeCount = handMade({std::string("\x5f\x13\xff\xff\xff\xff\xff\xff\xff\xff", 10)});
  std::string selfArray = handMade({"\xa1\x00"});
  std::string cycle = handMade({"\xa1\x01", "\xa1\x00"});
  std::string refOutOfRange = handMade({"\xa1\x05"});
  // 0xd1 is a dictionary with one entry whose key and value both refer to object 1, the integer
  // "\x10\x01".
  std::string nonTextKey = handMade({"\xd1\x01\x01", "\x10\x01"});
  std::string nullObject = handMade({std::string("\x00", 1)});
  std::string uid = handMade({"\x80\x01"});
  std::string set = handMade({"\xc0"});
  std::string nonAscii = handMade({"\x51\xe9"});
  // 0x61 is a UTF-16 string of one unit, D800, a high surrogate with no partner.
  std::string loneSurrogate = handMade({"\x61\xd8\x00"});
  // A real's size is 2^n bytes for marker 0x2n, so 0x21 declares two bytes.
  std::string badReal = handMade({"\x21\x00\x00"});
  std::string badOffsetSize = valid;
  // The trailer is the last 32 bytes, so size - 26 is the offset-width byte, which follows the six
  // unused bytes.
  badOffsetSize[badOffsetSize.size() - 26] = 9;
  std::string offsetIntoTrailer = valid;
  // Byte 10 is the only entry of the offset table. It is pointed at valid.size() - 5, among the
  // trailer's final bytes.
  offsetIntoTrailer[10] = static_cast<char>(valid.size() - 5);

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"only the magic", "bplist00"},
      {"truncated trailer", truncatedTrailer},
      {"another version", badMagic},
      {"top object out of range", topOutOfRange},
      {"more objects than the table holds", tooManyObjects},
      {"a string running past its data", stringPastEnd},
      {"a count beyond the data", hugeCount},
      {"an array holding itself", selfArray},
      {"two arrays holding each other", cycle},
      {"a reference out of range", refOutOfRange},
      {"a dictionary key that is no text", nonTextKey},
      {"null", nullObject},
      {"an archiver UID", uid},
      {"a set", set},
      {"a non-ASCII byte in an ASCII string", nonAscii},
      {"a lone surrogate", loneSurrogate},
      {"a two-byte real", badReal},
      {"offsets of nine bytes", badOffsetSize},
      {"an object offset inside the offset table", offsetIntoTrailer},
  };
  for (const auto& [what, data] : cases) {
    Error error;
    EXPECT_FALSE(read(data, nullptr, &error)) << what;
    if (!data.empty()) {
      // Empty input is left out of the code check.
      EXPECT_EQ(error.code(), 3840) << what;
    }
  }
}

// One number too large for 64 bits costs that number its integer form, never the whole list.
TEST(PropertyListSerializationTest, IntegersBeyondSixtyFourBitsReadAsDoubles) {
  auto wide = [](std::uint64_t high, std::uint64_t low) {
    // Marker 0x14 is a 16-byte integer, written as its high 64 bits and then its low 64 bits.
    return "\x14" + bigEndian(high, 8) + bigEndian(low, 8);
  };
  struct Case {
    const char* what;
    std::string object;
    Value expected;
  };
  const Case cases[] = {
      {"2^64", wide(1, 0), Value(18446744073709551616.0)},
      {"the largest unsigned 64-bit number", wide(0, ~std::uint64_t{0}),
       Value(18446744073709551615.0)},
      {"below the signed range", wide(~std::uint64_t{0}, 1), Value(-18446744073709551615.0)},
      {"one that fits stays an integer", wide(0, 7), Value(std::int64_t{7})},
      {"a negative one that fits", wide(~std::uint64_t{0}, ~std::uint64_t{0}),
       Value(std::int64_t{-1})},
  };
  for (const auto& c : cases) {
    // {"n": <the integer>, "s": "x"}
    auto value = read(handMade({"\xd2\x01\x02\x03\x04",
                                "\x51"
                                "n",
                                "\x51"
                                "s",
                                c.object,
                                "\x51"
                                "x"}));
    ASSERT_TRUE(value) << c.what;
    EXPECT_EQ(*value, Value(Dictionary{{"n", c.expected}, {"s", Value("x")}})) << c.what;
  }
  auto xml = read(
      "<plist version=\"1.0\"><dict><key>n</key><integer>18446744073709551616</integer>"
      "<key>m</key><integer>-99999999999999999999</integer><key>s</key><string>x</string>"
      "</dict></plist>");
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, Value(Dictionary{{"n", Value(18446744073709551616.0)},
                                   {"m", Value(-99999999999999999999.0)},
                                   {"s", Value("x")}}));
  // Digits too many for 64 bits become a double, but trailing junk is still refused whatever the
  // length.
  EXPECT_FALSE(read("<plist><integer>12x</integer></plist>"));
  EXPECT_FALSE(read("<plist><integer>99999999999999999999x</integer></plist>"));
}

TEST(PropertyListSerializationTest, RefusesNestingAndUnfoldingBeyondTheBounds) {
  // 300 arrays, each holding the next (two-byte offsets and references).
  std::string out = "bplist00";
  std::string offsets;
  for (int i = 0; i < 300; ++i) {
    // 300 three-byte arrays reach past byte 255, so offsets and references take two bytes,
    // declared by "\x02\x02" in the trailer.
    offsets += bigEndian(out.size(), 2);
    out += i < 299 ? "\xa1" + bigEndian(static_cast<std::uint64_t>(i + 1), 2)
                   : std::string(
                         "\x51"
                         "a");
  }
  std::uint64_t table = out.size();
  out += offsets + std::string(6, '\0') + "\x02\x02" + bigEndian(300, 8) + bigEndian(0, 8) +
         bigEndian(table, 8);
  Error error;
  EXPECT_FALSE(read(out, nullptr, &error));
  EXPECT_NE(error.localizedDescription().find("nested too deep"), std::string::npos);

  // 30 arrays, each holding the next one twice: 2^30 objects unfolded.
  std::string bomb = "bplist00";
  offsets.clear();
  for (int i = 0; i < 31; ++i) {
    // The 31 objects take about a hundred bytes, so one-byte offsets suffice. Yet each array
    // refers to the next one twice, so fully unfolding them would yield 2^30 leaves.
    offsets += static_cast<char>(bomb.size());
    bomb += i < 30 ? std::string("\xa2") + static_cast<char>(i + 1) + static_cast<char>(i + 1)
                   : std::string(
                         "\x51"
                         "a");
  }
  table = bomb.size();
  bomb += offsets + std::string(6, '\0') + "\x01\x01" + bigEndian(31, 8) + bigEndian(0, 8) +
          bigEndian(table, 8);
  EXPECT_FALSE(read(bomb, nullptr, &error));
  EXPECT_NE(error.localizedDescription().find("unfolds too large"), std::string::npos);
}

}  // namespace
