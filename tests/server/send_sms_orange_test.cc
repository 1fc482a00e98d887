// SendSMS_Orange through the router and the real SOAP client, against the
// local HTTPS mock gateway: what reaches the gateway, and what the caller
// gets back for each kind of answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "gateways/xsd_date_time.h"
#include "json/writer.h"
#include "server/orm_server.h"
#include "support/capturing_log.h"
#include "support/mock_gateway.h"
#include "support/soap_envelope_view.h"
#include "support/temp_folder.h"

namespace server {
namespace {

using testing_support::TMockGateway;
using testing_support::TRecordedRequest;

constexpr const char* kPath = "/wsi/service.php";
// The double quotes are part of the header value, so the recorded SOAPAction is compared with
// them; the error texts further down carry the action without them.
constexpr const char* kSendAction = "\"http://schemas.xmlsoap.org/soap/envelope/#SMSService#sendSmsAuthKey\"";
constexpr const char* kCloseAction = "\"http://schemas.xmlsoap.org/soap/envelope/#SMSService#closeSession\"";
constexpr const char* kOk = "{\"result\":\"ok\",\"erori\":[]}";

// Makes a JSON string literal, quotes included. It serves both the scripts for the mock and the
// expected replies, so markup and quotes are escaped alike on both sides.
std::string Quoted(std::string_view text) {
  std::string out;
  json::AppendQuoted(out, text);
  return out;
}

// One scripted answer of the mock.
std::string Answer(int status, std::string_view content_type, std::string_view body) {
  // Answer(404, "text/html", "gone") gives
  // {"status":404,"headers":[["Content-Type","text/html"]],"body":"gone"}. The XML body travels as
  // a JSON string, so it has to pass through Quoted.
  return "{\"status\":" + std::to_string(status) + ",\"headers\":[[\"Content-Type\"," + Quoted(content_type) +
         "]],\"body\":" + Quoted(body) + "}";
}

// The envelope element alone, to follow a prologue of the test's own.
std::string EnvelopeElement(std::string_view body_content) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         std::string(body_content) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}
std::string Envelope(std::string_view body_content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + EnvelopeElement(body_content);
}

// Wraps value in the single return element of the operation's response, ns1:closeSessionResponse
// for closeSession. The value goes in without escaping, so it must already be valid XML content.
std::string SoapOk(std::string_view operation, std::string_view value) {
  return Answer(200, "text/xml; charset=utf-8",
                Envelope("<ns1:" + std::string(operation) + "Response xmlns:ns1=\"urn:sms\"><return>" +
                         std::string(value) + "</return></ns1:" + std::string(operation) + "Response>"));
}
const std::string kSendOk = SoapOk("sendSmsAuthKey", "msg-1");
const std::string kCloseOk = SoapOk("closeSession", "true");

std::string FaultBody(std::string_view inside) {
  return "<SOAP-ENV:Fault>" + std::string(inside) + "</SOAP-ENV:Fault>";
}
std::string Fault(std::string_view inside) { return Envelope(FaultBody(inside)); }

// A request that passes validation, with all five fields filled. The key contains +, / and =,
// which have to reach the gateway unchanged. Only mesaj is quoted here; the other values are
// already JSON.
std::string Body(std::string_view mesaj) {
  return "{\"UserName\":\"ion\",\"Sender\":\"Velmarin\",\"Telefon\":\"0722000000\",\"AuthKey\":\"k3y+/=\",\"Mesaj\":" +
         Quoted(mesaj) + "}";
}

// The error reply of an exception that escaped the service.
std::string EscapedError(std::string_view message) {
  return "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"ESoapCallError\":{\"ESoapCallError\":" + Quoted(message) +
         "}}\r\n}";
}

// Gives each test its own mock gateway and temporary folder. NewServer builds a server wired to a
// gateway; Call sends one request through its router and returns the filled-in reply. fFolder is
// declared before fMock and so is destroyed after it.
class SendSmsOrangeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fMock.Started()); }

  std::unique_ptr<TORMServer> NewServer(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    TORMServerOptions options;
    options.fSoapGateway.fUrl = std::move(url);
    options.fSoapGateway.fCaFile = fMock.CaFile();
    options.fSoapGateway.fTimeouts = {timeout, timeout};
    return std::make_unique<TORMServer>((fFolder.Path() / "data").string(), "root", options);
  }
  // Without a server, one is made for this single call and destroyed on return. Tests that loop
  // over cases pass their own, so that the cases share one server.
  rest::TRestURIParams Call(std::string body, TORMServer* server = nullptr) {
    std::unique_ptr<TORMServer> owned;
    if (server == nullptr) {
      owned = NewServer(fMock.Url(kPath));
      server = owned.get();
    }
    rest::TRestURIParams call;
    call.Method = "POST";
    call.Url = "root/SendSMS_Orange";
    call.InHead = "Content-Type: application/json\r\nRemoteIP: 127.0.0.1\r\n";
    call.InBody = std::move(body);
    server->URI(call);
    return call;
  }

  testing_support::TTempFolder fFolder;
  TMockGateway fMock;
};

