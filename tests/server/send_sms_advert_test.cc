// SendSMS_Advert over a real socket to the real TORMServer, which calls the
// local HTTPS mock gateway: what the gateway receives for each kind of
// caller text, and which envelope the caller gets for each kind of answer.
#include <gtest/gtest.h>

#include <memory>

#include "diagnostics/log_interface.h"
#include "json/writer.h"
#include "server/orm_server.h"
#include "support/capturing_log.h"
#include "support/mock_gateway.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace server {
namespace {

using testing_support::TMockGateway;
using testing_support::TRecordedRequest;

// Posts caller text to a running TORMServer over a socket and checks both ends: the request the
// mock gateway recorded and the envelope returned to the caller. One mock and one server serve the
// whole suite, so SetUp restores a plain success answer and empties the request list before each
// test. Request builds what the caller sends, GatewayBody what the gateway should get, and
// Envelope what the caller should get back, all compared byte for byte. Tests that need another
// gateway host start a TAdvertServer of their own.
constexpr std::chrono::milliseconds kShortResponseTimeout{1500};

// A TORMServer behind the real listener, sending to `gateway`.
class TAdvertServer {
 public:
  // The wire server takes a reference to the TORMServer, so that one has to exist first.
  explicit TAdvertServer(gateways::TAdvertGatewayOptions gateway) {
    TORMServerOptions options;
    options.fAdvertGateway = std::move(gateway);
    fServer = std::make_unique<TORMServer>(fFolder.File("data"), "root", options);
    fWire = std::make_unique<wire::TWireServer>(*fServer);
  }
  // Ends the listener before the server it refers to. The folder, declared first, is destroyed
  // last, after the server that keeps its data there.
  ~TAdvertServer() { fWire.reset(); }

  uint16_t Port() const { return fWire->Port(); }
  // POSTs `body` to /root/SendSMS_Advert on a fresh connection.
  wire::TReply Send(std::string_view body) {
    return wire::Exchange(fWire->Port(), wire::Post("/root/SendSMS_Advert", body));
  }

 private:
  testing_support::TTempFolder fFolder{"velmarin-advert"};
  std::unique_ptr<TORMServer> fServer;
  std::unique_ptr<wire::TWireServer> fWire;
};

// Values are escaped as JSON, so the service sees exactly the text a test passes in. A Mesaj of
// backslash and n travels as two backslashes and n, and any decoding of that pair is therefore the
// service's own work.
std::string Request(std::string_view telefon, std::string_view key, std::string_view mesaj) {
  std::string body = "{\"Telefon\":";
  json::AppendQuoted(body, telefon);
  body.append(",\"AuthKey\":");
  json::AppendQuoted(body, key);
  body.append(",\"Mesaj\":");
  json::AppendQuoted(body, mesaj);
  body.push_back('}');
  return body;
}

// Envelope("error", {"42"}) gives {"result":"error","erori":["42"]}; an empty list gives []. The
// result word is inserted unescaped, the errors are quoted.
std::string Envelope(std::string_view result, std::initializer_list<std::string_view> erori) {
  std::string text = "{\"result\":\"";
  text.append(result).append("\",\"erori\":[");
  bool first = true;
  for (std::string_view error : erori) {
    if (!first) text.push_back(',');
    first = false;
    json::AppendQuoted(text, error);
  }
  return text + "]}";
}

// The message is inserted as it is, so callers pass it already escaped as it should stand on the
// wire. sendAsShort is the text "true", not a JSON boolean.
std::string GatewayBody(std::string_view phone, std::string_view message) {
  return "{\"phone\":\"" + std::string(phone) + "\",\"shortTextMessage\":\"" + std::string(message) +
         "\",\"sendAsShort\":\"true\"}";
}

class SendSmsAdvertTest : public ::testing::Test {
 protected:
  // The mock comes first because the server's options need its port and its CA file; the teardown
  // goes in the opposite order.
  static void SetUpTestSuite() {
    fMock = std::make_unique<TMockGateway>();
    fServer = std::make_unique<TAdvertServer>(Gateway(fMock->HostPort()));
  }
  static void TearDownTestSuite() {
    fServer.reset();
    fMock.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a mock that did not start
    // is reported here and not as a series of odd replies.
    ASSERT_TRUE(fMock->Started());
    // Tests replace the answer on the shared mock, so the default has to be set again each time.
    ASSERT_TRUE(fMock->AnswerAll(R"({"headers":[["Content-Type","application/json"]],
                                     "body":"{\"successMessage\":\"trimis\"}"})"));
    fMock->ClearRequests();
  }

