/*
 * Pins down what the JSON reader accepts, what it builds and where it stops. The table tests send
 * each text through Parse, which turns the result into a short tagged string, so one comparison
 * covers both kind and content. The other tests call ParseValue, ParseString and SkipValue
 * directly, because the tagged string shows neither nested content nor the number of bytes
 * consumed. The tests share no state and can run in any order.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace json {
namespace {

using namespace std::literals;

// The tag before the colon tells apart kinds with the same text, such as int:42 and str:42. Floats
// show their source spelling rather than their value, and containers show only their size, so a
// table row says nothing about what is inside them.
std::string Describe(const TValue& value) {
  switch (value.Kind()) {
    case TKind::kNull:
      return "null";
    case TKind::kBool:
      return value.AsBool() ? "bool:true" : "bool:false";
    case TKind::kInteger:
      return "int:" + std::to_string(value.AsInteger());
    case TKind::kFloat:
      return "float:" + value.AsFloat().fText;
    case TKind::kString:
      return "str:" + value.AsString();
    case TKind::kObject:
      return "object:" + std::to_string(value.AsObject().size());
    case TKind::kArray:
      return "array:" + std::to_string(value.AsArray().size());
  }
  return "?";
}

// Parses `text` and describes the result; "invalid" when not well-formed.
std::string Parse(std::string_view text) {
  // No consumed count is asked for, so text left over after a well-formed value goes unnoticed
  // here: "1.5.6" would give "float:1.5". TrailingTextIsIgnored checks where reading stops.
  std::optional<TValue> value = ParseValue(text);
  return value ? Describe(*value) : "invalid";
}

struct TCase {
  std::string_view fText;
  std::string_view fExpected;
};

// A whole number becomes an integer only if it has at most 19 characters, sign included, and fits
// int64; otherwise its digits are kept as a string. That is why the int64 minimum, with 20
// characters, is expected as text although it would fit. A fraction or exponent makes a float,
// unless a superfluous leading zero keeps the whole number as text.
TEST(ReaderTest, Numbers) {
  const TCase cases[] = {
      {"0", "int:0"},
      {"-0", "int:0"},
      {"42", "int:42"},
      {"-17", "int:-17"},
      {"9223372036854775807", "int:9223372036854775807"},    // int64 max, 19 chars
      {"-999999999999999999", "int:-999999999999999999"},    // 19 chars with the sign
      {"9223372036854775808", "str:9223372036854775808"},    // 19 chars, out of range
      {"9999999999999999999", "str:9999999999999999999"},    // 19 chars, beyond int64
      {"-9223372036854775808", "str:-9223372036854775808"},  // 20 chars
      {"12345678901234567890", "str:12345678901234567890"},
      {"123456789012345678901234567890", "str:123456789012345678901234567890"},
      {"007", "str:007"},
      {"-007", "str:-007"},
      {"00", "str:00"},
      {"01.5", "str:01.5"},  // a leading zero stays text with a fraction too
      {"-00e3", "str:-00e3"},
      {"0.5", "float:0.5"},
      {"0e0", "float:0e0"},
      {"1.5", "float:1.5"},
      {"-0.0", "float:-0.0"},
      {"1e5", "float:1e5"},
      {"1E+05", "float:1E+05"},
      {"2.50e-3", "float:2.50e-3"},
      {"1e999", "float:1e999"},
      {"-", "invalid"},
      {"1.", "invalid"},
      {".5", "invalid"},
      {"1e", "invalid"},
      {"1e+", "invalid"},
      {"-a", "invalid"},
      {"+1", "invalid"},
      {"[1.]", "invalid"},
      {"[1,-]", "invalid"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.fText), c.fExpected) << c.fText;
}

// Out-of-range floats are accepted and become infinity or zero, while fText keeps the spelling.
// Digits and exponent must be weighed together: "0.", 400 zeros and "1" is 1e-401, so the suffix
// e400 brings it back to 0.1, and e800 gives 1e399, beyond a double. In the last two rows the
// exponent itself is too large for a 64-bit integer.
TEST(ReaderTest, FloatValues) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const std::string zeros(400, '0');
  const std::pair<std::string, double> cases[] = {
      {"2.5e-3", 0.0025},
      {"-1.25E+2", -125},
      {"1e999", kInfinity},
      {"-1e999", -kInfinity},
      {"1e-999", 0},
      {"1" + zeros + ".0", kInfinity},
      {"0." + zeros + "1", 0},
      {"0." + zeros + "1e800", kInfinity},
      {"0." + zeros + "1e400", 0.1},
      {"123456.0e-1000000000000000000000", 0},
      {"0.0000001e99999999999999999999", kInfinity},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<TValue> value = ParseValue(text);
    ASSERT_TRUE(value && value->IsFloat()) << text;
    EXPECT_EQ(value->AsFloat().fText, text);
    // Infinity and zero are compared exactly, since EXPECT_DOUBLE_EQ tolerates 4 units in the last
    // place and would let the largest double pass for infinity, or a tiny denormal for zero.
    if (std::isinf(expected) || expected == 0) {
      EXPECT_EQ(value->AsFloat().fValue, expected) << text;
    } else {
      EXPECT_DOUBLE_EQ(value->AsFloat().fValue, expected) << text;
    }
  }
}

TEST(ReaderTest, ScalarsAndBlanks) {
  // Bytes 0x01 to 0x20 count as blanks. The NUL row needs its sv suffix: built from a plain
  // literal, the view would end at the NUL and test empty text instead. Its literal is split so
  // that the digit 1 isn't read as part of the hex escape.
  const TCase cases[] = {
      {"true", "bool:true"},
      {"false", "bool:false"},
      {"null", "null"},
      {"True", "invalid"},
      {"NULL", "invalid"},
      {"nul", "invalid"},
      {"\"abc\"", "str:abc"},
      {" \t\r\n\x01\x1f\x20 42", "int:42"},
      {"\x00"
       "1"sv,
       "invalid"},  // NUL is not a blank
      {"", "invalid"},
      {"   ", "invalid"},
      {"\xEF\xBB\xBF{}", "invalid"},  // a byte-order mark is not skipped
      {"'abc'", "invalid"},           // single quotes only for member names
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.fText), c.fExpected) << c.fText;
}

// Unquoted names may start with a digit, so {1:2} is an object, but a minus sign or an inner blank
// breaks them. Trailing commas are refused in both container kinds.
TEST(ReaderTest, ObjectsAndArrays) {
  const TCase cases[] = {
      {"{}", "object:0"},
      {"[]", "array:0"},
      {"{ }", "object:0"},
      {"[ ]", "array:0"},
      {"{\"a\":1,\"b\":[1,2,{}]}", "object:2"},
      {"[1,\"x\",null,true,[],{}]", "array:6"},
      {" {\x01\"a\"\x02:\x03"
       "1\x04,\x05\"b\"\x06:\x07"
       "2\x08}",
       "object:2"},
      {"{a:1}", "object:1"},
      {"{'a':1}", "object:1"},
      {"{$x_1:1, _y:2, 9z:3}", "object:3"},
      {"{\"a\" 1}", "invalid"},
      {"{\"a\":1,}", "invalid"},
      {"[1,]", "invalid"},
      {"[,1]", "invalid"},
      {"[1 2]", "invalid"},
      {"{,}", "invalid"},
      {"{:1}", "invalid"},
      {"{-a:1}", "invalid"},
      {"{a b:1}", "invalid"},
      {"{1:2}", "object:1"},
      {"[1}", "invalid"},
      {"{\"a\":1]", "invalid"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.fText), c.fExpected) << c.fText;
}

// Duplicate names are all kept, in input order, and Find returns the first: "1" here, not "3".
// Unquoted names may contain non-ASCII bytes, and a quoted name may be empty.
TEST(ReaderTest, MemberNamesAndDuplicates) {
  std::optional<TValue> value = ParseValue(
      "{Telefon:\"1\", 'Telefon':\"2\", \"Telefon\":\"3\", \xC8\x9B"
      "ara:4, a\xC5\xA3"
      "b:5, 'it s':6, \"\":7}");
  ASSERT_TRUE(value);
  const TObject& members = value->AsObject();
  // Must stop the test on a mismatch, as the indexing below relies on seven members.
  ASSERT_EQ(members.size(), 7u);
  EXPECT_EQ(members[0].first, "Telefon");
  EXPECT_EQ(members[1].first, "Telefon");
  EXPECT_EQ(members[2].first, "Telefon");
  EXPECT_EQ(members[0].second.AsString(), "1");
  EXPECT_EQ(members[2].second.AsString(), "3");
  EXPECT_EQ(members[3].first,
            "\xC8\x9B"
            "ara");
  EXPECT_EQ(members[4].first,
            "a\xC5\xA3"
            "b");
  EXPECT_EQ(members[6].first, "");
  EXPECT_EQ(value->Find("Telefon")->AsString(), "1");
}

// Inside a name only the quote that opened it ends it; the other kind is plain text, and \' stands
// for a single quote.
TEST(ReaderTest, SingleQuotedNameHoldsDoubleQuote) {
  std::optional<TValue> value = ParseValue(R"({'a"b':1, "c'd":2, 'e\'f':3})");
  ASSERT_TRUE(value);
  const TObject& members = value->AsObject();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a\"b");
  EXPECT_EQ(members[1].first, "c'd");
  EXPECT_EQ(members[2].first, "e'f");
}

TEST(ReaderTest, StringEscapes) {
  const TCase cases[] = {
      {R"("a\"b\\c\/d")", "str:a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "str:\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "str:A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "str:\xF0\x9F\x98\x80"},  // surrogate pair
      {R"("\uD83D")", "str:\xED\xA0\xBD"},            // lone high surrogate
      {R"("\uDE00x")", "str:\xED\xB8\x80x"},          // lone low surrogate
      {R"("\uD83Dx\uDE00")", "str:\xED\xA0\xBDx\xED\xB8\x80"},
      {R"("\uD83D\u0041")",
       "str:\xED\xA0\xBD"
       "A"},  // high then not low
      {R"("\uD83D\uD83D\uDE00")", "str:\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {R"("\u0000")", "str:\0"sv},
      {R"("\u12")", "invalid"},
      {R"("\u12G4")", "invalid"},
      {R"("\x")", "invalid"},
      {"\"raw\ttab\"", "str:raw\ttab"},
      {"\"\xFF\xFE bad \xC3\"", "str:\xFF\xFE bad \xC3"},  // invalid UTF-8 kept
      {"\"it's\"", "str:it's"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parse(c.fText), c.fExpected) << c.fText;
}

// Strings are scanned several bytes at a time: put an escape and the closing
// quote at every offset, among bytes that differ from '"' and '\\' by one bit.
TEST(ReaderTest, StringStopsAtEveryOffset) {
  // '#' and ']' differ from the quote and the backslash in the lowest bit, \xA2 and \xDC in the
  // highest; '!' and '[' lie just below them in value.
  const std::string filler = "!#[]\xA2\xDC";
  for (size_t before = 0; before < 20; ++before) {
    for (size_t after = 0; after < 12; ++after) {
      std::string content;
      std::string literal = "\"";
      for (size_t i = 0; i < before + after; ++i) {
        // With six filler bytes, i * 7 moves on by one byte per step, and `before` shifts the
        // start, so different bytes land next to the escape.
        char c = filler[(i * 7 + before) % filler.size()];
        // When `after` is 0 this is never true, so those rounds hold no escape and test the
        // closing quote alone.
        if (i == before) {
          content += '"';
          literal += "\\\"";
        }
        content += c;
        literal += c;
      }
      // The x after the closing quote shows that reading stops at the quote, hence the expected
      // count of size - 1. Dropping the last two characters removes the quote as well and leaves
      // an unterminated literal.
      literal += "\"x";
      size_t consumed = 0;
      std::optional<std::string> text = ParseString(literal, &consumed);
      ASSERT_TRUE(text) << literal;
      EXPECT_EQ(*text, content) << literal;
      EXPECT_EQ(consumed, literal.size() - 1) << literal;
      EXPECT_EQ(SkipValue(literal), std::optional<size_t>(literal.size() - 1)) << literal;
      EXPECT_FALSE(ParseString(literal.substr(0, literal.size() - 2))) << literal;
    }
  }
}

TEST(ReaderTest, TruncatedInputIsRejected) {
  // The outermost value has to be a container: only its last byte completes it, so every shorter
  // prefix is malformed. A bare number would not do, as "4" is a valid prefix of "42".
  const std::string_view full = R"({"a":[1,-2.5e3,"x\u00e9\"",true,false,null,{'b':{c:[]}}],"d":"end"})";
  ASSERT_TRUE(ParseValue(full));
  for (size_t length = 0; length < full.size(); ++length) {
    EXPECT_FALSE(ParseValue(full.substr(0, length))) << full.substr(0, length);
    EXPECT_FALSE(SkipValue(full.substr(0, length))) << full.substr(0, length);
  }
}

TEST(ReaderTest, TrailingTextIsIgnored) {
  // The consumed count includes leading blanks but not trailing ones: "  42abc" gives 2 + 2 = 4,
  // and the object in the first row ends at 15 although blanks follow.
  const struct {
    std::string_view fText;
    size_t fConsumed;
    std::string_view fExpected;
  } cases[] = {
      {R"({"Telefon":"x"}   trailing text)", 15, "object:1"},
      {"[1]]", 3, "array:1"},
      {"  42abc", 4, "int:42"},
      {"nullx", 4, "null"},
      {"\"a\"\"b\"", 3, "str:a"},
      {"1.5.6", 3, "float:1.5"},
  };
  for (const auto& c : cases) {
    size_t consumed = 0;
    std::optional<TValue> value = ParseValue(c.fText, &consumed);
    ASSERT_TRUE(value) << c.fText;
    EXPECT_EQ(Describe(*value), c.fExpected) << c.fText;
    EXPECT_EQ(consumed, c.fConsumed) << c.fText;
    EXPECT_EQ(SkipValue(c.fText), std::optional<size_t>(c.fConsumed)) << c.fText;
  }
}

TEST(ReaderTest, DepthIsBounded) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The limit is inclusive: kMaxDepth open containers pass and one more fails, in both readers.
  EXPECT_TRUE(ParseValue(nested(kMaxDepth, '[', ']')));
  EXPECT_TRUE(SkipValue(nested(kMaxDepth, '[', ']')));
  EXPECT_FALSE(ParseValue(nested(kMaxDepth + 1, '[', ']')));
  EXPECT_FALSE(SkipValue(nested(kMaxDepth + 1, '[', ']')));

  std::string objects;
  // Objects count towards the depth as arrays do. This text uses up the limit exactly, so the
  // extra object wrapped around it below must be refused.
  for (size_t i = 0; i < kMaxDepth; ++i) objects += "{a:";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(ParseValue(objects));
  EXPECT_FALSE(ParseValue("{a:" + objects + "}"));

  // Far deeper than any stack would allow for a naive recursive reader.
  EXPECT_FALSE(ParseValue(std::string(100000, '[')));
  EXPECT_FALSE(SkipValue(std::string(100000, '[')));
  // These brackets are balanced, so depth alone can be the reason for refusal; the unclosed runs
  // above are malformed in any case.
  EXPECT_FALSE(ParseValue(nested(100000, '[', ']')));
}

TEST(ReaderTest, NestedStructureIsBuilt) {
  std::optional<TValue> value = ParseValue(R"({"a":[1,{"b":null,"c":[[],[2]]}],"d":{}, e : 'x' })");
  ASSERT_FALSE(value);  // a single-quoted string is not a value
  value = ParseValue(R"({"a":[1,{"b":null,"c":[[],[2]]}],"d":{}, e : "x" })");
  ASSERT_TRUE(value);
  // Describe would reduce this to "object:3", so the tree is compared with one built by hand to
  // check each nested level.
  TValue expected = TValue::Object({
      {"a",
       TValue::Array({TValue::Integer(1),
                      TValue::Object({{"b", TValue::Null()},
                                      {"c", TValue::Array({TValue::Array(), TValue::Array({TValue::Integer(2)})})}})})},
      {"d", TValue::Object()},
      {"e", TValue::String("x")},
  });
  EXPECT_EQ(*value, expected);
}

// Values are built where they stay, so every parent that grows while it
// holds finished containers (past its first few members or items) must keep
// them whole.
TEST(ReaderTest, ContainersSurviveTheirParentGrowing) {
  constexpr int kCount = 40;
  std::string text = "{";
  for (int i = 0; i < kCount; ++i) {
    if (i > 0) text += ',';
    // Each member carries its own number at every level, so a mixed-up or lost container shows: i
    // = 3 adds "m3":[{"x":[3,"s3"]},[]].
    text += "\"m" + std::to_string(i) + "\":[{\"x\":[" + std::to_string(i) + ",\"s" + std::to_string(i) + "\"]},[]]";
  }
  text += "}";
  std::optional<TValue> value = ParseValue(text);
  ASSERT_TRUE(value);
  const TObject& members = value->AsObject();
  ASSERT_EQ(members.size(), static_cast<size_t>(kCount));
  // The check runs only after the whole text is read, when the early members have been through all
  // the growth of their parent.
  for (int i = 0; i < kCount; ++i) {
    const TMember& member = members[static_cast<size_t>(i)];
    EXPECT_EQ(member.first, "m" + std::to_string(i));
    const TArray& items = member.second.AsArray();
    ASSERT_EQ(items.size(), 2u) << i;
    const TArray& x = items[0].AsObject().at(0).second.AsArray();
    ASSERT_EQ(x.size(), 2u) << i;
    EXPECT_EQ(x[0].AsInteger(), i);
    EXPECT_EQ(x[1].AsString(), "s" + std::to_string(i));
    EXPECT_TRUE(items[1].AsArray().empty());
  }
}

TEST(ReaderTest, ParseStringReadsOneLiteral) {
  size_t consumed = 0;
  std::optional<std::string> text = ParseString(" \n\"a\\n\\u00e9\" rest", &consumed);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\n\xC3\xA9");
  EXPECT_EQ(consumed, 13u);
  // Single quotes are refused here too, although member names may use them.
  EXPECT_FALSE(ParseString("'a'"));
  EXPECT_FALSE(ParseString("42"));
  EXPECT_FALSE(ParseString("\"abc"));
  EXPECT_FALSE(ParseString(""));
  // An empty literal yields an empty string, which differs from the missing value that reports a
  // failure.
  EXPECT_EQ(ParseString("\"\""), std::optional<std::string>(""));
}

TEST(ReaderTest, SkipValueAgreesWithParseValue) {
  const std::string_view texts[] = {
      "{}", "[1,2", R"({"a":"\u12"})", R"({a:[1,{b:2}]} x)", "-", "1e", "\"\\q\"", "{'a':1}", "[\"x\",]",
  };
  for (std::string_view text : texts) {
    size_t consumed = 0;
    std::optional<TValue> value = ParseValue(text, &consumed);
    std::optional<size_t> skipped = SkipValue(text);
    EXPECT_EQ(value.has_value(), skipped.has_value()) << text;
    if (value && skipped) {
      EXPECT_EQ(consumed, *skipped) << text;
    }
  }
}

}  // namespace
}  // namespace json