// Missing fields are reported together, in the fixed order UserName, Sender, Telefon, AuthKey,
// Mesaj. Null and the empty string count as missing, while a single space in Telefon passes. These
// replies carry status 200: the error is in the body only.
TEST_F(SendSmsOrangeTest, ValidationMessagesInOrderAndNoGatewayCall) {
  const struct {
    std::string fBody;
    std::string fReply;
  } cases[] = {
      {"{}",
       "{\"result\":\"error\",\"erori\":[\"Nu ai trimis parametrul \\\"UserName\\\" \",\"Nu ai trimis parametrul "
       "\\\"Sender\\\" \",\"Nu ai trimis parametrul \\\"Telefon\\\" \",\"Nu ai trimis parametrul \\\"AuthKey\\\" \","
       "\"Nu ai trimis parametrul \\\"Mesaj\\\" \"]}"},
      {"{\"UserName\":\"u\",\"Sender\":\"s\",\"Telefon\":\"1\",\"AuthKey\":\"k\"}",
       "{\"result\":\"error\",\"erori\":[\"Nu ai trimis parametrul \\\"Mesaj\\\" \"]}"},
      {"{\"UserName\":\"u\",\"Sender\":null,\"Telefon\":\" \",\"AuthKey\":\"\",\"Mesaj\":\"m\"}",
       "{\"result\":\"error\",\"erori\":[\"Nu ai trimis parametrul \\\"Sender\\\" \",\"Nu ai trimis parametrul "
       "\\\"AuthKey\\\" \"]}"},
      {"", "{\"result\":\"error\",\"erori\":[\"Structura pachetului este invalida\"]}"},
      {"\"text\"", "{\"result\":\"error\",\"erori\":[\"Structura pachetului este invalida\"]}"},
  };
  std::unique_ptr<TORMServer> server = NewServer(fMock.Url(kPath));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fBody);
    rest::TRestURIParams call = Call(c.fBody, server.get());
    EXPECT_EQ(call.OutStatus, 200);
    EXPECT_EQ(call.OutBody, c.fReply);
  }
  // An array does not get the structure message: looking up UserName in it raises an error, which
  // comes back as status 500. The backslashes searched for are in the reply itself, because the
  // message is JSON-quoted there.
  rest::TRestURIParams array = Call("[1]", server.get());
  EXPECT_EQ(array.OutStatus, 500);
  EXPECT_NE(array.OutBody.find("Impossible to find \\\"UserName\\\" property in an array"), std::string::npos)
      << array.OutBody;
  EXPECT_TRUE(fMock.Requests().empty());
}

