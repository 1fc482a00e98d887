// The JSON gateway's body text, its Authorization value and the gateway
// settings: the bytes the gateway has always received, and the values that
// stop the start.
#include "gateways/advert_request.h"

#include <gtest/gtest.h>

#include <map>

#include "gateways/settings.h"

namespace gateways {
namespace {

// Compares the gateway's outgoing text byte for byte: tables of inputs go straight into the
// member, body and key encoders, and the results are matched against literals. The settings part
// reads its variables through a lookup function that answers from a map, so the process
// environment plays no part. That map is reached through one global pointer, which has to be set
// before the first read and is cleared when the test ends.
TEST(AdvertRequestTest, MemberTextsAsTheGatewayReceivesThem) {
  struct TCase {
    std::string fValue;
    std::string fWritten;
  };
  const TCase cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"line\nfeed\ttab\rcr", "line\\nfeed\\ttab\\rcr"},  // control characters escaped
      {std::string("\x01\x1F\b\f\0", 5), "\\u0001\\u001F\\b\\f\\u0000"},
      {"a\\nb", "a\\nb"},                                        // a caller's \n is decoded once
      {"\\u0041\\u00e9\\/", "A\xC3\xA9/"},                       // \u and \/ decoded
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},                    // a pair of \u escapes: one character
      {"\\ud83d!", "\xEF\xBF\xBD!"},                             // half a pair: U+FFFD
      {"\\u12G4x", "\xEF\xBF\xBDx"},                             // not four hexadecimal digits: U+FFFD
      {"\\u0022", "\\\""},                                       // a decoded quote is escaped again
      {"\xC4\x83\xF0\x9F\x98\x80", "\xC4\x83\xF0\x9F\x98\x80"},  // UTF-8 unchanged
      // A decoded backslash stays raw (the gateway reads the escape it
      // starts), but never one that would close the string early.
      {"\\\\t", "\\t"},
      {"a\\\\\\u0022b", "a\\\\\\\"b"},
      {"ab\\\\", "ab\\\\"},
      {"a\\\\\\\\", "a\\\\"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fValue);
    std::string written;
    ASSERT_TRUE(AdvertMemberText(c.fValue, written).IsOk());
    EXPECT_EQ(written, c.fWritten);
  }
  const std::string failures[] = {"ends with \\", "a\\q", "cut \\u12", "before\\\"quote"};
  for (const std::string& value : failures) {
    std::string written;
    EXPECT_FALSE(AdvertMemberText(value, written).IsOk()) << value;
  }
}

TEST(AdvertRequestTest, BodyRewritesCrLfAndNamesTheFailingMember) {
  std::string body;
  // CR LF shrinks to one \n, while the lone CR and the lone LF each keep their own escape.
  ASSERT_TRUE(BuildAdvertBody("0722", "a\r\nb\rc\n", body).IsOk());
  EXPECT_EQ(body, "{\"phone\":\"0722\",\"shortTextMessage\":\"a\\nb\\rc\\n\",\"sendAsShort\":\"true\"}");

  base::TStatus status = BuildAdvertBody("0722", "text\\", body);
  ASSERT_FALSE(status.IsOk());
  // Positions count from 1: the backslash after the four letters of "text" is character 5.
  EXPECT_EQ(status.Message(), "shortTextMessage: a backslash at the end of the text at character 5");
  status = BuildAdvertBody("07\\x", "text", body);
  ASSERT_FALSE(status.IsOk());
  EXPECT_TRUE(status.Message().starts_with("phone: ")) << status.Message();
}

TEST(AdvertRequestTest, KeyIsPercentEncodedByteByByte) {
  EXPECT_EQ(PercentEncodeKey("Abc-09._"), "Abc-09._");
  // The tilde is encoded too, as %7E, although URI syntax would let it stand.
  EXPECT_EQ(PercentEncodeKey("a b+c=d/e~f%"), "a%20b%2Bc%3Dd%2Fe%7Ef%25");
  EXPECT_EQ(PercentEncodeKey("\xC8\x99\r\n"), "%C8%99%0D%0A");
}

// Lookup is passed as a plain function pointer and can't capture the test's map, so it finds it
// here. The pointer doesn't own the map.
std::map<std::string, std::string>* gEnvironment = nullptr;
// Null means the variable is not set, which differs from an empty value: an unset host gives the
// default, an empty one is refused. The returned text belongs to the map and lasts until that
// entry changes.
const char* Lookup(const char* name) {
  auto it = gEnvironment->find(name);
  return it == gEnvironment->end() ? nullptr : it->second.c_str();
}