  // Only the host varies. The CA file is that of the suite's mock, whichever host is given, so a
  // server using this still trusts just that authority for another mock.
  static gateways::TAdvertGatewayOptions Gateway(std::string host) {
    gateways::TAdvertGatewayOptions gateway;
    gateway.fHost = std::move(host);
    gateway.fCaFile = fMock->CaFile();
    // Keeps the hanging gateway case short; the value also appears in the expected error text as
    // 1500 milliseconds.
    gateway.fResponseTimeout = kShortResponseTimeout;
    return gateway;
  }

  static std::unique_ptr<TMockGateway> fMock;
  static std::unique_ptr<TAdvertServer> fServer;
};

// Static members that are not inline need a definition outside the class. They stay null until
// SetUpTestSuite fills them.
std::unique_ptr<TMockGateway> SendSmsAdvertTest::fMock;
std::unique_ptr<TAdvertServer> SendSmsAdvertTest::fServer;

TEST_F(SendSmsAdvertTest, TheGatewayReceivesOnePostWithTheseHeaders) {
  // The key mixes characters that must be percent-encoded: space becomes %20, + becomes %2B, =
  // becomes %3D, / becomes %2F, the two UTF-8 bytes become %C8%99, and even ~ becomes %7E.
  const wire::TReply reply = fServer->Send(Request("0722000111", "k3y a+b=c/\xC8\x99~", "Salut"));
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.fBody, Envelope("ok", {}));

  const std::vector<TRecordedRequest> requests = fMock->Requests();
  // Fatal on a mismatch, because the next line reads the first element.
  ASSERT_EQ(requests.size(), 1u);
  const TRecordedRequest& sent = requests[0];
  EXPECT_EQ(sent.fMethod, "POST");
  EXPECT_EQ(sent.fPath, "/api/sms");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", fMock->HostPort()},
      {"Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,"},
      {"Accept-Charset", "UTF-8, *;q=0.8"},
      {"Content-Type", "application/json"},
      {"Authorization", "k3y%20a%2Bb%3Dc%2F%C8%99%7E"},
      {"User-Agent", "Velmarin/1.0"},
      {"Content-Length", std::to_string(sent.fBody.size())},
  };
  // Comparing the whole list also checks the order of the headers and that no further one was
  // sent.
  EXPECT_EQ(sent.fHeaders, expected);
  EXPECT_EQ(sent.fBody, GatewayBody("0722000111", "Salut"));
}

// The text goes through decoding of the caller's backslash escapes, a limit of 480 UTF-16 units,
// and JSON escaping for the gateway; the cases show the result of these together.
TEST_F(SendSmsAdvertTest, BodyBytesForTheCallersText) {
  const std::string a479(479, 'a');
  const std::string a478(478, 'a');
  // One character beyond the basic plane: four UTF-8 bytes but two UTF-16 units. After 478 letters
  // it ends exactly at 480; after 479 it would reach 481 and is dropped whole.
  const std::string smile = "\xF0\x9F\x98\x80";
  struct TCase {
    std::string fMesaj;
    std::string fSent;
  };
  const TCase cases[] = {
      {std::string(500, 'x'), std::string(480, 'x')},
      {a478 + smile + "tail", a478 + smile},  // 480 UTF-16 units exactly
      {a479 + smile + "tail", a479},          // the pair would be cut: left out whole
      {"a\r\nb", "a\\nb"},
      {"spune \"da\"", "spune \\\"da\\\""},
      {"a\\nb", "a\\nb"},  // the caller's backslash-n decoded once, written as JSON's \n
      {"lone\nLF\tTAB\rCR\x01", "lone\\nLF\\tTAB\\rCR\\u0001"},
      {"\\u0041\\u0103", "A\xC4\x83"},
      {"\xC8\x98tefan \xC4\x83\xC3\xAE " + smile, "\xC8\x98tefan \xC4\x83\xC3\xAE " + smile},
      {"a\\\\\\u0022,\\u0022phone\\u0022:\\u00229", "a\\\\\\\",\\\"phone\\\":\\\"9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fMesaj);
    // Each case counts its own requests, so those of the case before must go first.
    fMock->ClearRequests();
    const wire::TReply reply = fServer->Send(Request("0722", "key", c.fMesaj));
    EXPECT_EQ(reply.fBody, Envelope("ok", {}));
    const std::vector<TRecordedRequest> requests = fMock->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fBody, GatewayBody("0722", c.fSent));
  }
  // A Telefon sent as a JSON number goes as its digits.
  fMock->ClearRequests();
  EXPECT_EQ(fServer->Send(R"({"Telefon":40722000111,"AuthKey":"k","Mesaj":"m"})").fBody, Envelope("ok", {}));
  ASSERT_EQ(fMock->Requests().size(), 1u);
  EXPECT_EQ(fMock->Requests()[0].fBody, GatewayBody("40722000111", "m"));
}

