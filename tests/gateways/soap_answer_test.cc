// Reading SOAP answers: every outcome of the reader, in its order of checks,
// and the hostile documents it must refuse without expanding anything.
#include "gateways/soap_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace gateways {
namespace {

// Feeds whole HTTP answers to the SOAP reader and compares the result text or the failure message
// exactly in nearly every case. A small builder wraps body content in an envelope, and a table
// then walks through status, content type, XML and envelope structure. Further tests send
// documents with entity declarations, excessive nesting or excessive size, each built so that a
// single property can explain the refusal. The endpoint is passed to every read and appears in the
// messages for statuses 404 and 302.
constexpr std::string_view kEndpoint = "https://sms.example/wsi/service.php";

// Both arguments go in as raw markup, without escaping, so a test can place any elements it likes.
// What stands in before_body lands between the envelope's start tag and the Body, which is how the
// header rows put zero, one or two headers there.
std::string Envelope(std::string_view body_content, std::string_view before_body = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
         std::string(before_body) + "<SOAP-ENV:Body>" + std::string(body_content) +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct TCase {
  const char* fName;
  int fStatus;
  std::string fReason;
  std::string fContentType;
  std::string fBody;
  bool fOk;
  std::string fExpected;  // the result text, or the failure message
};

TEST(SoapAnswerTest, OutcomesInOrderOfChecks) {
  // The faultstring is present but empty, so the expected text shows that an empty one counts as
  // missing and the detail element is returned as markup instead.
  const std::string fault_detail =
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring></faultstring>"
      "<detail><code>7</code></detail></SOAP-ENV:Fault>";
  // Several rows would fail more than one check, and the expected message shows which comes first.
  // The 404 row also has type text/html, yet it reports the status. Status 500 doesn't stop the
  // reading, since SOAP faults arrive with it: its body is parsed and the faultstring returned. A
  // bare text/html is refused by type, but with a charset parameter it passes that check and fails
  // later, at the name of the root element.
  const TCase cases[] = {
      {"success", 200, "OK", "text/xml; charset=utf-8",
       Envelope("<ns1:sendSmsAuthKeyResponse xmlns:ns1=\"urn:x\"><return xsi:type=\"xsd:string\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">id-42</return></ns1:sendSmsAuthKeyResponse>"),
       true, "id-42"},
      {"result from the first child when no return", 200, "OK", "text/xml", Envelope("<r><value>true</value></r>"),
       true, "true"},
      {"answer element without children", 200, "OK", "text/xml", Envelope("<r/>"), true, ""},
      {"fault with faultstring", 200, "OK", "text/xml",
       Envelope("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>Cont &lt;inexistent&gt; "
                "\xC8\x99</faultstring></SOAP-ENV:Fault>"),
       false, "Cont <inexistent> \xC8\x99"},
      {"faultstring named in another case and prefix", 200, "OK", "text/xml",
       Envelope("<SOAP-ENV:Fault xmlns:p=\"urn:p\"><p:FaultString><![CDATA[a&b]]></p:FaultString></SOAP-ENV:Fault>"),
       false, "a&b"},
      {"fault with detail only", 200, "OK", "text/xml", Envelope(fault_detail), false,
       "<detail><code>7</code></detail>"},
      {"fault with neither", 200, "OK", "text/xml",
       Envelope("<SOAP-ENV:Fault><faultcode>X</faultcode></SOAP-ENV:Fault>"), false,
       "<SOAP-ENV:Fault><faultcode>X</faultcode></SOAP-ENV:Fault>"},
      {"fault sent with status 500", 500, "Internal Server Error", "text/xml",
       Envelope("<SOAP-ENV:Fault><faultstring>Autentificare esuata</faultstring></SOAP-ENV:Fault>"), false,
       "Autentificare esuata"},
      {"status 500 without a body", 500, "Internal Server Error", "text/xml", "", false, "Document is empty"},
      {"status 404", 404, "Not Found", "text/html", "<html/>", false,
       "Not Found (404) - 'https://sms.example/wsi/service.php'"},
      {"status 302 is not followed further", 302, "Found", "text/xml", Envelope("<r/>"), false,
       "Found (302) - 'https://sms.example/wsi/service.php'"},
      {"text/html", 200, "OK", "text/html", "<html><body>hi</body></html>", false,
       "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
      {"TEXT/PLAIN in capitals", 200, "OK", "TEXT/PLAIN", "x", false,
       "Received content of invalid Content-Type setting: TEXT/PLAIN - SOAP expects \"text/xml\""},
      {"text/html with a parameter is parsed", 200, "OK", "text/html; charset=utf-8", "<html/>", false,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html found"},
      {"not XML", 200, "OK", "text/xml", "Service temporarily unavailable", false, "Start tag expected, '<' not found"},
      {"envelope in another namespace", 200, "OK", "text/xml",
       "<e:Envelope xmlns:e=\"urn:other\"><e:Body/></e:Envelope>", false,
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, urn:other:Envelope found"},
      {"SOAP 1.2 envelope", 200, "OK", "application/soap+xml",
       "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><r><return>1</return></r></e:Body>"
       "</e:Envelope>",
       true, "1"},
      {"empty envelope", 200, "OK", "text/xml",
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n  </SOAP-ENV:Envelope>",
       false, "Invalid SOAP request"},
      {"two headers", 200, "OK", "text/xml", Envelope("<r/>", "<SOAP-ENV:Header/><SOAP-ENV:Header/>"), false,
       "Invalid SOAP response"},
      {"header after the body", 200, "OK", "text/xml",
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><r/>"
       "</SOAP-ENV:Body><SOAP-ENV:Header/></SOAP-ENV:Envelope>",
       false, "Invalid SOAP response"},
      {"one header before the body", 200, "OK", "text/xml",
       Envelope("<r><return>ok</return></r>", "<SOAP-ENV:Header/>"), true, "ok"},
      {"no body", 200, "OK", "text/xml",
       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><x/></SOAP-ENV:Envelope>",
       false, "Invalid SOAP response"},
      {"empty body", 200, "OK", "text/xml", Envelope(""), false, "Invalid SOAP response"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fName);
    TSoapResult<std::string> result = ReadSoapAnswer({c.fStatus, c.fReason, c.fContentType, c.fBody}, kEndpoint);
    EXPECT_EQ(result.IsOk(), c.fOk);
    EXPECT_EQ(c.fOk ? result.Value() : result.ErrorMessage(), c.fExpected);
  }
}

// Each entity holds ten references to the one before it, so lol9 stands for 10^9 copies of "lol",
// about 3 GB of text from a few hundred bytes. The result ends after the document type
// declaration, and the caller appends the root element.
std::string BillionLaughs() {
  std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&lol" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]>";
  return doc;
}

// Documents that would make a careless reader expand entities, read files
// or fetch URLs. Each is refused at its document type declaration.
TEST(SoapAnswerTest, DocumentTypesAreRefusedBeforeAnythingIsExpanded) {
  // The markup stops inside an open faultstring, the text the reader hands back as its message, so
  // anything an entity expanded to would show up there.
  const std::string fault_with =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>";
  const std::string fault_end = "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // One entity of 100000 characters, used 20000 times, would expand to 2,000,000,000 characters
  // with no nesting at all. The document itself is about 160 KB, well below the size limit, so
  // that limit can't be what refuses it.
  std::string quadratic = "<!DOCTYPE x [<!ENTITY a \"" + std::string(100000, 'A') + "\">]>" + fault_with;
  for (int i = 0; i < 20000; ++i) quadratic += "&a;";
  quadratic += fault_end;
  // The last document uses no entity and its fault is well formed, so the external declaration
  // alone has to cause the refusal.
  const std::string documents[] = {
      BillionLaughs() + fault_with + "&lol9;" + fault_end,
      quadratic,
      "<!DOCTYPE x [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" + fault_with + "&xxe;" + fault_end,
      "<!DOCTYPE x SYSTEM \"http://127.0.0.1:9/x.dtd\">" + fault_with + "x" + fault_end,
  };
  for (const std::string& doc : documents) {
    // Cut to 60 characters, because the second document would otherwise flood the failure output.
    SCOPED_TRACE(doc.substr(0, 60));
    // Status 500 lets the reader go on to the body, as it does for real faults.
    TSoapResult<std::string> result = ReadSoapAnswer({500, "Internal Server Error", "text/xml", doc}, kEndpoint);
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.ErrorMessage(), "Document type declarations are not allowed in a SOAP message");
  }
}

TEST(SoapAnswerTest, DepthAndSizeAreBounded) {
  std::string deep;
  // The 400 start tags are matched by 400 end tags, so the document is well formed and depth is
  // the one thing wrong with it.
  for (int i = 0; i < 400; ++i) deep += "<a>";
  for (int i = 0; i < 400; ++i) deep += "</a>";
  TSoapResult<std::string> result = ReadSoapAnswer({200, "OK", "text/xml", Envelope(deep)}, kEndpoint);
  ASSERT_FALSE(result.IsOk());
  // Just the word is looked for, which leaves the rest of the wording free.
  EXPECT_NE(result.ErrorMessage().find("depth"), std::string::npos) << result.ErrorMessage();

  // The text alone fills the limit, so the tags around it push the whole answer over.
  std::string huge = Envelope("<r><return>" + std::string(kMaxSoapAnswerBytes, 'x') + "</return></r>");
  result = ReadSoapAnswer({200, "OK", "text/xml", huge}, kEndpoint);
  ASSERT_FALSE(result.IsOk());
  // The number is written out, so changing kMaxSoapAnswerBytes from 1024 * 1024 makes this fail.
  EXPECT_EQ(result.ErrorMessage(), "SOAP answer larger than 1048576 bytes");
}

}  // namespace
}  // namespace gateways
