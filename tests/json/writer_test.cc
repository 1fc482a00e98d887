#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json/reader.h"

namespace json {
namespace {

using namespace std::string_literals;

// Starts from a non-empty string because AppendEscaped has to append. If it cleared its target,
// substr(7), which cuts off the 7 bytes of "prefix:", would throw or drop escaped text.
std::string Escaped(std::string_view text) {
  std::string out = "prefix:";
  AppendEscaped(out, text);
  return out.substr(7);
}

TEST(WriterTest, EveryControlByteHasItsEscape) {
  const char* const expected[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000B", "\\f",     "\\r",     "\\u000E", "\\u000F",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001A", "\\u001B", "\\u001C", "\\u001D", "\\u001E", "\\u001F",
  };
  for (int c = 0; c < 32; ++c) {
    // Built with a count of 1, so that byte 0 makes a string of length 1 and not an empty one.
    EXPECT_EQ(Escaped(std::string(1, static_cast<char>(c))), expected[c]) << c;
  }
}

TEST(WriterTest, OnlyQuoteBackslashAndControlsAreEscaped) {
  EXPECT_EQ(Escaped("\""), "\\\"");
  EXPECT_EQ(Escaped("\\"), "\\\\");
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == '"' || c == '\\') continue;
    std::string byte(1, static_cast<char>(c));
    EXPECT_EQ(Escaped(byte), byte) << c;  // '/', DEL, non-ASCII and invalid UTF-8 unchanged
  }
  EXPECT_EQ(Escaped("a/b \xC8\x9B"
                    "ar\xC4\x83 \xE2\x82\xAC \xFF"),
            "a/b \xC8\x9B"
            "ar\xC4\x83 \xE2\x82\xAC \xFF");
  EXPECT_EQ(Escaped("x\"y\\z\n\x01"
                    "end\0tail"s),
            "x\\\"y\\\\z\\n\\u0001end\\u0000tail");
  EXPECT_EQ(Escaped(""), "");
}

// Text is scanned several bytes at a time: every byte value at every offset
// of a longer text must come out exactly as it does alone.
TEST(WriterTest, EveryByteAtEveryOffset) {
  std::string alone[256];
  // These references come from the function under test, so this test shows that position does not
  // matter; the two tests above check the values themselves.
  for (int c = 0; c < 256; ++c) alone[c] = Escaped(std::string(1, static_cast<char>(c)));
  for (int c = 0; c < 256; ++c) {
    for (size_t offset = 0; offset < 20; ++offset) {
      std::string text(24, '\x20');
      text[offset] = static_cast<char>(c);
      // This index falls from 23 to 14 as offset rises from 0 to 19 and never hits the tested
      // byte: offset 15 gives 16, offset 16 gives 15.
      text[23 - offset / 2] = '\xA2';  // '"' with the high bit set: no escape
      std::string expected;
      // A plain char may be signed, and a byte such as 0xA2 would then be a negative index.
      for (char byte : text) expected += alone[static_cast<unsigned char>(byte)];
      ASSERT_EQ(Escaped(text), expected) << c << " at " << offset;
    }
  }
}

TEST(WriterTest, QuotedAppendsToExistingText) {
  std::string out = "[";
  AppendQuoted(out, "Nu ai trimis parametrul \"Telefon\" ");
  out += ",";
  AppendQuoted(out, "");
  out += "]";
  EXPECT_EQ(out, R"(["Nu ai trimis parametrul \"Telefon\" ",""])");
}

TEST(WriterTest, Integers) {
  // The minimum has no positive counterpart in int64_t, so a writer that negates first and then
  // prints digits would overflow on it.
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "0"},
      {-1, "-1"},
      {1234567890, "1234567890"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, text] : cases) {
    std::string out = "x";
    AppendInteger(out, value);
    EXPECT_EQ(out, "x" + std::string(text));
  }
}

TEST(WriterTest, ValuesAreCompact) {
  // Two members are named "n" and both must come out, in their order. The float is written with
  // its own text, 2.50e-3, and not as 0.0025.
  TValue value = TValue::Object({
      {"result", TValue::String("ok")},
      {"erori", TValue::Array()},
      {"n", TValue::Integer(-5)},
      {"f", TValue::Float(0.0025, "2.50e-3")},
      {"b", TValue::Bool(false)},
      {"z", TValue::Null()},
      {"n", TValue::Object({{"a\"b", TValue::Array({TValue::Bool(true), TValue::Object()})}})},
  });
  EXPECT_EQ(ToJson(value),
            R"({"result":"ok","erori":[],"n":-5,"f":2.50e-3,"b":false,"z":null,"n":{"a\"b":[true,{}]}})");
  EXPECT_EQ(ToJson(TValue::Array()), "[]");
  EXPECT_EQ(ToJson(TValue::String("")), "\"\"");
}

TEST(WriterTest, FloatWithoutTextStaysValidJson) {
  // With an empty text the digits come from the double. JSON has no notation for infinity or NaN,
  // so these become null.
  EXPECT_EQ(ToJson(TValue::Float(1.5, "")), "1.5");
  EXPECT_EQ(ToJson(TValue::Float(std::numeric_limits<double>::infinity(), "")), "null");
  EXPECT_EQ(ToJson(TValue::Float(std::numeric_limits<double>::quiet_NaN(), "")), "null");
}

TEST(WriterTest, RoundTripKeepsTheText) {
  const std::string_view texts[] = {
      R"({"a":[1,-2,0,2.50e-3,1E+05,"007",true,false,null],"a":{},"b":"x\"\\\n\u0001/\u00e9"})",
      R"([[],[[{}]],{"":""}])",
      R"("\uD83D\uDE00 \uD83D")",
  };
  for (std::string_view text : texts) {
    std::optional<TValue> first = ParseValue(text);
    ASSERT_TRUE(first) << text;
    std::string written = ToJson(*first);
    std::optional<TValue> second = ParseValue(written);
    ASSERT_TRUE(second) << written;
    EXPECT_EQ(*second, *first) << written;
    EXPECT_EQ(ToJson(*second), written);
  }
  // Lenient input comes back as standard JSON.
  EXPECT_EQ(ToJson(*ParseValue(" { a : 1 , 'b' : \"/\" , 0123 : 0123 } ")), R"({"a":1,"b":"/","0123":"0123"})");
  // Of the three escapes only the control byte 0x1F is written as an escape again; é and DEL come
  // out as plain bytes.
  EXPECT_EQ(ToJson(*ParseValue(R"(["\u00e9\u001f\u007f"])")), "[\"\xC3\xA9\\u001F\x7F\"]");
}

}  // namespace
}  // namespace json
