// The macros a container's values refer to: encoders, digests, joins, regular-expression groups,
// the data layer, the click referrer, custom handlers, and the facts of the device and the
// application (through a replaceable set of platform facts).

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/foundation/Assert.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Mutex.h"
#include "platform/ui/Screen.h"
#include "support/MainLoop.h"
#include "support/TempHome.h"
#include "tagmanager/TagLogRecorder.h"
#include "tagmanager/TagValues.h"
#include "tagmanager/base/TAGPlatformFacts.h"
#include "tagmanager/base/TAGPropertyListUtil.h"
#include "tagmanager/macros/TAGCustomFunctionCall.h"
#include "tagmanager/macros/TAGHashMacro.h"
#include "tagmanager/macros/TAGResolution.h"
#include "tagmanager/manager/TAGClickReferrerUtil.h"
#include "tagmanager/manager/TAGDataLayer.h"
#include "tagmanager/runtime/TAGExpandedResourceBuilder.h"
#include "tagmanager/runtime/TAGRuntime.h"
#include "tagmanager/runtime/TAGWorkMeter.h"

namespace {

using namespace tagtest;
using platform::Value;
using testsupport::TagLogRecorder;

// Facts a test sets; whatever it leaves unset reads as the platform's.
class FakeFacts : public TAGPlatformFacts {
 public:
  // When left unset, lookups go to the real platform. Once set, this dictionary is the only
  // source, so a key it lacks reads as missing rather than falling back. An empty dictionary
  // therefore makes every bundle key missing.
  std::optional<platform::Dictionary> info;
  // When set, this list replaces the platform's list entirely, and that includes an empty list,
  // which the language test uses to get the default value.
  std::optional<std::vector<std::string>> languages;
  // Unlike the other fields, this one has no fallback. Left as nullopt, it means there is no
  // advertising identifier manager, not that the platform's manager is used.
  std::optional<AdvertisingIdentifierManager> manager;
  // When set, this fixed number is returned whatever bound is asked for, so a test can pin the top
  // of a range.
  std::optional<std::uint32_t> random;
  // It is mutable because randomUniform is const. It keeps the last bound asked for, so a test can
  // check the range a macro requests.
  mutable std::uint32_t lastBound = 0;

  // A set dictionary that lacks the key answers nullopt here instead of deferring to the base
  // class, so partial dictionaries can hide platform keys.
  std::optional<Value> infoDictionaryValue(const std::string& key) const override {
    if (!info) return TAGPlatformFacts::infoDictionaryValue(key);
    auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> preferredLanguages() const override {
    return languages ? *languages : TAGPlatformFacts::preferredLanguages();
  }
  std::optional<AdvertisingIdentifierManager> advertisingIdentifierManager() const override {
    return manager;
  }
  // The bound is recorded before the answer is chosen, so lastBound is filled in even when a fixed
  // answer is returned.
  std::uint32_t randomUniform(std::uint32_t bound) const override {
    lastBound = bound;
    return random ? *random : TAGPlatformFacts::randomUniform(bound);
  }
};

// Records what a handler was asked and answers what the test set.
class RecordingEvaluator : public TAGCustomEvaluator {
 public:
  // This is returned unchanged on every call. A default-constructed TAGObject stands for no
  // answer, which the runtime then logs as a conversion from nil.
  TAGObject answer;
  // When true, evaluate throws after the call has been recorded, so a failed call still shows up
  // in calls.
  bool raise = false;
  // Every name and parameter map, in the order the calls were made, including calls that threw.
  std::vector<std::pair<std::string, TAGCustomParameters>> calls;