TEST_F(SendSmsOrangeTest, SendsTheEnvelopeThenClosesTheSessionOnOneConnection) {
  ASSERT_TRUE(fMock.Script("{\"sequence\":[" + kSendOk + "," + kCloseOk + "]}"));
  std::string mesaj = "Factura <nr> 7 & 8: \xC8\x99i \xE2\x82\xAC\r\nlinia 2\n";
  while (mesaj.size() < 1000) mesaj += "x";
  const std::string before = gateways::TXSDateTime::Now().ToXml();
  rest::TRestURIParams call = Call(Body(mesaj));
  const std::string after = gateways::TXSDateTime::Now().ToXml();
  EXPECT_EQ(call.OutStatus, 200);
  EXPECT_EQ(call.OutBody, kOk);

  const std::vector<TRecordedRequest> requests = fMock.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const TRecordedRequest& request : requests) {
    EXPECT_EQ(request.fMethod, "POST");
    EXPECT_EQ(request.fPath, kPath);
    EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(request.Header("User-Agent"), "Velmarin SOAP client/1.0");
  }
  EXPECT_EQ(requests[0].Header("SOAPAction"), kSendAction);
  EXPECT_EQ(requests[1].Header("SOAPAction"), kCloseAction);
  EXPECT_EQ(requests[0].fClientPort, requests[1].fClientPort);  // one connection for both

  const testing_support::TEnvelopeView send = testing_support::ViewEnvelope(requests[0].fBody);
  ASSERT_TRUE(send.fParsed) << requests[0].fBody;
  EXPECT_EQ(send.fEnvelope.fNamespace, "http://schemas.xmlsoap.org/soap/envelope/");
  EXPECT_EQ(send.fBodyDeclarations.at("NS1"), fMock.Url(kPath));
  EXPECT_EQ(send.fOperation.fPrefix + ":" + send.fOperation.fName, "NS1:sendSmsAuthKey");
  const std::pair<const char*, std::string> expected[] = {
      {"username", "ion"}, {"authKey", "k3y+/="}, {"sender", "Velmarin"}, {"recipient", "0722000000"},
      {"message", mesaj},  {"scheduleDate", ""},  {"validity", "0"},      {"callbackUrl", ""},
  };
  ASSERT_EQ(send.fParams.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(send.fParams[i].fName, expected[i].first);
    if (i != 5) {
      EXPECT_EQ(send.fParams[i].fText, expected[i].second) << expected[i].first;
    }
  }
  EXPECT_EQ(send.fParams[5].fType, "xsd:dateTime");
  EXPECT_EQ(send.fParams[6].fType, "xsd:int");
  EXPECT_EQ(send.fParams[7].fType, "xsd:string");
  EXPECT_TRUE(send.fParams[7].fEmpty);
  const std::string& date = send.fParams[5].fText;
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))"))) << date;
  EXPECT_LE(before, date);
  EXPECT_GE(after, date);
  // Sent unchanged, as one element: escaped as XML requires, UTF-8, the CR
  // kept as a character reference so that no reader folds the line end.
  const std::string raw = testing_support::RawElement(requests[0].fBody, "message");
  const std::string head =
      "<message xsi:type=\"xsd:string\">Factura &lt;nr&gt; 7 &amp; 8: \xC8\x99i \xE2\x82\xAC&#13;"
      "\nlinia 2\n";
  EXPECT_EQ(raw, head + std::string(mesaj.size() - mesaj.find("2\n") - 2, 'x') + "</message>");

  const testing_support::TEnvelopeView close = testing_support::ViewEnvelope(requests[1].fBody);
  ASSERT_TRUE(close.fParsed);
  EXPECT_EQ(close.fOperation.fName, "closeSession");
  ASSERT_EQ(close.fParams.size(), 1u);
  EXPECT_EQ(close.fParams[0].fName, "sessid");
  EXPECT_EQ(close.fParams[0].fType, "xsd:string");
  EXPECT_TRUE(close.fParams[0].fEmpty);
}

// Each answer to sendSmsAuthKey (closeSession answering normally) and what
// the caller receives.
TEST_F(SendSmsOrangeTest, AnswersOfTheGatewayBecomeEnvelopes) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"ha\">";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>" + EnvelopeElement(FaultBody("<faultstring>&a9;</faultstring>"));
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM \"" + fMock.Url("/xxe") +
                               "\">]>" + EnvelopeElement(FaultBody("<faultstring>&x;</faultstring>"));
  const std::string url = fMock.Url(kPath);
  const struct {
    const char* fName;
    std::string fAnswer;
    std::string fError;
  } cases[] = {
      {"success", kSendOk, ""},
      {"fault with faultstring",
       Answer(200, "text/xml",
              Fault("<faultcode>SOAP-ENV:Client</faultcode><faultstring>Cheie invalida</faultstring>")),
       "Cheie invalida"},
      {"fault with detail only", Answer(200, "text/xml", Fault("<detail><cod>17</cod></detail>")),
       "<detail><cod>17</cod></detail>"},
      {"fault with status 500",
       Answer(500, "text/xml; charset=utf-8", Fault("<faultstring>Credit epuizat</faultstring>")), "Credit epuizat"},
      {"status 404", Answer(404, "text/xml", Envelope("<r/>")), "Not Found (404) - '" + url + "'"},
      {"text/html", Answer(200, "text/html", "<html>maintenance</html>"),
       "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
      {"not XML", Answer(200, "text/xml", "maintenance"), "Start tag expected, '<' not found"},
      {"wrong root element", Answer(200, "text/xml", "<html><body/></html>"),
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html found"},
      {"billion laughs", Answer(500, "text/xml", laughs),
       "Document type declarations are not allowed in a SOAP message"},
      {"external entity", Answer(500, "text/xml", external),
       "Document type declarations are not allowed in a SOAP message"},
  };
  std::unique_ptr<TORMServer> server = NewServer(url);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fName);
    ASSERT_TRUE(fMock.Script("{\"sequence\":[" + c.fAnswer + "," + kCloseOk + "]}"));
    fMock.ClearRequests();
    rest::TRestURIParams call = Call(Body("salut"), server.get());
    EXPECT_EQ(call.OutStatus, 200);
    EXPECT_EQ(call.OutBody, c.fError.empty() ? kOk : "{\"result\":\"error\",\"erori\":[" + Quoted(c.fError) + "]}");
    const std::vector<TRecordedRequest> requests = fMock.Requests();
    ASSERT_EQ(requests.size(), 2u);  // nothing fetched for the external entity
    EXPECT_EQ(requests[1].Header("SOAPAction"), kCloseAction);
  }
}

