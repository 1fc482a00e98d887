// The declared filters and validators and the messages of FilterAndValidate.
#include "model/validators.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/model_fixtures.h"

namespace {

using model::TValidateText;
using model::TValidateTextParams;

// Turns a validator's outcome into one string to compare: "ok" when the value passes, otherwise
// the message.
std::string Check(const model::TSynValidate& validator, std::string_view value) {
  std::string message;
  if (validator.Process(value, message, {})) return "ok";
  return message;
}

TEST(Validators, TextParameters) {
  // With nothing usable given, the minimum length is 1, there is no maximum, and UTF8Length is
  // false. Names are matched in any case, bare or in either kind of quotes. A value of the wrong
  // type falls back to the default for that parameter, and text without braces falls back for all
  // of them.
  struct TCase {
    const char* fText;
    int64_t fMinLength;
    int64_t fMaxLength;
    bool fUtf8;
  };
  const int64_t kNo = TValidateTextParams::kNoLimit;
  const TCase cases[] = {
      {"{MinLength:3}", 3, kNo, false},
      {"{ minlength : 3 , MAXLENGTH:5 }", 3, 5, false},
      {"{\"MinLength\":4,'MaxLength':6}", 4, 6, false},
      {"{MinLength:-1}", 1, kNo, false},     // not a non-negative integer: default
      {"{MinLength:\"3\"}", 1, kNo, false},  // a string is no integer
      {"{MinLength:0}", 0, kNo, false},
      {"{UTF8Length:TRUE}", 1, kNo, true},
      {"{utf8length:1}", 1, kNo, true},
      {"{UTF8Length:0,MinLength:2}", 2, kNo, false},
      {"", 1, kNo, false},
      {"MinLength:3", 1, kNo, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.fText);
    TValidateTextParams params = TValidateTextParams::Parse(test.fText);
    EXPECT_EQ(params.MinLength, test.fMinLength);
    EXPECT_EQ(params.MaxLength, test.fMaxLength);
    EXPECT_EQ(params.UTF8Length, test.fUtf8);
  }
  // 0 is a real limit that forbids punctuation, distinct from no limit.
  EXPECT_EQ(TValidateTextParams::Parse("{MaxPunctCount:0}").MaxPunctCount, 0);
}

TEST(Validators, TextChecksInOrder) {
  struct TCase {
    const char* fParams;
    const char* fValue;
    const char* fResult;
  };
  const TCase cases[] = {
      {"{MinLength:3}", "ab", "Expect at least 3 characters"},
      {"{MinLength:3}", "abc", "ok"},
      {"{MaxPunctCount:0}", "file.txt", "Expect up to 0 punctuation character"},
      {"{MaxPunctCount:0}", "file", "ok"},
      {"{MaxPunctCount:0}", "", "Expect at least 1 character"},
      {"{MaxLength:1}", "ab", "Expect up to 1 character"},
      {"{MinLength:2}", "\xC3\xA9", "Expect at least 2 characters"},  // one UTF-16 unit
      {"{MinLength:2,UTF8Length:true}", "\xC3\xA9", "ok"},            // two bytes
      {"{MinLength:2}", "\xF0\x9F\x98\x80", "ok"},                    // a surrogate pair
      {"{MinDigitCount:2,MinAlphaCount:1}", "a1", "Expect at least 2 digital characters"},
      {"{MinDigitCount:2,MinAlphaCount:2}", "a12", "Expect at least 2 alphabetical characters"},
      {"{MaxUpperCount:1}", "ABc", "Expect up to 1 uppercase character"},
      {"{MinLowerCount:1}", "AB", "Expect at least 1 lowercase character"},
      {"{MinSpaceCount:1}", "AB", "Expect at least 1 space character"},
      {"{MinPunctCount:2}", "a&b[c]", "Expect at least 2 punctuation characters"},  // & [ ] count in no class
      {"{MaxSpaceCount:0}", "a b", "Expect up to 0 space character"},
      {"{MaxLeftTrimCount:1}", "  a", "Too much spaces on the left"},
      {"{MaxRightTrimCount:0}", "a ", "Too much spaces on the right"},
      {"{MaxLeftTrimCount:0}", " ", "Too much spaces on the left"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.fParams) + " " + test.fValue);
    EXPECT_EQ(Check(TValidateText(test.fParams), test.fValue), test.fResult);
  }
  EXPECT_EQ(Check(model::TValidateNonVoidText(), ""), "Expect at least 1 character");
  EXPECT_EQ(Check(model::TValidateNonVoidText(), "x"), "ok");
  EXPECT_EQ(Check(model::TValidateUniqueField(), ""), "An unique key field must not be void");
}

TEST(Validators, FilterAndValidateOfTheModel) {
  auto server = model_test::MakeServer("");
  const model::TSQLModel& model = server->Model();
  struct TCase {
    const char* fTable;
    const char* fJson;
    const char* fMessage;
  };
  const TCase cases[] = {
      {"QXVServer", R"({"FileName":""})", "\"FileName\": Expect at least 1 character"},
      {"QXVServer", R"({"FileName":"a.pdf"})", "\"FileName\": Expect up to 0 punctuation character"},
      {"QXVServer", R"({"FileName":"apdf"})", ""},
      {"QXV", R"({"Ident":"ab"})", "\"Ident\": Expect at least 3 characters"},
      {"QXVKind", R"({"Name":"  ab  "})", "\"Name\": Expect at least 3 characters"},
      {"QXVKind", R"({"Name":"   "})", "\"Name\": An unique key field must not be void"},
      {"QXVKind", R"({"Name":"todo"})", "\"Name\": Value already used for this unique key field"},
      {"QXVKind", R"({"Name":" Fresh "})", ""},
      {"AuthGroup", R"({"Ident":""})", "\"Ident\": An unique key field must not be void"},
      {"User", R"({"LogonName":"x"})", ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.fTable) + " " + test.fJson);
    model::TSQLRecord record(model.Table(model.TableIndex(test.fTable)));
    record.FillFromJson(*json::ParseValue(test.fJson));
    std::string message;
    EXPECT_EQ(record.FilterAndValidate(server.get(), message), std::string(test.fMessage).empty());
    EXPECT_EQ(message, test.fMessage);
  }

  // The trim filter writes back; the record being checked may hold its own value.
  const model::TSQLRecordClass& kinds = model.Table(model.TableIndex("QXVKind"));
  model::TSQLRecord todo(kinds);
  todo.FillFromJson(*json::ParseValue(R"({"Name":" Todo "})"));
  todo.SetID(2);
  std::string message;
  EXPECT_TRUE(todo.FilterAndValidate(server.get(), message)) << message;
  EXPECT_EQ(todo.Value(kinds.FieldIndex("Name")).fText, "Todo");
  // With ID 0 the record no longer counts as row 2 and its name would clash with it; passing no
  // server skips that lookup.
  todo.SetID(0);
  EXPECT_TRUE(todo.FilterAndValidate(nullptr, message)) << "without a server uniqueness is not looked up";
}

}  // namespace