TEST_F(SendSmsAdvertTest, InputThatNeverReachesTheGateway) {
  // The trailing space belongs to the message and is compared with the rest.
  const std::string missing_telefon = "Nu ai trimis parametrul \"Telefon\" ";
  const std::string missing_key = "Nu ai trimis parametrul \"AuthKey\" ";
  const std::string missing_mesaj = "Nu ai trimis parametrul \"Mesaj\" ";
  struct TCase {
    std::string fBody;
    std::string fEnvelope;
  };
  // A field counts as missing when it is absent, null or empty, and names are case-sensitive:
  // "telefon" does not stand for "Telefon". The missing fields are reported together in a fixed
  // order. A null body is treated like an empty object, but an empty body or a bare string is an
  // invalid structure.
  const TCase cases[] = {
      {"{}", Envelope("error", {missing_telefon, missing_key, missing_mesaj})},
      {"null", Envelope("error", {missing_telefon, missing_key, missing_mesaj})},
      {R"({"Telefon":"1","AuthKey":"k","Mesaj":""})", Envelope("error", {missing_mesaj})},
      {R"({"telefon":"1","AuthKey":"k","Mesaj":"m"})", Envelope("error", {missing_telefon})},
      {R"({"Telefon":null,"AuthKey":"","Mesaj":"m"})", Envelope("error", {missing_telefon, missing_key})},
      {"", Envelope("error", {"Structura pachetului este invalida"})},
      {"\"text\"", Envelope("error", {"Structura pachetului este invalida"})},
  };
  for (const TCase& c : cases) {
    const wire::TReply reply = fServer->Send(c.fBody);
    EXPECT_EQ(reply.fStatus, 200) << c.fBody;
    EXPECT_EQ(reply.fBody, c.fEnvelope) << c.fBody;
  }

  // Raised, so the caller gets the error reply and no envelope.
  wire::TReply reply = fServer->Send("[1]");
  EXPECT_EQ(reply.fStatus, 500);
  EXPECT_NE(reply.fBody.find("Impossible to find \\\"Telefon\\\" property in an array"), std::string::npos)
      << reply.fBody;
  // The final backslash starts an escape with nothing after it, so decoding the text raises an
  // error before anything is sent.
  reply = fServer->Send(Request("0722", "key", "ends with \\"));
  EXPECT_EQ(reply.fStatus, 500);
  // The absence of "result" shows that this is the router's error reply and not an envelope.
  EXPECT_EQ(reply.fBody.find("\"result\""), std::string::npos) << reply.fBody;
  EXPECT_NE(reply.fBody.find("a backslash at the end of the text"), std::string::npos) << reply.fBody;

  // Covers the whole test, since the list was last emptied in SetUp.
  EXPECT_TRUE(fMock->Requests().empty());
}