  // The call is recorded before the throw; reversing the two would hide raised calls from the
  // checks on calls.
  TAGObject evaluate(const std::string& name, const TAGCustomParameters& parameters) override {
    calls.emplace_back(name, parameters);
    if (raise) throw std::runtime_error("boom");
    return answer;
  }
};

// One row of a table-driven macro check: the property map passed to the macro and the outcome it
// must produce.
struct MacroCase {
  TAGPropertyMap properties;
  std::optional<std::string> expected;  // none: the default value
  // These are the exact error lines in order. The empty default means the row must log no error at
  // all.
  std::vector<std::string> errors = {};
};

// Each test gets fresh facts, a fresh data layer and handlers, and a runtime built over an empty
// expanded resource.
class TAGMacrosTest : public ::testing::Test {
 protected:
  // The fake facts are installed as the shared facts so that macros read them, and the destructor
  // removes them so that later tests see the platform again.
  TAGMacrosTest() { TAGPlatformFacts::setShared(facts_); }
  ~TAGMacrosTest() override { TAGPlatformFacts::setShared(nullptr); }

  // at() throws std::out_of_range for an unknown function id, so a misspelt id fails the test
  // instead of quietly giving the default value.
  TAGPValue::Ref evaluate(const std::string& functionId, const TAGPropertyMap& properties = {}) {
    return runtime_->macroMap().at(functionId)->evaluate(properties);
  }

  // Each case's result (none: the default value) and exactly the error lines it logs.
  void expectCases(const std::string& functionId, const std::vector<MacroCase>& cases) {
    // The index i goes into every failure message so that the failing row can be found in the
    // table.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const MacroCase& c = cases[i];
      // A new recorder for each row means each row's logged lines are compared on their own.
      TagLogRecorder log;
      TAGPValue::Ref result = evaluate(functionId, c.properties);
      // A set expectation needs a value that is not the default and that has exactly this text.
      // For example, the row with refused base64 expects a real empty string.
      if (c.expected) {
        EXPECT_NE(result, TAGTypes::defaultValue()) << functionId << " case " << i;
        EXPECT_EQ(text(result), *c.expected) << functionId << " case " << i;
      } else {
        EXPECT_EQ(result, TAGTypes::defaultValue()) << functionId << " case " << i;
      }
      // Only error-level lines are compared here, so warnings a macro logs do not affect these
      // tables.
      EXPECT_EQ(log.lines("error"), c.errors) << functionId << " case " << i;
    }
  }

