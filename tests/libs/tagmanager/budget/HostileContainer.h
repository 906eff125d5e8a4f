#pragma once
// HostileContainer: a tag container made from a seed, in the wire form the tag runtime's fuzz
// target reads (a serialised TAGPOptionalResource), built of the shapes that make a runtime do
// much work for few bytes, each at a size drawn from the seed: long constants and the regular
// expressions, escaping lists, nesting, templates, macro chains and keyword rules that read
// them, the data layer's "page" text, searches that compare much without backtracking (long
// literals, back-references, case-insensitive classes of many code points: their patterns fixed,
// or made anew for each event so that each event compiles them), and thousands of pixel tags
// sharing one large value. Every container also has the honest tag: a rule without predicates
// that adds the tag "_rec" named "u", which no rule removes, so it must fire on every event
// whatever the rest does. The same seed gives the same container everywhere (the generator is a
// splitmix64 of its own, not a standard distribution).

#include <cstdint>
#include <string>
#include <vector>

#include "tagmanager/TagResourceMaker.h"
#include "tagmanager/proto/serving.pb.h"

namespace testsupport {

class HostileContainer {
 public:
  explicit HostileContainer(std::uint64_t seed) : state_(seed) {
    const int shapes = 2 + static_cast<int>(below(3));
    for (int i = 0; i < shapes; ++i) addShape();
    const int u = maker_.addTag("_rec", {{"name", maker_.string("u")}});
    maker_.addRule({}, {u});
  }

  // The container as the network delivers it.
  std::string bytes() const {
    tagpb::TAGPOptionalResource optional;
    *optional.mutable_resource() = maker_.resource;
    return optional.SerializeAsString();
  }
  // The names of the macros it defines, in the order made.
  const std::vector<std::string>& macroNames() const { return macroNames_; }
  // What each shape was, for a failure's message.
  const std::string& description() const { return description_; }

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <class T>
  T pick(std::initializer_list<T> choices) {
    return choices.begin()[below(choices.size())];
  }
  void note(const std::string& text) { description_ += (description_.empty() ? "" : "; ") + text; }