// The caller gets status 200 whatever the gateway answered; success or failure shows only in the
// envelope.
TEST_F(SendSmsAdvertTest, EnvelopeForEachGatewayAnswer) {
  struct TCase {
    const char* fAnswer;  // the mock's answer object
    std::string fEnvelope;
  };
  // Expected where the JSON is valid but has the wrong shape, such as an array at the top or a
  // text where the errors object belongs.
  const std::string typecast = Envelope("error", {"Invalid class typecast"});
  // Expected where the answer gives no usable object: an empty body, an empty object, HTML, text
  // after the closing brace, or a content type of application/pdf.
  const std::string bad = Envelope("error", {"Bad request"});
  // The phone and shortTextMessage errors are joined by one space, so P and M give "P M", phone
  // alone leaves a space at its end, and an empty errors object gives just " ". Bodies sent with
  // 400 or 401 are still read for their messages, but the 5xx answers yield the status line, even
  // when the body says success. An empty successMessage is not a success.
  const TCase cases[] = {
      {R"({"body":"{\"successMessage\":\"ok\"}"})", Envelope("ok", {})},
      {R"({"body":"{\"successMessage\":\"ok\"}  \r\n"})", Envelope("ok", {})},
      {R"({"body":"{\"successMessage\":\"\"}"})", Envelope("error", {""})},
      {R"({"status":400,"body":"{\"errors\":{\"phone\":\"Numar invalid\"}}"})", Envelope("error", {"Numar invalid "})},
      {R"({"status":400,"body":"{\"errors\":{\"phone\":\"P\",\"shortTextMessage\":\"M\"}}"})",
       Envelope("error", {"P M"})},
      {R"({"status":400,"body":"{\"errors\":{}}"})", Envelope("error", {" "})},
      {R"({"status":401,"body":"{\"errorMessage\":\"Cheie invalida\"}"})", Envelope("error", {"Cheie invalida"})},
      {R"({"body":"{\"errorMessage\":42,\"x\":[1]}"})", Envelope("error", {"42"})},
      {R"({"body":"{\"other\":1}"})", Envelope("error", {""})},
      {R"({"body":"{}"})", bad},
      {R"({"body":""})", bad},
      {R"({"status":404,"headers":[["Content-Type","text/html"]],"body":"<html><body>Not here</body></html>"})", bad},
      {R"({"body":"{\"errorMessage\":\"a \\\"b\\\"\"}"})", bad},
      {R"({"body":"{\"successMessage\":\"ok\"} trailing"})", bad},
      {R"({"headers":[["Content-Type","application/pdf"]],"body":"{\"successMessage\":\"ok\"}"})", bad},
      {R"({"body":"[{\"successMessage\":\"ok\"}]"})", typecast},
      {R"({"body":"{\"errors\":\"text\"}"})", typecast},
      {R"({"body":"{\"successMessage\":{\"a\":1}}"})",
       Envelope("error", {"Conversion from TJSONObject to string is not supported"})},
      {R"({"body":"{\"errors\":{\"phone\":[1]}}"})",
       Envelope("error", {"Conversion from TJSONArray to string is not supported"})},
      {R"({"headers":[["Content-Type","application/json; charset=ISO-8859-2"]],
           "body_b64":"eyJlcnJvck1lc3NhZ2UiOiLjIn0="})",  // {"errorMessage":"<0xE3>"}: a with breve
       Envelope("error", {"\xC4\x83"})},
      {R"({"status":503,"body":"{\"successMessage\":\"ok\"}"})",
       Envelope("error", {"HTTP/1.1 503 Service Unavailable"})},
      {R"({"status":502,"reason":"Upstream Gone Away","body":""})",
       Envelope("error", {"HTTP/1.1 502 Upstream Gone Away"})},
      {R"({"status":500,"version":"HTTP/1.0","body":""})", Envelope("error", {"HTTP/1.0 500 Internal Server Error"})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fAnswer);
    // Replaces the answer of the previous case; a script the mock refuses stops the test, as later
    // replies would be judged against the wrong answer.
    ASSERT_TRUE(fMock->AnswerAll(c.fAnswer));
    const wire::TReply reply = fServer->Send(Request("0722", "key", "m"));
    EXPECT_EQ(reply.fStatus, 200);
    EXPECT_EQ(reply.fBody, c.fEnvelope);
  }
}