  // Members are initialised in declaration order, and runtime_ is built from dataLayer_ and
  // handlers_, so those two must stay declared above it.
  std::shared_ptr<FakeFacts> facts_ = std::make_shared<FakeFacts>();
  std::shared_ptr<TAGDataLayer> dataLayer_ = std::make_shared<TAGDataLayer>();
  std::shared_ptr<RecordingEvaluator> handlers_ = std::make_shared<RecordingEvaluator>();
  // The runtime exists before the constructor body shares facts_, and tests change facts_ between
  // evaluations and see the change, so the macros read the facts each time they are evaluated.
  std::shared_ptr<TAGRuntime> runtime_ = TAGRuntime::runtimeWithResource(
      TAGExpandedResource::builder().build(), dataLayer_, handlers_, nullptr);
};

// By default the input is taken as the bytes of the text and the output is upper-case base16, so
// "abc" becomes the bytes 61 62 63, which give "616263". Format names are case-sensitive, so
// "Base64" is refused. no_padding accepts a boolean or the text "true", turning "YWI=" into "YWI".
// In base16 input, "ABC" (odd length) and "zz" (not hex digits) are refused with a logged line.
TEST_F(TAGMacrosTest, EncodeDecodesByInputFormatAndEncodesByOutputFormat) {
  const std::vector<MacroCase> cases = {
      {{{"arg0", str("abc")}}, "616263"},
      {{{"arg0", str("abc")}, {"output_format", str("base64")}}, "YWJj"},
      {{{"arg0", str("6162")},
        {"input_format", str("base16")},
        {"output_format", str("base64url")},
        {"no_padding", boolean(true)}},
       "YWI"},
      {{{"arg0", str("ab")}, {"output_format", str("base64")}}, "YWI="},
      {{{"arg0", str("ab")}, {"output_format", str("base64")}, {"no_padding", str("true")}}, "YWI"},
      {{{"arg0", str("+/8=")}, {"input_format", str("base64")}}, "FBFF"},
      {{{"arg0", str("-_8")}, {"input_format", str("base64url")}, {"no_padding", boolean(true)}},
       "FBFF"},
      {{{"arg0", str("\xC3\xA9")}}, "C3A9"},
      {{{"arg0", integer(10)}}, "3130"},  // the integer's text
      // Base64 the decoder refuses yields no bytes, which encode to "" without a word.
      {{{"arg0", str("!!!")}, {"input_format", str("base64")}}, ""},
      {{{"arg0", str("")}}, std::nullopt},
      {{{"arg0", str("ABC")}, {"input_format", str("base16")}},
       std::nullopt,
       {"Encode: invalid input: ABC"}},
      {{{"arg0", str("zz")}, {"input_format", str("base16")}},
       std::nullopt,
       {"Encode: invalid input: zz"}},
      {{{"arg0", str("abc")}, {"input_format", str("hex")}},
       std::nullopt,
       {"Encode: unknown input format: hex"}},
      {{{"arg0", str("abc")}, {"output_format", str("Base64")}},
       std::nullopt,
       {"Encode: unknown output format: Base64"}},
  };
  // With no arg0 at all, the result is the default value.
  expectCases("_enc", cases);
  EXPECT_EQ(evaluate("_enc", {}), TAGTypes::defaultValue());
}

// The algorithm defaults to MD5 and the output is upper-case hex. Unlike Encode, an empty input
// still produces a digest, while a default-valued arg0 gives the default value without logging.
TEST_F(TAGMacrosTest, HashGivesUpperCaseHexOfTheNamedDigest) {
  const std::vector<MacroCase> cases = {
      {{{"arg0", str("abc")}}, "900150983CD24FB0D6963F7D28E17F72"},
      {{{"arg0", str("abc")}, {"algorithm", str("MD5")}}, "900150983CD24FB0D6963F7D28E17F72"},
      {{{"arg0", str("abc")}, {"algorithm", str("SHA-1")}},
       "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {{{"arg0", str("abc")}, {"algorithm", str("SHA-256")}},
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {{{"arg0", str("abc")}, {"algorithm", str("SHA-384")}},
       "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED163"
       "1A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
      {{{"arg0", str("abc")}, {"algorithm", str("SHA-512")}},
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
       "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
      {{{"arg0", str("616263")}, {"input_format", str("base16")}},
       "900150983CD24FB0D6963F7D28E17F72"},
      {{{"arg0", str("")}}, "D41D8CD98F00B204E9800998ECF8427E"},
      // Names are exact.
      {{{"arg0", str("abc")}, {"algorithm", str("sha-1")}},
       std::nullopt,
       {"Hash error. Algorithm: sha-1"}},
      {{{"arg0", str("abc")}, {"algorithm", str("SHA1")}},
       std::nullopt,
       {"Hash error. Algorithm: SHA1"}},
      {{{"arg0", str("abc")}, {"input_format", str("hex")}},
       std::nullopt,
       {"Hash: unknown input format: hex"}},
      // Hexadecimal input that does not decode stays inside the macro.
      {{{"arg0", str("ABC")}, {"input_format", str("base16")}},
       std::nullopt,
       {"Hash: invalid input: ABC"}},
      {{{"arg0", str("zz")}, {"input_format", str("base16")}},
       std::nullopt,
       {"Hash: invalid input: zz"}},
      {{{"arg0", TAGTypes::defaultValue()}}, std::nullopt},
  };
  expectCases("_hsh", cases);
}

// Calling hash directly with an unknown name throws a platform::Exception whose reason is "Unknown
// algorithm" joined to the name with no space between them. Through the macro, the same name only
// produces the logged "Hash error" line.
TEST_F(TAGMacrosTest, HashByAnUnknownNameRaisesNoSuchAlgorithm) {
  TAGHashMacro macro;
  // Five names: as many as the algorithms the table above accepts.
  EXPECT_EQ(macro.hashAlgorithms().size(), 5u);
  try {
    macro.hash({'a'}, "sha-1");
    // This is reached only when hash returns instead of throwing.
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NoSuchAlgorithmException");
    EXPECT_EQ(e.reason(), "Unknown algorithmsha-1");
  }
}

// A list's items are joined with item_separator, which defaults to nothing, so the list gives
// "abc". A map gives key, key_value_separator (default "="), value for each entry. Escaping is
// applied to each piece before joining, so separators inside a piece are escaped but the ones
// added between pieces are not. A value that is neither a list nor a map gives its escaped text.
TEST_F(TAGMacrosTest, JoinerJoinsListsAndMapsWithOptionalEscaping) {
  auto abc = list({str("a"), str("b"), str("c")});
  const std::vector<MacroCase> cases = {
      {{{"arg0", abc}, {"item_separator", str(",")}}, "a,b,c"},
      {{{"arg0", abc}}, "abc"},
      {{{"arg0", list({})}, {"item_separator", str(",")}}, ""},
      {{{"arg0", map({{str("k"), str("v")}})}}, "k=v"},
      {{{"arg0", map({{str("k"), str("v")}, {str("n"), integer(2)}})},
        {"item_separator", str("&")},
        {"key_value_separator", str(":")}},
       "k:v&n:2"},
      {{{"arg0", map({{str("a;b"), str("v")}})},
        {"escape", str("backslash")},
        {"item_separator", str(";")}},
       "a\\;b=v"},
      // The backslash itself is doubled, and so is never escaped twice.
      {{{"arg0", map({{str("a\\b"), str("x=y")}})}, {"escape", str("backslash")}}, "a\\\\b=x\\=y"},
      {{{"arg0", map({{str("k"), str("x y")}})}, {"escape", str("url")}}, "k=x%20y"},
      {{{"arg0", list({str("a&b"), str("c")})},
        {"item_separator", str("&")},
        {"escape", str("url")}},
       "a%26b&c"},
      {{{"arg0", str("a b")}, {"escape", str("url")}}, "a%20b"},
      {{{"arg0", integer(7)}, {"item_separator", str(",")}}, "7"},
      {{{"arg0", abc}, {"escape", str("html")}}, std::nullopt, {"Joiner: unsupported escape type"}},
  };
  // The unsupported escape "html" logs a line and gives the default value instead of falling back
  // to no escaping.
  expectCases("_jn", cases);
}

TEST_F(TAGMacrosTest, AJoinOrEncodingPastTheSizeOfAValueIsNotMadeAndIsACut) {
  // Each made whole would pass the 1 MiB a value may have, a join by far: the product of many
  // items and a long separator. Each is cut before it is made.
  const std::string separator(600'000, ',');
  // 2,000 items joined by 1,999 separators of 600,000 characters each come to about 1.2 billion
  // characters, far past the 1,000,000 limit used below.
  std::vector<TAGPValue::Ref> items(2'000, str("x"));
  const std::string half(600'000, 't');
  // The map row is "k=", then 600,000 commas, then the 600,000-character separator, then "l=v":
  // about 1,200,005 characters. Encoding 600,000 bytes as base16 gives 1,200,000 characters, and
  // encoding 1,200,000 bytes as base64 gives 1,600,000.
  const std::pair<const char*, TAGPropertyMap> cases[] = {
      {"_jn", {{"arg0", list(items)}, {"item_separator", str(separator)}}},
      {"_jn",
       {{"arg0", map({{str("k"), str(separator)}, {str("l"), str("v")}})},
        {"item_separator", str(separator)}}},
      {"_enc", {{"arg0", str(half)}}},
      {"_enc", {{"arg0", str(half + half)}, {"output_format", str("base64")}}},
  };
  for (const auto& [functionId, properties] : cases) {
    // A fresh meter for each case means cuts() counts only this case. Each case must end in
    // exactly one cut, with reason kTooBig, and the default value.
    TAGWorkMeter meter(TAGWorkMeter::Limits{1'000'000});
    TAGWorkMeter::Scope scope(meter);
    EXPECT_EQ(evaluate(functionId, properties), TAGTypes::defaultValue()) << functionId;
    EXPECT_EQ(meter.cuts(), 1u) << functionId;
    EXPECT_STREQ(meter.lastCutReason(), TAGWorkMeter::kTooBig) << functionId;
  }
  // Up to the size, a join is made as ever.
  TAGWorkMeter meter(TAGWorkMeter::Limits{1'000'000});
  TAGWorkMeter::Scope scope(meter);
  // "a", the separator and "b" come to 600,002 characters, which is under 1,000,000, so the join
  // is made and no cut is counted.
  EXPECT_EQ(text(evaluate(
                "_jn", {{"arg0", list({str("a"), str("b")})}, {"item_separator", str(separator)}})),
            "a" + separator + "b");
  EXPECT_EQ(meter.cuts(), 0u);
}

// group defaults to 1 and may be given as an integer or as numeric text, while 0 means the whole
// match. A group past the last one, a negative group, or a group that took no part in the match
// gives the default value without logging. Non-numeric text logs two lines. Matching is
// case-sensitive unless ignore_case is true, and \p{Han} shows that Unicode properties are
// understood.
TEST_F(TAGMacrosTest, RegexGroupGivesOneGroupOfTheFirstMatch) {
  auto subject = str("abc123");
  auto pattern = str("([a-z]+)([0-9]+)");
  const std::vector<MacroCase> cases = {
      {{{"arg0", subject}, {"arg1", pattern}}, "abc"},
      {{{"arg0", subject}, {"arg1", pattern}, {"group", integer(2)}}, "123"},
      {{{"arg0", subject}, {"arg1", pattern}, {"group", str("2")}}, "123"},
      {{{"arg0", subject}, {"arg1", pattern}, {"group", integer(0)}}, "abc123"},
      {{{"arg0", subject}, {"arg1", pattern}, {"group", integer(3)}}, std::nullopt},
      {{{"arg0", subject}, {"arg1", pattern}, {"group", integer(-1)}}, std::nullopt},
      {{{"arg0", subject}, {"arg1", pattern}, {"group", str("x")}},
       std::nullopt,
       {"Failed to convert x to a number.", "Invalid group number: x"}},
      {{{"arg0", str("xABC")}, {"arg1", str("(b)")}}, std::nullopt},
      {{{"arg0", str("xABC")}, {"arg1", str("(b)")}, {"ignore_case", boolean(true)}}, "B"},
      {{{"arg0", str("xABC")}, {"arg1", str("(b)")}, {"ignore_case", boolean(false)}},
       std::nullopt},
      {{{"arg0", str("xyz")}, {"arg1", str("([0-9])")}}, std::nullopt},
      // The second alternative's group takes no part when the first alternative matched.
      {{{"arg0", str("a")}, {"arg1", str("(a)|(b)")}, {"group", integer(2)}}, std::nullopt},
      {{{"arg0", str("a")}, {"arg1", str("(a)|(b)")}, {"group", integer(1)}}, "a"},
      {{{"arg0", str("\xE4\xB8\xAD\xE6\x96\x87x")}, {"arg1", str("(\\p{Han}+)")}},
       "\xE4\xB8\xAD\xE6\x96\x87"},
      {{{"arg0", subject}, {"arg1", str("(")}}, std::nullopt, {"Invalid regex pattern: ("}},
      {{{"arg0", subject}, {"arg1", TAGTypes::defaultValue()}}, std::nullopt},
      {{{"arg0", TAGTypes::defaultValue()}, {"arg1", pattern}}, std::nullopt},
  };
  // A default-valued subject or pattern gives the default value without logging, unlike the
  // malformed pattern "(".
  expectCases("_reg", cases);
}

// "a.b" goes into the dictionary pushed under "a" and then takes "b". A path that is not found
// gives default_value, handed back as given, or the default value when none is supplied.
TEST_F(TAGMacrosTest, DataLayerValueFollowsTheDottedPathElseTheDefault) {
  dataLayer_->push({{"a", platform::Dictionary{{"b", Value(5)}}}, {"n", Value(nullptr)}});
  EXPECT_TRUE(evaluate("_v", {{"name", str("a.b")}})->isEqual(*integer(5)));
  EXPECT_EQ(text(evaluate("_v", {{"name", str("a.x")}, {"default_value", str("d")}})), "d");
  auto fallback = list({str("x")});
  EXPECT_EQ(evaluate("_v", {{"name", str("zz")}, {"default_value", fallback}}), fallback);
  EXPECT_EQ(evaluate("_v", {{"name", str("zz")}}), TAGTypes::defaultValue());
  TagLogRecorder log;
  // The key "n" exists but holds null, so this is not a missing path: it logs one error and still
  // gives the default value.
  EXPECT_EQ(evaluate("_v", {{"name", str("n")}}), TAGTypes::defaultValue());
  EXPECT_EQ(log.lines("error").size(), 1u);  // a null cannot become a value
}

// These macros give fixed answers. _c returns its own value property unconverted, while _tmv, _rv
// and _p take no properties.
TEST_F(TAGMacrosTest, ConstantsAndVersions) {
  auto value = map({{str("k"), list({str("v")})}});
  EXPECT_EQ(evaluate("_c", {{"value", value}}), value);  // itself, unconverted
  EXPECT_EQ(text(evaluate("_tmv")), "3.01");
  EXPECT_TRUE(evaluate("_rv")->isEqual(*integer(50809091)));
  EXPECT_EQ(text(evaluate("_p")), "iOS");
}

// _an, _ai and _av read CFBundleName, CFBundleIdentifier and CFBundleShortVersionString.
TEST_F(TAGMacrosTest, ApplicationFactsComeFromTheBundle) {
  facts_->info = platform::Dictionary{{"CFBundleName", Value("Course")},
                                      {"CFBundleIdentifier", Value("com.example.course")},
                                      {"CFBundleShortVersionString", Value("2.1")}};
  EXPECT_EQ(text(evaluate("_an")), "Course");
  EXPECT_EQ(text(evaluate("_ai")), "com.example.course");
  EXPECT_EQ(text(evaluate("_av")), "2.1");

  // An empty CFBundleName makes _an fall back to the bundle identifier.
  facts_->info = platform::Dictionary{{"CFBundleName", Value("")},
                                      {"CFBundleIdentifier", Value("com.example.course")}};
  EXPECT_EQ(text(evaluate("_an")), "com.example.course");

  // With an empty dictionary, _an and _av each log their own line, in the order they are
  // evaluated, and give the default value.
  facts_->info = platform::Dictionary{};
  TagLogRecorder log;
  EXPECT_EQ(evaluate("_an"), TAGTypes::defaultValue());
  EXPECT_EQ(evaluate("_av"), TAGTypes::defaultValue());
  EXPECT_EQ(log.lines("error"),
            (std::vector<std::string>{"Application name cannot be retrieved.",
                                      "Converting to Value from unknown object type: nil"}));
}

// _dn and _sv come from the real platform, so only non-emptiness is checked, while _ov must give
// the same text as _sv.
TEST_F(TAGMacrosTest, DeviceFactsComeFromThePlatform) {
  EXPECT_FALSE(text(evaluate("_dn")).empty());
  EXPECT_EQ(text(evaluate("_ov")), text(evaluate("_sv")));
  EXPECT_FALSE(text(evaluate("_sv")).empty());

  // _l gives the first preferred language in lower case, so "zh-Hans" becomes "zh-hans", and gives
  // the default value for an empty list.
  facts_->languages = std::vector<std::string>{"zh-Hans", "en"};
  EXPECT_EQ(text(evaluate("_l")), "zh-hans");
  facts_->languages = std::vector<std::string>{};
  EXPECT_EQ(evaluate("_l"), TAGTypes::defaultValue());
}

// Each side is its size in points times the scale, worked in single precision and rounded up. For
// example, 320.25×2 is 640.5, which becomes 641, and 0.1×3 is about 0.3, which becomes 1.
TEST_F(TAGMacrosTest, ResolutionRoundsEachSideUpInSinglePrecision) {
  struct Case {
    TAGPlatformFacts::ScreenMetrics screen;
    const char* expected;
  };
  const Case cases[] = {
      {{320, 568, 2}, "640x1136"},
      {{320.25, 480.5, 2}, "641x961"},
      {{414, 736, 3}, "1242x2208"},
      {{0.1, 0.1, 3}, "1x1"},
      // In single precision 640.00001 is 640 exactly; in double precision it would round up.
      {{640.00001, 0, 1}, "640x0"},
      {{100.5, 0, 1}, "101x0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TAGResolution::resolution(c.screen), c.expected);
}

// _rs reads the main screen when evaluated, so toggling setTall between evaluations changes the
// answer.
TEST_F(TAGMacrosTest, ResolutionIsTheScreenInPixels) {
  platform::Screen::mainScreen().setTall(true);
  EXPECT_EQ(text(evaluate("_rs")), "640x1136");
  platform::Screen::mainScreen().setTall(false);
  EXPECT_EQ(text(evaluate("_rs")), "640x960");
}

// With no manager, _adi and _awid each give the default value and log their own line, while _ate
// still answers true.
TEST_F(TAGMacrosTest, WithoutAnAdvertisingIdentifierManagerTheIdIsMissingAndTrackingOn) {
  facts_->manager = std::nullopt;
  TagLogRecorder log;
  EXPECT_EQ(evaluate("_adi"), TAGTypes::defaultValue());
  EXPECT_EQ(evaluate("_awid"), TAGTypes::defaultValue());
  EXPECT_EQ(log.lines("error"),
            (std::vector<std::string>{"Id for Advertising macro requires AdSupport framework.",
                                      "Ad Tag requires AdSupport framework."}));
  EXPECT_TRUE(evaluate("_ate")->isEqual(*boolean(true)));
}

// _adi and _awid both give the manager's identifier, and _ate gives the manager's flag.
TEST_F(TAGMacrosTest, AnAdvertisingIdentifierManagerAnswersItsIdAndFlag) {
  facts_->manager =
      TAGPlatformFacts::AdvertisingIdentifierManager{"6D92078A-8246-4BA4-AE5B-76104861E7DC", false};
  EXPECT_EQ(text(evaluate("_adi")), "6D92078A-8246-4BA4-AE5B-76104861E7DC");
  EXPECT_EQ(text(evaluate("_awid")), "6D92078A-8246-4BA4-AE5B-76104861E7DC");
  EXPECT_TRUE(evaluate("_ate")->isEqual(*boolean(false)));

  // An empty identifier gives the default value without logging anything at any level.
  facts_->manager->advertisingIdentifier = "";
  TagLogRecorder log;
  EXPECT_EQ(evaluate("_adi"), TAGTypes::defaultValue());
  EXPECT_TRUE(log.lines().empty());
}

// _r asks for a bound of 2147483648, so answers run from 0 to 2147483647, and the top answer comes
// back unchanged. The unfixed loop checks that range 200 times.
TEST_F(TAGMacrosTest, RandomStaysInItsRange) {
  facts_->random = 2147483647u;
  EXPECT_TRUE(evaluate("_r")->isEqual(*integer(2147483647)));
  EXPECT_EQ(facts_->lastBound, 2147483648u);
  facts_->random = std::nullopt;
  for (int i = 0; i < 200; ++i) {
    std::int64_t number = evaluate("_r")->integer();
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 2147483647);
  }
}

// _t is the clock in milliseconds, truncated rather than rounded: 1700000000.9876 s becomes
// 1700000000987, and 1.5 s later it is 1700000002487.
TEST_F(TAGMacrosTest, TimeIsTheClockInMilliseconds) {
  platform::ScopedManualClock clock;
  clock->setDate(platform::dateFromSeconds(1700000000.9876));
  EXPECT_TRUE(evaluate("_t")->isEqual(*integer(1700000000987)));
  clock->advanceSeconds(1.5);
  EXPECT_TRUE(evaluate("_t")->isEqual(*integer(1700000002487)));
}

// 25 macros exist, and 15 of them are checked here. Those that are not cacheable can answer
// differently from one evaluation to the next within the same runtime.
TEST_F(TAGMacrosTest, CacheabilityFollowsWhatMayChangeWhileTheRuntimeLives) {
  EXPECT_EQ(runtime_->macroMap().size(), 25u);
  for (const char* id : {"_v", "_e", "_l", "_r", "_t", "_func"}) {
    EXPECT_FALSE(runtime_->macroMap().at(id)->isCacheable()) << id;
  }
  for (const char* id : {"_c", "_enc", "_hsh", "_jn", "_reg", "_awcr", "_adi", "_rs", "_sv"}) {
    EXPECT_TRUE(runtime_->macroMap().at(id)->isCacheable()) << id;
  }
}

// A temporary home holds the stored referrer file. Clearing the cache first means no referrer left
// in memory from another test takes part.
TEST_F(TAGMacrosTest, ClickReferrerAnswersTheStoredReferrerOrOneComponent) {
  testsupport::TempHome home;
  TAGClickReferrerUtil::clearCache();
  TAGClickReferrerUtil::addClickReferrer("conv=123&src=abc");
  // conversion_id matches whether it is given as text or as an integer, and component picks one
  // parameter out of the stored referrer.
  EXPECT_EQ(text(evaluate("_awcr", {{"conversion_id", str("123")}})), "conv=123&src=abc");
  EXPECT_EQ(text(evaluate("_awcr", {{"conversion_id", integer(123)}, {"component", str("src")}})),
            "abc");
  EXPECT_EQ(evaluate("_awcr", {{"conversion_id", str("9")}}), TAGTypes::defaultValue());
  // Let the background write land before the home folder goes (a file written on the property
  // lists' background queue, which tells the main loop nothing).
  TAGPropertyListUtil::writePropertyListAsync("marker", Value(platform::Array{}));
  ASSERT_TRUE(testsupport::runUntilWatching(
      [] { return TAGPropertyListUtil::readPropertyList("marker").has_value(); }));
  // This clears the cache again so that later tests do not see this referrer.
  TAGClickReferrerUtil::clearCache();
}

// The handler gets function_call_macro_name as its name and additional_params converted to custom
// parameters, so the integer 5 arrives as a typed number holding 5.
TEST_F(TAGMacrosTest, CustomFunctionCallAsksTheApplicationsHandler) {
  handlers_->answer = TAGObject::string("r");
  auto result = evaluate("_func", {{"function_call_macro_name", str("lookup")},
                                   {"additional_params", map({{str("n"), integer(5)}})}});
  EXPECT_EQ(text(result), "r");
  ASSERT_EQ(handlers_->calls.size(), 1u);
  EXPECT_EQ(handlers_->calls[0].first, "lookup");
  const auto& arguments = handlers_->calls[0].second;
  ASSERT_EQ(arguments.size(), 1u);
  ASSERT_TRUE(arguments.at("n").typedNumber());
  EXPECT_EQ(arguments.at("n").typedNumber()->int64Value(), 5);
}

// Each block has its own recorder, and all three failures give the default value. Parameters that
// are not a map log a warning and never reach the handler, a thrown exception is logged as a
// warning with its message, and an empty answer is logged as an error.
TEST_F(TAGMacrosTest, CustomFunctionCallFailuresGiveTheDefaultValue) {
  {
    TagLogRecorder log;
    EXPECT_EQ(evaluate("_func",
                       {{"function_call_macro_name", str("f")}, {"additional_params", str("x")}}),
              TAGTypes::defaultValue());
    EXPECT_EQ(
        log.lines("warning"),
        std::vector<std::string>{"FunctionCallMacro: expected additional_params to be a map."});
    EXPECT_TRUE(handlers_->calls.empty());
  }
  {
    handlers_->raise = true;
    TagLogRecorder log;
    EXPECT_EQ(evaluate("_func", {{"function_call_macro_name", str("f")}}),
              TAGTypes::defaultValue());
    EXPECT_EQ(log.lines("warning"),
              std::vector<std::string>{"Custom macro/tag f threw exception boom"});
  }
  {
    // handlers_ lives for the whole test, so raise must be turned off again or this block would
    // throw too.
    handlers_->raise = false;
    handlers_->answer = TAGObject();  // no answer
    TagLogRecorder log;
    EXPECT_EQ(evaluate("_func", {{"function_call_macro_name", str("f")}}),
              TAGTypes::defaultValue());
    EXPECT_EQ(log.lines("error"),
              std::vector<std::string>{"Converting to Value from unknown object type: nil"});
  }
}

}  // namespace