TEST(GatewaySettingsTest, ReadsDefaultsValuesAndRefusesWhatCannotBeUsed) {
  std::map<std::string, std::string> environment;
  gEnvironment = &environment;
  TGatewaySettings settings;
  ASSERT_TRUE(ReadGatewaySettings(settings, &Lookup).IsOk());
  EXPECT_EQ(settings.fAdvertHost, "");
  EXPECT_EQ(settings.fCaFile, "");
  EXPECT_EQ(settings.fConcurrency, 256u);

  environment = {{"VELMARIN_ADVERT_HOST", "sms.example.ro:8443"},
                 {"VELMARIN_CA_FILE", "/etc/hostname"},
                 {"VELMARIN_GATEWAY_CONCURRENCY", "12"}};
  ASSERT_TRUE(ReadGatewaySettings(settings, &Lookup).IsOk());
  EXPECT_EQ(settings.fAdvertHost, "sms.example.ro:8443");
  EXPECT_EQ(settings.fCaFile, "/etc/hostname");
  EXPECT_EQ(settings.fConcurrency, 12u);

  const std::string good_hosts[] = {"sms.example.ro", "10.0.0.7:443", "[::1]", "[2001:db8::5]:8443", "gw_1-a"};
  for (const std::string& host : good_hosts) EXPECT_TRUE(CheckGatewayHost(host).IsOk()) << host;

  struct TRefusal {
    std::string fName, fValue, fMessageStart;
  };
  const TRefusal refusals[] = {
      {"VELMARIN_ADVERT_HOST", "https://sms.example.ro", "VELMARIN_ADVERT_HOST=\"https://sms.example.ro\": a scheme"},
      {"VELMARIN_ADVERT_HOST", "sms.example.ro/api/sms", "VELMARIN_ADVERT_HOST=\"sms.example.ro/api/sms\": a path"},
      {"VELMARIN_ADVERT_HOST", "sms.example.ro?x", "VELMARIN_ADVERT_HOST=\"sms.example.ro?x\": a path"},
      {"VELMARIN_ADVERT_HOST", "user:pw@sms.example.ro", "VELMARIN_ADVERT_HOST=\"user:pw@sms.example.ro\": user info"},
      {"VELMARIN_ADVERT_HOST", "sms.example.ro ", "VELMARIN_ADVERT_HOST=\"sms.example.ro \": white space"},
      {"VELMARIN_ADVERT_HOST", "", "VELMARIN_ADVERT_HOST=\"\": an empty host"},
      {"VELMARIN_ADVERT_HOST", "sms.example.ro:0", "VELMARIN_ADVERT_HOST=\"sms.example.ro:0\": not a port"},
      {"VELMARIN_ADVERT_HOST", "sms.example.ro:", "VELMARIN_ADVERT_HOST=\"sms.example.ro:\": an empty port"},
      {"VELMARIN_ADVERT_HOST", "[::1", "VELMARIN_ADVERT_HOST=\"[::1\": an unclosed"},
      {"VELMARIN_ADVERT_HOST", "sms,example", "VELMARIN_ADVERT_HOST=\"sms,example\": the character ','"},
      {"VELMARIN_CA_FILE", "/no/such/ca.pem", "VELMARIN_CA_FILE=\"/no/such/ca.pem\": not a readable file"},
      {"VELMARIN_GATEWAY_CONCURRENCY", "0", "VELMARIN_GATEWAY_CONCURRENCY=\"0\": not a number of calls"},
      {"VELMARIN_GATEWAY_CONCURRENCY", "12x", "VELMARIN_GATEWAY_CONCURRENCY=\"12x\": not a number of calls"},
  };
  for (const TRefusal& refusal : refusals) {
    // The assignment replaces the whole map, so the one variable of this row is the sole cause of
    // the refusal.
    environment = {{refusal.fName, refusal.fValue}};
    TGatewaySettings kept;
    // A marker set beforehand shows that a refused read leaves the caller's host untouched.
    kept.fAdvertHost = "kept";
    const base::TStatus status = ReadGatewaySettings(kept, &Lookup);
    ASSERT_FALSE(status.IsOk()) << refusal.fValue;
    EXPECT_TRUE(status.Message().starts_with(refusal.fMessageStart)) << status.Message();
    EXPECT_EQ(kept.fAdvertHost, "kept");
  }
  // The map is a local of this test, so the pointer would dangle once it returns.
  gEnvironment = nullptr;
}

}  // namespace
}  // namespace gateways