// The mock records both the first request and the one to the new path, hence two entries. The
// second must carry the Authorization header again, which a client may drop on a redirect.
TEST_F(SendSmsAdvertTest, RedirectIsFollowedWithTheKey) {
  ASSERT_TRUE(fMock->Script(R"({"paths":{"/api/sms":{"redirect":"/api/v2/sms"},
      "/api/v2/sms":{"body":"{\"successMessage\":\"ok\"}"}}})"));
  EXPECT_EQ(fServer->Send(Request("0722", "key", "m")).fBody, Envelope("ok", {}));
  const std::vector<TRecordedRequest> requests = fMock->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].fPath, "/api/v2/sms");
  EXPECT_EQ(requests[1].Header("Authorization"), "key");
}

// The failures of the exchange: one text beginning "REST request failed: ".
TEST_F(SendSmsAdvertTest, TransportFailuresAreTheOneErrorText) {
  TMockGateway untrusted(testing_support::TMockGatewayOptions{.fUntrustedCertificate = true});
  TMockGateway closed;
  ASSERT_TRUE(untrusted.Started() && closed.Started());
  // The address is read while the mock is still open. After Close nothing listens on that port,
  // which gives the refused connection.
  const std::string closed_host = closed.HostPort();
  closed.Close();
  // Applies to the suite's own mock only; the untrusted and the closed one are separate objects
  // and fail before any answer matters.
  ASSERT_TRUE(fMock->AnswerAll(R"({"hang":true})"));

  struct TCase {
    std::string fHost;
    std::string fErrorStart;
  };
  const TCase cases[] = {
      {closed_host, "REST request failed: Failed to connect to 127.0.0.1 port"},
      {untrusted.HostPort(), "REST request failed: SSL certificate problem"},
      {fMock->HostPort(), "REST request failed: Operation timed out: no answer within 1500 milliseconds"},
      {"", "REST request failed: no gateway host is configured"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fHost);
    // The gateway host is fixed when the server is built, so each case needs a new server.
    TAdvertServer server(Gateway(c.fHost));
    const wire::TReply reply = server.Send(Request("0722", "key", "m"));
    EXPECT_EQ(reply.fStatus, 200);
    // The end of the text may vary, for example with the port number, so only the fixed start and
    // the closing of the envelope are compared.
    const std::string prefix = "{\"result\":\"error\",\"erori\":[\"" + c.fErrorStart;
    EXPECT_TRUE(reply.fBody.starts_with(prefix)) << reply.fBody;
    EXPECT_TRUE(reply.fBody.ends_with("\"]}")) << reply.fBody;
  }
  // The mock is shared with the other tests, so the request it still holds is let go before this
  // one ends.
  fMock->ReleaseHanging();
}

TEST_F(SendSmsAdvertTest, TheKeyReachesNoLogLine) {
  testing_support::TCapturingLog log;
  // The calls send this text with " x" added. Searching for the part without the ending also finds
  // a log line that cut the key short after it.
  const std::string key = "Secret-Key-4711";
  // A form content type makes the router take the body as the parameters,
  // which it logs for other services.
  const std::string body = Request("0722", key + " x", "m");
  EXPECT_EQ(fServer->Send(body).fBody, Envelope("ok", {}));
  const wire::TReply reply = wire::Exchange(
      fServer->Port(), wire::Post("/root/SendSMS_Advert", body, "Content-Type: application/x-www-form-urlencoded\r\n"));
  EXPECT_EQ(reply.fBody, Envelope("ok", {}));
  // Takes the log out of use before its text is read and before the local object is destroyed.
  diagnostics::SetLog(nullptr);

  const std::string text = log.Text();
  // This check and the next give the later ones their meaning: an empty log would contain no key
  // either.
  EXPECT_NE(text.find("SendSMS_Advert"), std::string::npos);  // the log did see the calls
  EXPECT_NE(text.find("POST https://"), std::string::npos);
  EXPECT_EQ(text.find(key), std::string::npos) << text;
  // The header name must be absent too, so the log cannot hold the header line in any form of the
  // key.
  EXPECT_EQ(text.find("Authorization"), std::string::npos) << text;
}

}  // namespace
}  // namespace server
