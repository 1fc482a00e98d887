// The pieces of a log line: stamp, thread characters, tags, elapsed times,
// control characters, truncation, hexadecimal, and the log settings.
#include "diagnostics/line_format.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/json_escape.h"
#include "diagnostics/log_header.h"
#include "diagnostics/log_settings.h"

namespace diagnostics {
namespace {

// Starts from an empty string, so the result is exactly what the appender adds. AppendElapsed and
// AppendHex share this signature and go through here.
std::string Piece(void (*append)(std::string&, uint64_t), uint64_t value) {
  std::string out;
  append(out, value);
  return out;
}

TEST(LineFormatTest, StampCountsSixteenthsOfMilliseconds) {
  // 2026-12-14 09:27:05 UTC.
  const time_t second = 1797240425;
  // The last two digits count whole steps of 16 ms within the second, rounded down: 500000000 /
  // 16000000 is 31.25 and gives 31, and the last nanosecond of a second gives 62. Two digits are
  // therefore enough, and 15999999 still counts as 00.
  struct {
    long fNanoseconds;
    std::string fStamp;
  } cases[] = {
      {0, "20261214 09270500"},         {15999999, "20261214 09270500"},  {16000000, "20261214 09270501"},
      {500000000, "20261214 09270531"}, {999999999, "20261214 09270562"},
  };
  for (const auto& test : cases) {
    std::string out;
    AppendStamp(out, timespec{second, test.fNanoseconds});
    EXPECT_EQ(out, test.fStamp) << test.fNanoseconds;
    // Eight date digits, a blank and eight time digits make 17 characters. The width has to stay
    // fixed because log lines are cut apart by this length.
    EXPECT_EQ(out.size(), kStampLength);
  }
}

TEST(LineFormatTest, ThreadCharactersAndTags) {
  // The number is written as three base-64 digits, highest first, each as the character 32 +
  // digit, so zero is a blank. 65 is 0, 1, 1 and gives " !!"; 4096 is 1, 0, 0 and gives "!" and
  // two blanks; 63 is the highest single digit, "_".
  const std::pair<uint32_t, std::string> threads[] = {{1, "  !"},  {2, "  \""}, {63, "  _"},
                                                      {64, " ! "}, {65, " !!"}, {4096, "!  "}};
  for (const auto& [number, chars] : threads) {
    std::string out;
    AppendThreadChars(out, number);
    EXPECT_EQ(out, chars) << number;
  }
  const std::pair<TLogLevel, std::string_view> tags[] = {
      {TLogLevel::sllInfo, " info  "},          {TLogLevel::sllEnter, "  +    "},
      {TLogLevel::sllLeave, "  -    "},         {TLogLevel::sllException, " EXC   "},
      {TLogLevel::sllExceptionOS, " EXCOS "},   {TLogLevel::sllServer, " srvr  "},
      {TLogLevel::sllServiceReturn, " ret   "}, {TLogLevel::sllDB, " DB    "},
      {TLogLevel::sllMonitoring, " mon   "}};
  for (const auto& [level, tag] : tags) EXPECT_EQ(LevelTag(level), tag);
  // Goes over all 32 level values, the ones missing from the table above included: a tag of
  // another width would shift the text of its lines out of the common column.
  for (int level = 0; level < 32; ++level) EXPECT_EQ(LevelTag(static_cast<TLogLevel>(level)).size(), kTagLength);
  EXPECT_TRUE(HasStackTrace(TLogLevel::sllError));
  EXPECT_FALSE(HasStackTrace(TLogLevel::sllWarning));
}

TEST(LineFormatTest, ElapsedHexAndSizes) {
  // Seconds, milliseconds and microseconds in a fixed ten characters. Only the seconds field is
  // capped: 150 seconds become 99 while the lower fields keep their remainder of zero, so the text
  // is "99.000.000" and not "99.999.999".
  const std::pair<uint64_t, std::string> elapsed[] = {{0, "00.000.000"},
                                                      {1, "00.000.001"},
                                                      {1234567, "01.234.567"},
                                                      {99999999, "99.999.999"},
                                                      {150000000, "99.000.000"}};
  for (const auto& [micro, text] : elapsed) EXPECT_EQ(Piece(&AppendElapsed, micro), text) << micro;
  // Whole bytes are written, so the count of digits is even and at least two: 0xabc gets a leading
  // zero.
  const std::pair<uint64_t, std::string> hex[] = {{0, "00"}, {0xabc, "0abc"}, {0x7f12ab, "7f12ab"}};
  for (const auto& [value, text] : hex) EXPECT_EQ(Piece(&AppendHex, value), text);
  // Unlike AppendHex this form keeps every leading zero, so zero itself takes sixteen digits.
  const std::pair<uint64_t, std::string> hex16[] = {{0, "0000000000000000"},
                                                    {0x0123456789abcdef, "0123456789abcdef"},
                                                    {0xfedcba9876543210, "fedcba9876543210"},
                                                    {0xa09f00001000ffff, "a09f00001000ffff"}};
  for (const auto& [value, text] : hex16) {
    // The buffer has room for the digits and no terminator. The function returns the place after
    // the last digit, and the text must be read with its explicit length.
    char digits[16];
    EXPECT_EQ(WriteHex16(digits, value), digits + 16);
    EXPECT_EQ(std::string(digits, 16), text);
  }
  // Sizes stay in bytes until they reach 0.9 of the next unit. 0.9 * 1024 is 921.6, so 921 is
  // still "921 B" and 922, checked below, becomes "0.9 KB". Elapsed times change unit only at a
  // full 1000: 999us, then 1ms.
  EXPECT_EQ(FormatSize(0), "0 B");
  EXPECT_EQ(FormatSize(9), "9 B");
  EXPECT_EQ(FormatSize(10), "10 B");
  EXPECT_EQ(FormatSize(100), "100 B");
  EXPECT_EQ(FormatSize(921), "921 B");
  EXPECT_EQ(FormatElapsed(99), "99us");
  EXPECT_EQ(FormatElapsed(999), "999us");
  EXPECT_EQ(FormatElapsed(1000), "1ms");
  EXPECT_EQ(FormatSize(922), "0.9 KB");
  EXPECT_EQ(FormatSize(uint64_t{3} << 30), "3 GB");
  // Decimals are cut, not rounded: rounding 999.999 to two places would show 1000 ms.
  EXPECT_EQ(FormatElapsed(999999), "999.99ms");
  EXPECT_EQ(FormatElapsed(59990000), "59.99s");
}

TEST(LineFormatTest, ControlCharactersTruncationAndEscaping) {
  std::string out;
  // The literal is split before the e because a hexadecimal escape takes all hex digits that
  // follow it, and \x01e would be one character. The nine bytes hold a newline, a carriage return,
  // a tab and \x01, each replaced by one blank.
  AppendSanitized(out, std::string_view("a\nb\rc\td\x01"
                                        "e",
                                        9));
  EXPECT_EQ(out, "a b c d e");
  // Every byte below 32 at every place of texts shorter than a word, of
  // whole words and of a last word read again in part, beside bytes that
  // must pass unchanged (blank, DEL, UTF-8 bytes), after a prefix that
  // stays as it is.
  for (const size_t length : {1, 7, 8, 9, 15, 16, 19}) {
    for (int control = 0; control < 32; ++control) {
      for (size_t place = 0; place < length; ++place) {
        // The source has 19 bytes, the longest length tested: a blank at index 3, DEL at 7 and a
        // two-byte UTF-8 character at 11 and 12. Replacement goes byte by byte, so when the place
        // falls on one of those two bytes the other stays.
        std::string text = std::string("xxx xxx\x7fxxx\xc3\xa9xxxxxx").substr(0, length);
        std::string expected = text;
        text[place] = static_cast<char>(control);
        expected[place] = ' ';
        // The tab in the prefix shows that only the appended part is cleaned; were the whole
        // string cleaned, it would turn into a blank.
        out = "\tpre";
        AppendSanitized(out, text);
        ASSERT_EQ(out, "\tpre" + expected) << control << " at " << place << " of " << length;
      }
    }
  }
  out.clear();
  // A text exactly as long as the limit is not cut and gets no note.
  AppendTruncated(out, "abcdef", 6);
  EXPECT_EQ(out, "abcdef");
  out.clear();
  // The limit counts source bytes: the four kept are "abc" and the newline, which becomes the
  // blank before the dots. The length reported is that of the whole text, 9.
  AppendTruncated(out, "abc\ndefgh", 4);
  EXPECT_EQ(out, "abc ... (truncated) length=9");
  // Formats: arguments and text cleaned alike, a % past the last argument
  // kept, empty pieces (a view with no pointer among them) adding nothing.
  out = "pre ";
  // Four % meet three arguments. The first gives "a b", the next two give nothing, and the last
  // has no argument and stays. The two blanks before 100 are the cleaned tab of the format and the
  // blank already there.
  AppendFormatSanitized(out, "%=%\t% 100%", {"a\nb", std::string_view(), ""});
  EXPECT_EQ(out, "pre a b=  100%");
  out.clear();
  AppendFormatSanitized(out, "", {});
  EXPECT_EQ(out, "");
  out.clear();
  base::AppendJsonEscaped(out, std::string_view("q\"b\\t\tn\nc\x01", 10));
  EXPECT_EQ(out, "q\\\"b\\\\t\\tn\\nc\\u0001");
}

TEST(LineFormatTest, FormatsCleanPiecesOfEveryLengthAtEveryPlace) {
  // Pieces are copied and cleaned a word at a time, the last bytes of a
  // piece apart: every length of argument and of text between the %s, a
  // control character at each of their places.
  for (size_t length = 0; length < 20; ++length) {
    // The pass with place equal to length puts in no control character, so clean pieces are tried
    // too; for length 0 it is the only pass.
    for (size_t place = 0; place <= length; ++place) {
      std::string piece(length, 'a');
      // A different letter at each index makes a shifted or repeated byte show up in the
      // comparison, which a run of equal letters would hide.
      for (size_t i = 0; i < length; ++i) piece[i] = static_cast<char>('a' + i);
      std::string clean = piece;
      if (place < length) {
        // Places go up to 18, so the bytes put in are 0 to 18. Place 0 puts in a NUL, which must
        // not end the piece, and no % can arise that would count as a placeholder.
        piece[place] = static_cast<char>(place % 32);
        clean[place] = ' ';
      }
      // Two % in a row are two placeholders, not an escaped percent sign. With three arguments the
      // result is text, argument, text, nothing, argument. With the single argument below, both
      // stay as "%%".
      const std::string format = piece + "%" + piece + "%%";
      std::string out = "\t";
      AppendFormatSanitized(out, format, {piece, "", piece});
      ASSERT_EQ(out, "\t" + clean + clean + clean + "" + clean) << length << " at " << place;
      out.clear();
      AppendFormatSanitized(out, format, {piece});
      ASSERT_EQ(out, clean + clean + clean + "%%") << length << " at " << place;
    }
  }
}

TEST(LogSettingsTest, LevelsRotationAndKeep) {
  // The lambda below captures nothing, so it can reach the map of the current case only through a
  // variable with static storage.
  static std::map<std::string, std::string>* environment = nullptr;
  const auto lookup = [](const char* name) -> const char* {
    const auto found = environment->find(name);
    // A missing variable is a null pointer, which is not the same as an empty value. The returned
    // text belongs to the map of the case, which outlives the call.
    return found == environment->end() ? nullptr : found->second.c_str();
  };
  struct TCase {
    std::map<std::string, std::string> fEnvironment;
    std::string fResult;  // "levels/rotate/keep" or the error
  } cases[] = {
      {{}, "verbose/104857600/9"},
      {{{"VELMARIN_LOG_LEVEL", "OFF"}, {"VELMARIN_LOG_ROTATE_MB", "5"}, {"VELMARIN_LOG_KEEP", "3"}}, "0/5242880/3"},
      {{{"VELMARIN_LOG_LEVEL", "loud"}}, "VELMARIN_LOG_LEVEL=\"loud\": expected verbose, info, warning, error or off"},
      {{{"VELMARIN_LOG_ROTATE_MB", "1.5"}},
       "VELMARIN_LOG_ROTATE_MB=\"1.5\": expected a whole number of MiB (0: no rotation)"},
      {{{"VELMARIN_LOG_KEEP", "0"}}, "VELMARIN_LOG_KEEP=\"0\": expected a number of files from 1 to 1000"},
  };
  for (TCase& test : cases) {
    environment = &test.fEnvironment;
    TLogSettings settings;
    const base::TStatus status = ReadLogSettings(settings, lookup);
    // The verbose set is compared by name, which keeps its number out of the table; other sets
    // show as numbers, such as 0 for off. The rotation size arrives in bytes: 5 MiB is 5 * 1048576
    // = 5242880.
    const std::string levels = settings.fLevels == kLogVerbose ? "verbose" : std::to_string(settings.fLevels);
    EXPECT_EQ(status.IsOk()
                  ? levels + "/" + std::to_string(settings.fRotateBytes) + "/" + std::to_string(settings.fKeep)
                  : status.Message(),
              test.fResult);
  }
  // The pointer is static but the cases are local to the test, so it must not keep pointing into
  // them.
  environment = nullptr;

  // Each named set holds the one below it; info drops the per-request lines.
  TLogLevels info = 0, warning = 0, error = 0;
  ASSERT_TRUE(ParseLogLevels("info", info) && ParseLogLevels("Warning", warning) && ParseLogLevels("error", error));
  // Anding two sets gives the smaller one back exactly when the larger holds all of it.
  EXPECT_EQ(info & warning, warning);
  EXPECT_EQ(warning & error, error);
  EXPECT_NE(error & LevelBit(TLogLevel::sllException), 0u);
  EXPECT_EQ(info & (LevelBit(TLogLevel::sllEnter) | LevelBit(TLogLevel::sllServer)), 0u);
}

TEST(LogSecretsTest, EnvironmentAndQueryValuesAreMasked) {
  // The list ends with a null pointer, as the process environment does. The entry whose name is
  // empty is left out of the line.
  const char* environment[] = {"PATH=/usr/bin",
                               "API_KEY=k1",
                               "github_token=t",
                               "=C:=skip",
                               "DB_PASSWORD=pw",
                               "MY_SECRET=s",
                               "AUTHORIZATION=a",
                               "CREDENTIALS_FILE=c",
                               "LINE=a\tb",
                               "HOME=/root",
                               "VELMARIN_PG=host=h password=p",
                               "PGPASSWORD=p",
                               "VELMARIN_PG_SCHEMA=s",
                               nullptr};
  // Entries are separated by tabs, so the tab inside LINE becomes a blank. VELMARIN_PG is masked
  // whole, its host included, although its name has none of the usual marks; VELMARIN_PG_SCHEMA is
  // shown.
  EXPECT_EQ(EnvironmentLine(environment),
            "Environment variables=PATH=/usr/bin\tAPI_KEY=***\tgithub_token=***\tDB_PASSWORD=***\tMY_SECRET=***"
            "\tAUTHORIZATION=***\tCREDENTIALS_FILE=***\tLINE=a b\tHOME=/root\tVELMARIN_PG=***\tPGPASSWORD=***"
            "\tVELMARIN_PG_SCHEMA=s");
  // Credentials inside values, whatever the variable's name.
  const char* credentials[] = {"MY_DSN=postgres://app:pw@db:5432/x?sslmode=require",
                               "PLAIN_URL=https://example.test/a:b@c",
                               "USER_ONLY=ftp://anon@host/",
                               "CONN=host=db user=app password=pw dbname=x",
                               "ADO=Server=s;Uid=u;Pwd='a b';Database=d",
                               "TWO=redis://:r@h1,amqp://u:q@h2",
                               nullptr};
  // In a URL only the part between the colon after the user and the @ is masked, even with an
  // empty user name. The colon and @ in PLAIN_URL come after the path begins and are left alone. A
  // quoted password is masked up to its closing quote, blank included, and a value may hold
  // several URLs.
  EXPECT_EQ(EnvironmentLine(credentials),
            "Environment variables=MY_DSN=postgres://app:***@db:5432/x?sslmode=require"
            "	PLAIN_URL=https://example.test/a:b@c	USER_ONLY=ftp://anon@host/"
            "	CONN=host=db user=app password=*** dbname=x	ADO=Server=s;Uid=u;Pwd=***;Database=d"
            "	TWO=redis://:***@h1,amqp://u:***@h2");
  // Parameters are found after a question mark and also in a bare list without one. A secret name
  // with no value, such as the last token, stays as it is.
  const std::pair<std::string_view, std::string_view> urls[] = {
      {"root/FaCeva", "root/FaCeva"},
      {"root/QXV?select=*&where=a=1", "root/QXV?select=*&where=a=1"},
      {"root/SendSMS_Advert?AuthKey=abc&Telefon=07", "root/SendSMS_Advert?AuthKey=***&Telefon=07"},
      {"root/x?a=1&password=p&token", "root/x?a=1&password=***&token"},
      {"user=u&pass=p", "user=u&pass=***"},
  };
  for (const auto& [url, logged] : urls) {
    std::string storage;
    EXPECT_EQ(MaskSecretParameters(url, storage), logged);
  }
}

}  // namespace
}  // namespace diagnostics

