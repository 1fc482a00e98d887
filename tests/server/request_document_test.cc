// The request document: parsing states, reads and the value helpers.
#include "server/request_document.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace server {
namespace {

using TState = TRequestDocument::TState;

// Only an object, an array or the word null in any letter case gives a state other than kNone.
// Text after the complete value is ignored, but an object that is cut short, or a byte order mark
// in front, gives kNone. Names may be unquoted or in single quotes.
TEST(RequestDocumentTest, States) {
  struct TCase {
    std::string fBody;
    TState fState;
  } cases[] = {
      {"", TState::kNone},
      {"   \r\n\t", TState::kNone},
      {"\"text\"", TState::kNone},
      {"42", TState::kNone},
      {"true", TState::kNone},
      {"\xEF\xBB\xBF{}", TState::kNone},
      {"{\"a\":", TState::kNone},
      {"{\"a\":1", TState::kNone},
      {"{}", TState::kObject},
      {"  {\"a\":1} trailing text", TState::kObject},
      {"null", TState::kObject},
      {"NuLL", TState::kObject},
      {"nULl and more", TState::kObject},
      {"[]", TState::kArray},
      {"[1]", TState::kArray},
      {"{a:1,'b':2,$c:3,_d:4,5e:5}", TState::kObject},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fBody);
    EXPECT_EQ(TRequestDocument::Parse(c.fBody).State(), c.fState);
  }
}

TEST(RequestDocumentTest, ReadsByExactNameFirstMatch) {
  // Telefon appears twice and the first value, 1, wins; telefon is a different name because case
  // counts.
  TRequestDocument doc = TRequestDocument::Parse("{\"Telefon\":\"1\",\"Telefon\":\"2\",\"telefon\":\"3\",b:7,'c':8}");
  EXPECT_EQ(GetStringValue(doc.Read("Telefon")), "1");
  EXPECT_EQ(GetStringValue(doc.Read("b")), "7");
  EXPECT_EQ(GetStringValue(doc.Read("c")), "8");
  EXPECT_TRUE(doc.Read("TELEFON").IsNull());
  EXPECT_TRUE(doc.Read("Telefo").IsNull());

  // An empty array reads as null just like an empty object; only an array with elements raises, as
  // ReadErrors shows.
  for (const char* empty : {"{}", "[]", "null"}) {
    EXPECT_TRUE(TRequestDocument::Parse(empty).Read("Telefon").IsNull()) << empty;
  }
}

TEST(RequestDocumentTest, ReadErrors) {
  // A try block rather than EXPECT_THROW, so that the message can be compared; ADD_FAILURE catches
  // the case where nothing is raised.
  try {
    (void)TRequestDocument::Parse("").Read("file");
    ADD_FAILURE();
  } catch (const EDocumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid variant operation");
  }
  try {
    (void)TRequestDocument::Parse("[1]").Read("Telefon");
    ADD_FAILURE();
  } catch (const EDocumentError& e) {
    EXPECT_STREQ(e.what(), "Impossible to find \"Telefon\" property in an array");
  }
}

TEST(RequestDocumentTest, ValueHelpers) {
  struct TCase {
    const char* fJson;  // value of member v
    bool fEmpty;
    const char* fText;
  } cases[] = {
      {"null", true, ""},
      {"\"\"", true, ""},
      {"\" \"", false, " "},
      {"0", false, "0"},
      {"-12", false, "-12"},
      {"1234567890123456789", false, "1234567890123456789"},
      {"12345678901234567890", false, "12345678901234567890"},
      {"007", false, "007"},
      {"1.50", false, "1.50"},
      {"2e3", false, "2e3"},
      {"true", false, "true"},
      {"false", false, "false"},
      {"{}", false, "{}"},
      {"[1, {\"a\" : \"b\"}]", false, "[1,{\"a\":\"b\"}]"},
      {"\"t\\u00e9xt\"", false, "t\xC3\xA9xt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fJson);
    // The value is wrapped in a member because a bare scalar would parse to kNone and Read would
    // raise.
    json::TValue value = TRequestDocument::Parse(std::string("{\"v\":") + c.fJson + "}").Read("v");
    EXPECT_EQ(IsEmptyOrNull(value), c.fEmpty);
    EXPECT_EQ(GetStringValue(value), c.fText);
  }
  EXPECT_TRUE(IsEmptyOrNull(TRequestDocument::Parse("{}").Read("missing")));
  // One character gives one byte: Latin-1 characters keep their code, others '?'.
  json::TValue text = TRequestDocument::Parse("{\"v\":\"A\xC3\xA9\xE2\x82\xAC\"}").Read("v");
  // The six UTF-8 bytes become three: A stays, U+00E9 becomes the byte E9, and the euro sign,
  // U+20AC, becomes a question mark.
  EXPECT_EQ(GetBLOBValue(text), "A\xE9?");
}

}  // namespace
}  // namespace server