  std::string fresh(const char* stem) { return stem + std::to_string(names_++); }
  void macro(const std::string& name, int value) {
    maker_.addMacro(name, value);
    macroNames_.push_back(name);
  }
  void namedMacro(const std::string& name, const std::string& function,
                  std::vector<std::pair<std::string, int>> properties) {
    properties.emplace_back("instance_name", maker_.string(name));
    *maker_.resource.add_macro() = maker_.namedCall(function, properties);
    macroNames_.push_back(name);
  }
  int ref(const std::string& name, std::vector<tagpb::TAGPValue::Escaping> escapings = {}) {
    return maker_.macroReference(maker_.string(name), std::move(escapings));
  }
  // A long text: a megabyte at most, of letters, of characters that escaping grows, or mixed.
  int text() {
    const std::size_t size = pick<std::size_t>({1, 4'096, 65'536, 500'000, 1'000'000});
    const char* alphabet = pick<const char*>({"a", "%", "ab%\xc3\xa9 "});
    std::string out(alphabet);
    while (out.size() < size) out += out;
    out.resize(size);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    note("text of " + std::to_string(out.size()));
    return maker_.string(out);
  }
  // A pattern: `body` as it is, or (as often) made anew at each evaluation from a random number
  // ahead of it, which nothing cached can answer.
  int pattern(const std::string& body) {
    if (below(2) == 0) return maker_.string(body);
    const std::string random = fresh("random");
    namedMacro(random, "_r", {});
    note("made anew each event");
    return maker_.composite(tagpb::TAGPValue::TEMPLATE, {maker_.string("(?:"), ref(random),
                                                         maker_.string(")?"), maker_.string(body)});
  }
  // A long run of the letter the searches' literals and groups are made of.
  int letters() {
    const std::size_t size = pick<std::size_t>({4'096, 65'536, 500'000});
    note(std::to_string(size) + " letters");
    return maker_.string(std::string(size, 'a'));
  }
  // `count` rules, each searching `subject` for `pattern`, adding a tag.
  void searchRules(int subject, int pattern, bool ignoreCase, std::size_t count) {
    *maker_.resource.add_predicate() = maker_.namedCall(
        "_re", {{"arg0", subject}, {"arg1", pattern}, {"ignore_case", maker_.boolean(ignoreCase)}});
    const int predicate = maker_.resource.predicate_size() - 1;
    const int tag = maker_.addTag("_rec", {{"name", maker_.string("s")}});
    for (std::size_t i = 0; i < count; ++i) maker_.addRule({predicate}, {tag});
  }
  static std::string repeated(const std::string& part, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += part;
    return text;
  }
  // `count` rules, each with a predicate of `function` reading `subject`, adding a tag.
  void rulesReading(int subject, std::size_t count, const std::string& function = "_cn") {
    const int tag = maker_.addTag("_rec", {{"name", maker_.string("k")}});
    for (std::size_t i = 0; i < count; ++i) {
      const int predicate = maker_.addPredicate(
          function, subject,
          maker_.string(pick<std::string>({"kw", "a", "%25", "9"}) + std::to_string(i)));
      maker_.addRule({predicate}, {tag});
    }
    note(std::to_string(count) + " " + function + " rules");
  }

  void addShape() {
    switch (below(13)) {
      case 0: {  // a regular expression keeping a long group, looked ahead at many times
        const std::string subject = fresh("subject");
        macro(subject, text());
        const std::size_t group = pick<std::size_t>({10, 1'000, 250'000, 500'000});
        const std::size_t lookaheads = pick<std::size_t>({1, 10, 300, 2'000});
        std::string pattern = "^(.{" + std::to_string(group) + "})";
        for (std::size_t i = 0; i < lookaheads; ++i) pattern += "(?=(\\1))";
        const std::string name = fresh("group");
        namedMacro(name, "_reg",
                   {{"arg0", ref(subject)},
                    {"arg1", maker_.string(pattern)},
                    {"group", maker_.string(std::to_string(below(lookaheads + 3)))}});
        rulesReading(ref(name), 1 + below(20), pick<std::string>({"_eq", "_cn", "_re"}));
        note("a group of " + std::to_string(group) + " and " + std::to_string(lookaheads) +
             " look-aheads");
        break;
      }
      case 1: {  // a search that backtracks without end
        const int subject =
            maker_.string(std::string(pick<std::size_t>({30, 64, 5'000}), 'a') + "!");
        const int predicate = maker_.addPredicate("_re", subject, maker_.string("(a+)+$"));
        const int tag = maker_.addTag("_rec", {{"name", maker_.string("r")}});
        for (std::size_t i = 0, n = 1 + below(50); i < n; ++i) maker_.addRule({predicate}, {tag});
        note("runaway searches");
        break;
      }
      case 2: {  // a long list of escapings
        const std::string name = fresh("escaped");
        const std::string base = pick<std::string>({"%", "7", "a b", ""});
        macro(name, base.empty() ? text() : maker_.string(base));
        const std::size_t codes = pick<std::size_t>({1, 60, 5'000, 120'000});
        const auto code = below(4) ? tagpb::TAGPValue::ESCAPE_URI
                                   : static_cast<tagpb::TAGPValue::Escaping>(1 + below(12));
        std::vector<tagpb::TAGPValue::Escaping> escapings(codes, code);
        rulesReading(ref(name, escapings), 1 + below(4), "_eq");
        note(std::to_string(codes) + " escapings (code " + std::to_string(code) + ") of \"" + base +
             "\"");
        break;
      }
      case 3: {  // a long text nested deep, read by many "contains"
        int value = text();
        const bool maps = below(2) == 0;
        const std::size_t depth = pick<std::size_t>({1, 50, 98});
        for (std::size_t i = 0; i < depth; ++i) {
          value = maps ? maker_.composite(tagpb::TAGPValue::MAP, {maker_.string("k")}, {value})
                       : maker_.composite(tagpb::TAGPValue::LIST, {value});
        }
        const std::string name = fresh("nested");
        macro(name, value);
        rulesReading(ref(name), pick<std::size_t>({1, 20, 200}));
        note("nested " + std::to_string(depth));
        break;
      }
      case 4: {  // a template of many references to one long text
        const std::string part = fresh("part");
        macro(part, text());
        std::vector<int> tokens(pick<std::size_t>({2, 10, 60}), ref(part));
        const std::string name = fresh("joined");
        macro(name, maker_.composite(tagpb::TAGPValue::TEMPLATE, tokens));
        rulesReading(ref(name), 1 + below(10));
        note("a template of " + std::to_string(tokens.size()));
        break;
      }
      case 5: {  // macros that each read the next twice
        const std::size_t levels = pick<std::size_t>({5, 20, 40});
        const std::string stem = fresh("m") + "_";
        for (std::size_t i = 0; i < levels; ++i) {
          const int next = ref(stem + std::to_string(i + 1));
          macro(stem + std::to_string(i),
                maker_.composite(tagpb::TAGPValue::TEMPLATE, {next, next}));
        }
        macro(stem + std::to_string(levels), maker_.string(std::string(1 + below(1'000), 'x')));
        rulesReading(ref(stem + "0"), 1 + below(5), "_eq");
        note("a doubling chain of " + std::to_string(levels));
        break;
      }
      case 6: {  // keyword rules over the text the application pushed
        const std::string name = fresh("page");
        namedMacro(name, "_v", {{"name", maker_.string("page")}});
        rulesReading(ref(name), pick<std::size_t>({100, 1'000, 3'000}));
        break;
      }
      case 7: {  // numbers, hashes and encodings of long texts, and a joiner over a nested list
        const std::string name = fresh("long");
        macro(name, text());
        const std::string hash = fresh("hash");
        namedMacro(hash, "_hsh", {{"arg0", ref(name)}, {"algorithm", maker_.string("SHA-256")}});
        const std::string encoded = fresh("enc");
        namedMacro(encoded, "_enc",
                   {{"arg0", ref(name)},
                    {"input_format", maker_.string("text")},
                    {"output_format", maker_.string("base16")}});
        const std::string joined = fresh("join");
        namedMacro(joined, "_jn",
                   {{"arg0", maker_.composite(tagpb::TAGPValue::LIST, {ref(name), ref(encoded)})},
                    {"escape", maker_.string("url")}});
        rulesReading(ref(name), 1 + below(30), pick<std::string>({"_gt", "_lt", "_ge"}));
        rulesReading(ref(hash), 1 + below(5), "_eq");
        rulesReading(ref(joined), 1 + below(5), "_cn");
        break;
      }
      case 9: {  // a long literal searched for in a long text
        const std::size_t length = pick<std::size_t>({100, 1'500, 5'000, 50'000});
        const bool ignoreCase = below(2) == 0;
        searchRules(letters(), pattern(std::string(length - 1, 'a') + "b"), ignoreCase,
                    1 + below(20));
        note("a literal of " + std::to_string(length) + (ignoreCase ? ", case ignored" : ""));
        break;
      }
      case 10: {  // a group compared again by many back-references at one place
        const std::size_t group = pick<std::size_t>({10, 1'000, 50'000});
        const std::size_t references = pick<std::size_t>({1, 100, 10'000, 100'000});
        const std::string look = pick<std::string>({"(?=\\1)", "\\1?", "(?:\\1|x)"});
        searchRules(
            letters(),
            pattern("^(.{" + std::to_string(group) + "})" + repeated(look, references) + "!"),
            below(2) == 0, 1 + below(10));
        note(std::to_string(references) + " back-references " + look + " of a group of " +
             std::to_string(group));
        break;
      }
      case 11: {  // classes of many code points, case ignored
        const std::string set = pick<std::string>(
            {"[\\x{0}-\\x{10ffff}]", "[[:^alpha:]]", "\\p{Any}", "[\\w]", "[a-z]"});
        const std::size_t sets = pick<std::size_t>({1, 8, 100, 10'000});
        searchRules(below(2) ? text() : maker_.string("b"), pattern(repeated(set, sets)), true,
                    1 + below(10));
        note(std::to_string(sets) + " case-insensitive " + set);
        break;
      }
      case 12: {  // pixel tags sharing one large value, added by one rule
        const int parameters =
            maker_.composite(tagpb::TAGPValue::LIST, {maker_.stringMap({{"k", text()}})});
        const int url = maker_.string("http://pixel.example/p");
        std::vector<int> tags;
        for (std::size_t i = 0, n = pick<std::size_t>({10, 1'000, 10'000}); i < n; ++i) {
          tags.push_back(maker_.addTag("_img", {{"url", url}, {"additional_params", parameters}}));
        }
        maker_.addRule({}, tags);
        note(std::to_string(tags.size()) + " pixel tags");
        break;
      }
      default: {  // macros that refer to one another in a ring
        const std::string a = fresh("ring"), b = fresh("ring");
        macro(a, maker_.composite(tagpb::TAGPValue::TEMPLATE, {ref(b)}));
        macro(b, maker_.composite(tagpb::TAGPValue::LIST, {ref(a)}));
        rulesReading(ref(a), 1 + below(100), "_eq");
        note("a ring");
        break;
      }
    }
  }

  std::uint64_t state_;
  int names_ = 0;
  ResourceMaker maker_;
  std::vector<std::string> macroNames_;
  std::string description_;
};

}  // namespace testsupport
