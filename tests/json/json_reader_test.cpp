/*
 * Checks a JSON reader through the text of its errors and through the values it returns. The
 * fault, number and nesting tests run each body through two reads, one that keeps the whole
 * document and one that keeps only the members on kTestPaths, and both must give the same outcome.
 * Later tests read a document once and look up names in it, or compare lookups on a whole and a
 * partly kept document. The last test runs a folder of public conformance files through both
 * reads. Expected columns are byte counts, so changing a body in a table also means recounting its
 * column.
 */
#include "json/json_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/printable_bytes.hpp"

namespace zefora {
namespace {

using namespace std::string_literals;
using test::read_file;
using testing::printable_bytes;

// Paths for the reads that keep only part of the document: names that the
// tables below use, some of them nested, so that their documents are read
// partly kept and partly only checked.
constexpr std::array<std::string_view, 1> kPathA = {"a"};
// This path runs through the member that kPathA ends at. Both apply at once: the value of "a" is
// kept for its own kind or text, and of its members only "inner" is kept.
constexpr std::array<std::string_view, 2> kPathAInner = {"a", "inner"};
constexpr std::array<std::string_view, 2> kPathBC = {"b", "c"};
// One name at four levels, so the position in the path has to be tracked by depth. Matching the
// name alone would not tell the second "k" from the fourth.
constexpr std::array<std::string_view, 4> kPathK = {"k", "k", "k", "k"};
constexpr std::array<JsonPath, 4> kTestPaths = {kPathA, kPathAInner, kPathBC, kPathK};

// The error text includes line and column, so comparing two outcomes compares the kind of fault
// and its position together.
std::string outcome_of(const std::expected<JsonValue, JsonError>& value) {
  return value ? "accepted" : json_error_text(value.error());
}

// The full error text, or "accepted"; both ways of reading must agree on it.
std::string outcome_text(std::string_view body) {
  // The same body is read twice, first keeping everything and then with the paths as a filter.
  // Skipped parts must be checked as strictly as kept ones, so a fault inside a dropped value has
  // to surface at the same byte.
  const std::string whole = outcome_of(read_json(body));
  const std::string kept = outcome_of(read_json(body, kTestPaths));
  // On a disagreement the result joins both texts. That string equals no expected outcome in the
  // tables, so the comparison in the caller fails and its message shows what each read said.
  return whole == kept ? whole : "whole: " + whole + ", kept paths only: " + kept;
}

// The body is a std::string and not a C string because some cases contain a zero byte, which the s
// suffix on their literals preserves.
struct ReadCase {
  std::string body;
  std::string expected;
};

// EXPECT keeps going after a mismatch, so one run lists every failing body. The body is printed
// through printable_bytes because many cases hold control characters or invalid UTF-8.
void expect_outcomes(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(outcome_text(c.body), c.expected) << "body: " << printable_bytes(c.body);
}

TEST(JsonReader, EveryFaultHasItsDescriptionAndPosition) {
  // The groups also fix which fault wins when a body has several. A bad UTF-8 byte followed by a
  // bad escape reports the escape, because UTF-8 is judged only once the closing quote is reached.
  // A number out of range is reported at its own last byte, not at the byte after it: 1e309 gives
  // column 5.
  expect_outcomes({
      // The end of the body: the column is the length of the last line.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1\n", "EOF while parsing a list at line 2 column 0"},
      {"[\n  1", "EOF while parsing a list at line 2 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\" ", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      // A cut-off \u escape moves to the end of the body.
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\uD800\\u00", "EOF while parsing a string at line 1 column 11"},
      {"{\"key", "EOF while parsing a string at line 1 column 5"},

      // Faults found by looking at a byte count that byte.
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"}", "expected `:` at line 1 column 5"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,'b':2}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,\r\n\r]", "trailing comma at line 2 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[]\n]", "trailing characters at line 2 column 1"},
      {"\"x\"\x00"s, "trailing characters at line 1 column 4"},

      // Literals: the wrong byte is taken, even a line feed.
      {"nul1", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      {"[nan]", "expected ident at line 1 column 3"},
      {"nu\nll", "expected ident at line 2 column 0"},
      {"nulll", "trailing characters at line 1 column 5"},

      // Numbers.
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e+a", "invalid number at line 1 column 4"},
      {"-\n1", "invalid number at line 2 column 0"},
      {"1e309", "number out of range at line 1 column 5"},
      {"[\n-1e400 ]", "number out of range at line 2 column 6"},

      // Strings: bytes below 0x20 are taken; a raw line feed ends the line.
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\n\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
       "column 0"},
      {"\"\x00\""s,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\'\"", "invalid escape at line 1 column 3"},
      // All four hexadecimal digits are taken before they are judged.
      {"\"\\uG000\"", "invalid escape at line 1 column 7"},
      {"\"\\uD800\\u12G4\"", "invalid escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},

      // Invalid UTF-8 is found at the closing quote, after any earlier fault.
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC3\\n\xA9\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xF8\x88\x80\x80\x80\"", "invalid unicode code point at line 1 column 7"},
      {"[\n\"\xFF\"]", "invalid unicode code point at line 2 column 3"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
      {"\"\xFF\t\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
  });
}

TEST(JsonReader, AcceptsWhatIsWellFormed) {
  expect_outcomes({
      {" \t\r\n{ \"a\" : [ 1 , -0.5e+3 , true , false , null , \"\" , { } , [ ] ] } \r\n",
       "accepted"},
      {"0", "accepted"},
      {"-0", "accepted"},
      {"\"\x7F\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", "accepted"},
      {"\"\\u0000\\uFFFF\\uDBFF\\uDFFF\"", "accepted"},
  });
}

// The threshold of overflow is DBL_MAX plus half an ulp, 2^1024 - 2^970, an
// integer of 309 digits; at that value and above a double rounds to infinity.
const std::string kOverflowThreshold =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
// Dropping the final 2 and appending 1 gives the integer one below the threshold, still 309 digits
// long. It is built from the string above it, so it must stay after that definition: globals in
// one source file are initialised in the order they are written.
const std::string kBelowThreshold = kOverflowThreshold.substr(0, 308) + "1";

// The same value is written in several shapes, so that neither digit count nor exponent alone can
// decide. With 0.00 in front and e311 behind, the 309 digits are shifted down by 311 places and
// back up by 311, which gives the threshold itself again. The column is then 4 + 309 + 4 = 317.
// Exponents too long for an integer type must still be judged as huge or tiny.
TEST(JsonReader, NumbersOverflowExactlyAtTheRoundingThreshold) {
  // A 1 followed by 400 zeros is 1e400, so e-92 brings it to 1e308, which fits, and e-91 to 1e309,
  // which does not.
  const std::string zeros(400, '0');
  // A thousand nines after the decimal point bring the number as close to the threshold as can be
  // without reaching it, so digits far beyond double precision must not be rounded up early.
  const std::string nines(1000, '9');
  expect_outcomes({
      {"1.7976931348623157e308", "accepted"},
      {"1.7976931348623158e308", "accepted"},
      {"1.7976931348623159e308", "number out of range at line 1 column 22"},
      {kBelowThreshold, "accepted"},
      {"-" + kBelowThreshold + "." + nines, "accepted"},
      {kOverflowThreshold, "number out of range at line 1 column 309"},
      {"-" + kOverflowThreshold, "number out of range at line 1 column 310"},
      {"0.00" + kOverflowThreshold + "e311", "number out of range at line 1 column 317"},
      {"0.00" + kBelowThreshold + "e311", "accepted"},
      {"1." + kOverflowThreshold.substr(1) + "e308", "number out of range at line 1 column 314"},
      {"9e308", "number out of range at line 1 column 5"},
      {"1" + zeros + "e-92", "accepted"},
      {"1" + zeros + "e-91", "number out of range at line 1 column 405"},
      {"0.0000001e315", "accepted"},
      {"0.00000001e317", "number out of range at line 1 column 14"},
      {"1E99999999999999999999999999", "number out of range at line 1 column 28"},
      // Underflow, zero with any exponent and long digit strings are fine.
      {"1e-400", "accepted"},
      {"-1e-99999999999999999999999999", "accepted"},
      {"0e999999999999", "accepted"},
      {"0.000000e99999999999999999999999999", "accepted"},
      {"0." + zeros + "1e400", "accepted"},
      {"1" + zeros + "e-99999999999999999999999999", "accepted"},
  });
}

// The depth is tested with arrays and with objects, since either kind of container uses up a
// level. The limit itself must be accepted and one level more refused, at the opening byte of the
// 128th container.
TEST(JsonReader, NestingIsLimitedTo127LevelsTopLevelCounted) {
  for (const std::string& open : {"["s, "{\"k\":"s}) {
    const std::string close = open == "[" ? "]" : "}";
    // The document grows from the inside out: each turn wraps the text so far in one more pair, so
    // after the loop it is exactly kJsonNestingLimit levels deep.
    std::string deepest_allowed = "0";
    for (int i = 0; i < kJsonNestingLimit; ++i)
      deepest_allowed = open + deepest_allowed + close;
    EXPECT_EQ(outcome_text(deepest_allowed), "accepted") << open;
    const std::string one_deeper = open + deepest_allowed + close;
    // The 127 allowed openings come first and the next byte is the one refused. That is 127 * 1 +
    // 1 = 128 for arrays and 127 * 5 + 1 = 636 for objects, whose opening {"k": is five bytes. The
    // number is written out here, so a change of the constant shows up as a failure.
    const std::size_t column = 127 * open.size() + 1;
    EXPECT_EQ(outcome_text(one_deeper),
              "recursion limit exceeded at line 1 column " + std::to_string(column))
        << open;
  }
  // Levels left again do not count: many siblings at depth 127 are fine.
  std::string siblings(126, '[');
  // The 126 open brackets plus one empty array make 127 levels each time. A counter that rose on
  // entry but did not fall on exit would refuse the second sibling.
  for (int i = 0; i < 1000; ++i)
    siblings += "[],";
  siblings += "[]" + std::string(126, ']');
  EXPECT_EQ(outcome_text(siblings), "accepted");
}

// None of these brackets is closed, yet the outcome is the recursion limit and not an end of
// input: the reader has to stop at byte 128 instead of going down a million levels.
TEST(JsonReader, AMillionOpeningBracketsStopAtTheLimit) {
  EXPECT_EQ(outcome_text(std::string(1'000'000, '[')),
            "recursion limit exceeded at line 1 column 128");
  std::string mixed;
  for (int i = 0; i < 500'000; ++i)
    mixed += "{\"\":[";
  // Each repeated piece is five bytes and opens two levels. After 63 pieces the depth is 126 at
  // byte 315; the next brace, at byte 316, is level 127, and the bracket at byte 320 is level 128,
  // which is refused.
  EXPECT_EQ(outcome_text(mixed), "recursion limit exceeded at line 1 column 320");
}

TEST(JsonReader, StringsAreUnescaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u2026\uFFFF")", "A\xC3\xA9\xE2\x80\xA6\xEF\xBF\xBF"},
      {R"("\uD834\uDD1E\udbff\udfff")", "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"},
      {R"("nul\u0000inside")", "nul\0inside"s},
      {"\"S\xC3\xBCr\xC3\xBCm \x7F\"", "S\xC3\xBCr\xC3\xBCm \x7F"},
  };
  for (const auto& [body, text] : cases) {
    const auto value = read_json(body);
    // ASSERT stops the test here because the next line dereferences the value, which is only
    // allowed when the read succeeded.
    ASSERT_TRUE(value) << printable_bytes(body) << ": " << json_error_text(value.error());
    EXPECT_EQ(value->string(), text) << printable_bytes(body);
  }
}

TEST(JsonReader, OnlyStringsGiveText) {
  // The last body is an object with a member "a", the others are not objects or have no such
  // member. So member() must give null for each body but the last, including the array that
  // contains the string "a".
  for (const std::string body : {"null", "true", "false", "0", "[\"a\"]", "{\"a\":\"b\"}"}) {
    const auto value = read_json(body);
    ASSERT_TRUE(value) << body;
    EXPECT_EQ(value->string(), std::nullopt) << body;
    EXPECT_EQ(value->member("a") == nullptr, body != "{\"a\":\"b\"}") << body;
  }
}

TEST(JsonReader, LookupsTakeTheLastOccurrenceAndNeverFailOnNothing) {
  // The names "a" and "b" occur twice with values of different kinds, so a lookup that found the
  // first occurrence or merged the two would give a different answer. "A" differs from "a" only in
  // case and must stay a member of its own.
  const auto document =
      read_json(R"({"a":"first","b":{"c":"x"},"a":{"inner":"second"},"b":[],"A":"other case"})");
  ASSERT_TRUE(document);
  // The lookup starts from a pointer to the document, so the document has to outlive it. A step
  // that finds nothing yields a lookup on nothing, which is why the chains below need no null
  // checks between the names.
  const JsonLookup root(&*document);
  EXPECT_EQ(root["a"]["inner"].string(), "second");
  EXPECT_EQ(root["a"].string(), std::nullopt);
  EXPECT_EQ(root["A"].string(), "other case");
  EXPECT_EQ(root["b"]["c"].string(), std::nullopt);  // the array replaced the object
  EXPECT_EQ(root["missing"]["deeper"]["still"].string(), std::nullopt);
  EXPECT_EQ(JsonLookup(nullptr)["a"].string(), std::nullopt);
  ASSERT_EQ(document->member("b")->kind(), JsonValue::Kind::kArray);
  EXPECT_TRUE(document->member("b")->elements().empty());
}

TEST(JsonReader, TwoHundredThousandRepeatedNamesKeepTheLast) {
  std::string body = "{";
  for (int i = 0; i < 200'000; ++i)
    body += "\"same\":\"" + std::to_string(i) + "\",";
  // The loop leaves a comma after the last member. Overwriting it with the brace closes the object
  // without a trailing comma, which the reader would refuse.
  body.back() = '}';
  const auto document = read_json(body);
  ASSERT_TRUE(document);
  EXPECT_EQ(JsonLookup(&*document)["same"].string(), "199999");
}

// Lookups along the kept paths on a partly kept document, next to the same
// lookups on the whole document: "-" for nothing, "(kind)" for a value that is
// no string.
std::string lookups(const JsonValue& document) {
  // Null and a JSON null come out differently: a missing member shows as "-", a null value as its
  // kind in parentheses. A reader that dropped a null member would therefore be noticed.
  const auto show = [](const JsonValue* value) -> std::string {
    if (value == nullptr)
      return "-";
    if (const auto text = value->string())
      return std::string(*text);
    return "(" + std::to_string(static_cast<int>(value->kind())) + ")";
  };
  std::string out;
  // One entry per path, in the order of kTestPaths. For {"a":"x"} the result is "x - - - ": "a"
  // has text, "inner" finds nothing in a string, and "b" and "k" are missing.
  for (const JsonPath path : kTestPaths) {
    const JsonValue* value = &document;
    for (const std::string_view name : path)
      value = value == nullptr ? nullptr : value->member(name);
    out += show(value) + " ";
  }
  return out;
}

TEST(JsonReaderKeptPaths, LookupsAlongThePathsMatchTheWholeDocument) {
  const std::vector<std::string> bodies = {
      R"({"a":"x"})",
      R"({"a":"first","a":"last"})",
      R"({"a":{"inner":"i1"},"a":{"other":1},"a":{"inner":"i3","inner":"i4"}})",
      R"({"a":{"inner":"i"},"a":"text after the object"})",
      R"({"b":{"c":"1"},"b":[{"c":"2"}],"x":{"b":{"c":"3"}}})",
      R"({"b":{"c":"1","d":{"c":"2"}},"b":{"d":0}})",
      R"({"\u0061":"escaped name","b":{"\u0063":"\u00e9"}})",
      R"({"k":{"k":{"k":{"k":"deep","j":1}},"k":{"k":{"k":null}}}})",
      R"(["a",{"a":"inside an array"}])",
      R"("a")",
      R"({"A":"other case","a ":"blank","":"empty name"})",
  };
  for (const std::string& body : bodies) {
    const auto whole = read_json(body);
    const auto kept = read_json(body, kTestPaths);
    ASSERT_TRUE(whole && kept) << body;
    EXPECT_EQ(lookups(*kept), lookups(*whole)) << body;
  }
}

TEST(JsonReaderKeptPaths, KeepsNothingOffThePaths) {
  // The body mixes members on the paths with others beside and below them. "b" occurs twice, and
  // "c" twice within the first "b", so the surviving text is the "final" of the second object.
  const auto document =
      read_json(R"({"a":1,"x":"dropped","b":{"c":"kept","d":[1,2],"c":"last"},"b":{"c":"final"},)"
                R"("k":[1,{"k":2}],"a":{"inner":"i","other":"dropped"}})",
                kTestPaths);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->member("x"), nullptr);
  EXPECT_TRUE(document->member("k")->elements().empty());
  // A repeated name keeps one member, holding its last value.
  const JsonValue* b = document->member("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(JsonLookup(b)["c"].string(), "final");
  EXPECT_EQ(b->member("d"), nullptr);
  const JsonValue* a = document->member("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(JsonLookup(a)["inner"].string(), "i");
  EXPECT_EQ(a->member("other"), nullptr);
  // Members of the top level: a, b and k once each.
  std::size_t kept_members = 0;
  for (const std::string_view name : {"a", "b", "k", "x"})
    kept_members += document->member(name) != nullptr ? 1u : 0u;
  EXPECT_EQ(kept_members, 3u);
}

TEST(JsonReaderKeptPaths, MoreThanTheLimitKeepsEverything) {
  static constexpr std::array<std::string_view, 1> kOther = {"other"};
  // One path more than the limit, all of them equal: repeats count towards the limit too. "other"
  // is not in the first two bodies, so whatever remains of "x" was kept because the filter no
  // longer applies.
  const std::vector<JsonPath> paths(kJsonKeptPathLimit + 1, JsonPath(kOther));
  const auto document = read_json(R"({"x":[1,"y"],"x":2})", paths);
  ASSERT_TRUE(document);
  ASSERT_NE(document->member("x"), nullptr);
  EXPECT_EQ(document->member("x")->kind(), JsonValue::Kind::kNumber);
  const auto array = read_json(R"({"x":[1,"y"]})", paths);
  ASSERT_TRUE(array && array->member("x") != nullptr);
  EXPECT_EQ(array->member("x")->elements().size(), 2u);
  // With exactly kJsonKeptPathLimit paths the filter works again: "x" is on no path and goes,
  // "other" stays.
  const auto at_the_limit =
      read_json(R"({"x":1,"other":"o"})", std::span(paths).first(kJsonKeptPathLimit));
  ASSERT_TRUE(at_the_limit);
  EXPECT_EQ(at_the_limit->member("x"), nullptr);
  EXPECT_EQ(JsonLookup(&*at_the_limit)["other"].string(), "o");
}

// The public conformance files: y_ must be read, n_ must be refused, i_ may go
// either way but must give a well-formed result.
TEST(JsonReader, ConformanceFiles) {
  const std::filesystem::path folder =
      std::filesystem::path(ZEFORA_TEST_DATA) / "jsontestsuite" / "test_parsing";
  // The iterator below throws for a folder that does not exist, so the test stops here with the
  // path in its message.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  // Accepted files that this reader refuses on purpose, with the reason. None
  // of the y_ files nests deeper than 127 levels or holds a number beyond the
  // double range, so every one of them is read.
  const std::set<std::string> refused_on_purpose = {};
  int counted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string body = read_file(entry.path());
    const auto value = read_json(body);
    const std::string outcome = outcome_of(value);
    EXPECT_EQ(outcome_of(read_json(body, kTestPaths)), outcome) << name;
    if (name.starts_with("y_")) {
      // The two sides must match in both directions. A y_ file that is refused without being
      // listed fails, and so does a listed file that the reader accepts.
      EXPECT_EQ(value.has_value(), !refused_on_purpose.contains(name)) << name << ": " << outcome;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(value.has_value()) << name;
    } else if (!value) {
      // A refused file with any other prefix must still carry a usable position: lines start at 1,
      // and a column counts bytes of the body, so it cannot exceed the body's size.
      EXPECT_GE(value.error().line, 1u) << name;
      EXPECT_LE(value.error().column, body.size()) << name;
    }
    ++counted;
  }
  // Without this count an empty or half-copied folder would pass, since the loop would have little
  // or nothing to check.
  EXPECT_GT(counted, 300);
}

}  // namespace
}  // namespace zefora