TEST_F(SendSmsOrangeTest, AFailedCloseSessionAfterAFailedSendEscapesToTheErrorReply) {
  const std::string url = fMock.Url(kPath);
  const std::string not_found = Answer(404, "text/html", "gone");
  std::unique_ptr<TORMServer> server = NewServer(url);
  ASSERT_TRUE(fMock.Script("{\"sequence\":[" + Answer(200, "text/xml", Fault("<faultstring>T</faultstring>")) + "," +
                           not_found + "]}"));
  rest::TRestURIParams call = Call(Body("salut"), server.get());
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_EQ(call.OutBody, EscapedError("Not Found (404) - '" + url + "'"));
}

TEST_F(SendSmsOrangeTest, ASentSmsStaysSentWhenCloseSessionFails) {
  // The caller must not be told to retry an SMS that went out.
  const std::string url = fMock.Url(kPath);
  testing_support::TCapturingLog log;
  ASSERT_TRUE(fMock.Script("{\"sequence\":[" + kSendOk + "," + Answer(404, "text/html", "gone") + "]}"));
  rest::TRestURIParams call = Call(Body("salut"));
  EXPECT_EQ(call.OutStatus, 200);
  EXPECT_EQ(call.OutBody, kOk);
  EXPECT_EQ(fMock.Requests().size(), 2u);
  const std::vector<std::string> warnings = log.Lines(diagnostics::TLogLevel::sllWarning, "SendSMS_Orange: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("closeSession failed: Not Found (404) - '" + url + "'"), std::string::npos) << warnings[0];
}

TEST_F(SendSmsOrangeTest, TransportFailuresCarryUrlAndAction) {
  // Starting a mock and closing it again yields a well-formed address on which nothing listens any
  // more.
  TMockGateway closed;
  ASSERT_TRUE(closed.Started());
  const std::string unreachable = closed.Url(kPath);
  closed.Close();

  const std::regex unreachable_reply(
      "\\{\r\n\"errorCode\":500,\r\n\"error\":\r\n\\{\"ESoapCallError\":\\{\"ESoapCallError\":\".+ - URL:" +
      std::regex_replace(unreachable, std::regex(R"([.?*+^$()\[\]{}|\\/])"), R"(\$&)") +
      " - SOAPAction:http://schemas.xmlsoap.org/soap/envelope/#SMSService#closeSession\"\\}\\}\r\n\\}");
  rest::TRestURIParams call = Call(Body("salut"), NewServer(unreachable).get());
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_TRUE(std::regex_match(call.OutBody, unreachable_reply)) << call.OutBody;

  // A gateway that never answers: each call ends after the response
  // time-out, and closeSession's time-out is what the caller sees.
  ASSERT_TRUE(fMock.AnswerAll("{\"hang\":true}"));
  const auto started = std::chrono::steady_clock::now();
  call = Call(Body("salut"), NewServer(fMock.Url(kPath), std::chrono::milliseconds(300)).get());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  fMock.ReleaseHanging();
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_NE(call.OutBody.find("no answer within 300 milliseconds - URL:" + fMock.Url(kPath) +
                              " - SOAPAction:http://schemas.xmlsoap.org/soap/envelope/#SMSService#closeSession"),
            std::string::npos)
      << call.OutBody;
  // Two calls of 300 milliseconds each take about 0.6 seconds. The wide limit tolerates a slow
  // machine yet stays below the 30 second default, so an ignored time-out would be noticed.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_EQ(fMock.Requests().size(), 2u);
}

TEST_F(SendSmsOrangeTest, AnUntrustedCertificateFailsBothCalls) {
  TMockGateway impostor({.fUntrustedCertificate = true});
  ASSERT_TRUE(impostor.Started());
  ASSERT_TRUE(impostor.AnswerAll(kSendOk));
  TORMServerOptions options;
  options.fSoapGateway.fUrl = impostor.Url(kPath);
  options.fSoapGateway.fCaFile = fMock.CaFile();  // trusts the other CA only
  TORMServer server((fFolder.Path() / "data").string(), "root", options);
  rest::TRestURIParams call = Call(Body("salut"), &server);
  EXPECT_EQ(call.OutStatus, 500);
  EXPECT_NE(call.OutBody.find("SOAPAction:http://schemas.xmlsoap.org/soap/envelope/#SMSService#closeSession"),
            std::string::npos);
  // The certificate is refused during the TLS handshake, before any HTTP request is sent, so the
  // impostor has recorded nothing, not even the closeSession named in the error.
  EXPECT_TRUE(impostor.Requests().empty());
}

}  // namespace
}  // namespace server