namespace diagnostics {
namespace {

TEST(LogSecretsTest, SecretMembersOfLoggedBodiesAreMasked) {
  // The name decides, never the value: "x":"apikey" stays. A value of any kind becomes one "***";
  // for a nested object, brackets inside its strings must not count, or the "}" would end it
  // early. An escaped name is decoded for the test but written back unchanged.
  const std::pair<std::string_view, std::string_view> bodies[] = {
      {R"({"result":"ok","erori":[]})", R"({"result":"ok","erori":[]})"},
      {R"({"RowID":1,"LogonName":"ion","PasswordHashHexa":"ab12"})",
       R"({"RowID":1,"LogonName":"ion","PasswordHashHexa":"***"})"},
      {R"([{"AuthKey" : 5, "Token":{"a":[1,"}"]},"x":"apikey"}])",
       R"([{"AuthKey" : "***", "Token":"***","x":"apikey"}])"},
      {R"({"P\u0041SS":"p","n":null})", R"({"P\u0041SS":"***","n":null})"},
      {R"({"fieldCount":3,"values":["RowID","LogonName","PasswordHashHexa",1,"ion","ab",2,"dan","cd"],"rowCount":2})",
       R"({"fieldCount":3,"values":["RowID","LogonName","PasswordHashHexa",1,"ion","***",2,"dan","***"],"rowCount":2})"},
      {R"({"a":"b","Secret":"cut sho)", R"({"a":"b","Secret":"***")"},  // a body cut for the log
      {R"(not json "key": at all)", R"(not json "key": "***" all)"},
  };
  // In the form with fieldCount the names are the first entries of values and the rows follow.
  // With three fields and the third one secret, every third value after the names is masked: "ab"
  // and "cd".
  for (const auto& [body, logged] : bodies) {
    std::string storage;
    EXPECT_EQ(MaskSecretFields(body, storage), logged) << body;
  }
}

TEST(LogSecretsTest, EveryMarkInAnyCaseAnywhereInANameIsSecret) {
  for (const std::string_view mark : {"key", "TOKEN", "Secret", "pAsS", "auth", "CreDential"}) {
    for (const std::string_view around : {"", "x", "Mama_"}) {
      // The same text stands before and after the mark, so a mark is found at the start, in the
      // middle and at the end of the name.
      const std::string name = std::string(around) + std::string(mark) + std::string(around);
      EXPECT_TRUE(IsSecretName(name)) << name;
    }
  }
  for (const std::string_view name : {"", "Mama", "Tata", "RowID", "LogonName", "Ondrela", "kex", "aut", "pas"}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

TEST(LogSecretsTest, NoMarkAtAnyPlaceOfAReplyIsSkipped) {
  // A reply is first scanned sixteen places at a time for the marks' first
  // letters and for escapes: a mark in any case, or one with an escaped
  // letter, at every place of a window, of a reply's last bytes (a reply
  // cut for the log) and of a short reply.
  const std::string_view marks[] = {"key",        "TOKEN",     "Secret",         "pAsS",         "auth",
                                    "CreDential", "\\u004bey", "Pa\\u0073sword", "Xsecr\\u0045t"};
  for (const std::string_view mark : marks) {
    // Forty pads move the mark through more than two windows of sixteen.
    for (size_t pad = 0; pad < 40; ++pad) {
      const std::string x(pad, 'x');
      // Gives [{"Mama":"xx","key": with a varying run of x. The bodies add a complete value, a
      // string cut before its closing quote and a bare digit cut at the end; each must come out as
      // a closed "***".
      const std::string head = R"([{"Mama":")" + x + R"(",")" + std::string(mark) + R"(":)";
      const std::pair<std::string, std::string> bodies[] = {
          {head + R"("v","Tata":"Tibrus"}])", head + R"("***","Tata":"Tibrus"}])"},
          {head + R"("v)", head + R"("***")"},
          {head + "1", head + R"("***")"},
      };
      for (const auto& [body, logged] : bodies) {
        std::string storage;
        EXPECT_EQ(MaskSecretFields(body, storage), logged) << body;
      }
    }
    const std::string name = R"({")" + std::string(mark) + R"(")";
    for (const std::string& body : {name + ":1}", name + ":1", name + ":\"\""}) {
      std::string storage;
      // The mask must begin directly after the name. An empty secret is masked like any other, so
      // the log does not tell that it was empty.
      EXPECT_EQ(MaskSecretFields(body, storage).find(":\"***\""), name.size()) << body;
    }
  }
  // Near misses, in names and values, and marks in values only: the reply
  // itself comes back, not a copy.
  const std::string_view unmasked[] = {
      R"([{"Mama":"Ondrela","Tata":"Tibrus"},{"Mama":"Mirelvana","Tata":"DravinIU"}])",
      R"({"Ke":1,"Tok":2,"Sec":3,"Pas":4,"Aut":5,"Cre":6,"kex":7,"tokn":8,"secs":9,"paso":0})",
      R"({"Model":"Passat","Note":"the secret key of the author's token"})",
      R"({"a":1,"b":"ke)",
      "",
  };
  for (const std::string_view body : unmasked) {
    std::string storage;
    const std::string_view masked = MaskSecretFields(body, storage);
    EXPECT_EQ(masked, body);
    EXPECT_EQ(masked.data(), body.data()) << body;
  }
}

TEST(LogSecretsTest, MarksQuotesAndEscapesAtEveryPlaceOfAWordAreFound) {
  // The body is searched eight bytes at a time: every quote, escape and
  // name is moved across every place of a word, and every cut is tried.
  for (size_t pad = 0; pad < 17; ++pad) {
    const std::string x(pad, 'x');
    // An escaped quote must not end a name or value, while the quote after an escaped backslash
    // does end it. In the last body the run of x is in the secret itself, so its length varies
    // too.
    const std::pair<std::string, std::string> bodies[] = {
        {R"({")" + x + R"(":1,"Token":"t","n\"q":2})", R"({")" + x + R"(":1,"Token":"***","n\"q":2})"},
        {R"({")" + x + R"(":"a\\","a\u0050ASS":"v"})", R"({")" + x + R"(":"a\\","a\u0050ASS":"***"})"},
        {R"([{")" + x + R"(Mama":"O\"k","Tata":"T"}])", R"([{")" + x + R"(Mama":"O\"k","Tata":"T"}])"},
        {R"({")" + x + R"(":2,"PassWord":")" + x + R"("})", R"({")" + x + R"(":2,"PassWord":"***"})"},
    };
    for (const auto& [body, logged] : bodies) {
      std::string storage;
      const std::string_view masked = MaskSecretFields(body, storage);
      EXPECT_EQ(masked, logged) << body;
      // Nothing to mask: the text itself, not a copy.
      if (body == logged) {
        // Holds for the third body only, the one without a secret name.
        EXPECT_EQ(masked.data(), body.data()) << body;
      }
      for (size_t cut = 0; cut <= body.size(); ++cut) {
        const std::string_view part = std::string_view(body).substr(0, cut);
        // These calls use the same storage as the call above, so masked must not be read any more
        // once the cuts begin.
        const std::string_view cut_masked = MaskSecretFields(part, storage);
        // A secret's value never shows, however the text was cut.
        EXPECT_EQ(cut_masked.find("\"t\""), std::string_view::npos) << part;
        EXPECT_EQ(cut_masked.find("\"v\""), std::string_view::npos) << part;
      }
    }
  }
}

}  // namespace
}  // namespace diagnostics
