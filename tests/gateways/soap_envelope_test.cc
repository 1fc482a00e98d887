// Request envelopes, date-time texts and the port's sixteen operations as
// they go on the wire.
#include "gateways/soap_envelope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "gateways/sms_service_port.h"
#include "gateways/soap_registration.h"
#include "support/soap_envelope_view.h"

namespace gateways {
namespace {

using testing_support::TEnvelopeView;
using testing_support::TQualifiedName;

// Checks outgoing SOAP requests from the smallest piece up: date-time texts, then a whole
// envelope, then the signature each port operation puts on the wire. Envelopes are parsed back
// into a view and compared by namespace, name, type and text, with a few checks on the raw bytes
// where parsing would hide the difference. The port's operations run against an invoker that
// records the call instead of sending it. The service address doubles as the namespace of the
// operations.
constexpr const char* kService = "https://sms.example/wsi/service.php";

// The last field is the offset from UTC in seconds: -(3 * 3600 + 30 * 60) is -12600 and prints as
// -03:30, while 0 prints as Z. Years are padded to four digits and milliseconds to three, so 987
// gives 0987 and 5 gives .005.
TEST(XsdDateTimeTest, LocalOffsetForms) {
  struct {
    TXSDateTime fValue;
    const char* fText;
  } cases[] = {
      {{2020, 1, 15, 10, 30, 0, 123, 7200}, "2020-01-15T10:30:00.123+02:00"},
      {{2020, 1, 15, 10, 30, 0, 123, 0}, "2020-01-15T10:30:00.123Z"},
      {{2021, 12, 31, 23, 59, 59, 5, -(3 * 3600 + 30 * 60)}, "2021-12-31T23:59:59.005-03:30"},
      {{987, 2, 3, 4, 5, 6, 0, 5 * 3600 + 45 * 60}, "0987-02-03T04:05:06.000+05:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fValue.ToXml(), c.fText);
}

TEST(XsdDateTimeTest, FromLocalUsesTheZoneAtThatMoment) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv returned. From here
  // on that pointer serves just to tell whether TZ was set.
  const std::string previous = saved == nullptr ? "" : saved;
  ::setenv("TZ", "Europe/Bucharest", 1);
  ::tzset();
  // 2020-01-15T08:30:00.123Z is winter time (+02:00); 2020-07-15 summer (+03:00).
  auto winter = std::chrono::system_clock::time_point(std::chrono::milliseconds(1579077000123LL));
  auto summer = std::chrono::system_clock::time_point(std::chrono::milliseconds(1594801800000LL));
  // Both moments are converted under the same TZ, so the differing offsets have to come from each
  // moment's own date and not from the time at which the test runs.
  EXPECT_EQ(TXSDateTime::FromLocal(winter).ToXml(), "2020-01-15T10:30:00.123+02:00");
  EXPECT_EQ(TXSDateTime::FromLocal(summer).ToXml(), "2020-07-15T11:30:00.000+03:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The same moment after a change of zone: an offset remembered from the calls above would give
  // +02:00 here.
  EXPECT_EQ(TXSDateTime::FromLocal(winter).ToXml(), "2020-01-15T08:30:00.123Z");
  // Later tests in this process share the environment, so TZ goes back to its earlier state, with
  // unset kept apart from empty. The checks above use EXPECT because a failing ASSERT would return
  // before this point.
  if (saved == nullptr) {
    ::unsetenv("TZ");
  } else {
    ::setenv("TZ", previous.c_str(), 1);
  }
  ::tzset();
}

TEST(SoapEnvelopeTest, StructureOfSendSmsAuthKey) {
  const std::string xml =
      BuildSoapEnvelope(kService, "sendSmsAuthKey",
                        {SoapString("username", "ion"), SoapString("authKey", "k3y"), SoapString("sender", "Velmarin"),
                         SoapString("recipient", "0722000000"), SoapString("message", "a < b & c\r\n\xC8\x99i"),
                         SoapDateTime("scheduleDate", {2020, 1, 15, 10, 30, 0, 123, 7200}), SoapInt("validity", 0),
                         SoapString("callbackUrl", "")});
  const TEnvelopeView view = testing_support::ViewEnvelope(xml);
  // Without a parsed envelope the fields below would mean nothing, so the test stops here and
  // prints the XML.
  ASSERT_TRUE(view.fParsed) << xml;

  EXPECT_EQ(view.fEnvelope, (TQualifiedName{"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "Envelope"}));
  // Compared as a map: a missing or additional declaration fails, but their order in the tag is
  // free.
  EXPECT_EQ(view.fEnvelopeDeclarations, (std::map<std::string, std::string>{
                                            {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/"},
                                            {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/"},
                                            {"xsd", "http://www.w3.org/2001/XMLSchema"},
                                            {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                                        }));
  EXPECT_EQ(view.fEnvelopeChildren, 1);  // no Header
  EXPECT_EQ(view.fBody, (TQualifiedName{"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "Body"}));
  EXPECT_EQ(view.fEncodingStyleAttribute,
            (TQualifiedName{"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "encodingStyle"}));
  EXPECT_EQ(view.fEncodingStyle, "http://schemas.xmlsoap.org/soap/encoding/");
  EXPECT_EQ(view.fBodyDeclarations, (std::map<std::string, std::string>{{"NS1", kService}}));
  EXPECT_EQ(view.fBodyChildren, 1);
  EXPECT_EQ(view.fOperation, (TQualifiedName{"NS1", kService, "sendSmsAuthKey"}));

  struct {
    const char *fName, *fType, *fText;
  } expected[] = {
      {"username", "xsd:string", "ion"},
      {"authKey", "xsd:string", "k3y"},
      {"sender", "xsd:string", "Velmarin"},
      {"recipient", "xsd:string", "0722000000"},
      {"message", "xsd:string", "a < b & c\r\n\xC8\x99i"},
      {"scheduleDate", "xsd:dateTime", "2020-01-15T10:30:00.123+02:00"},
      {"validity", "xsd:int", "0"},
      {"callbackUrl", "xsd:string", ""},
  };
  // This has to be an ASSERT, because the loop indexes expected with positions taken from
  // view.fParams.
  ASSERT_EQ(view.fParams.size(), std::size(expected));
  for (size_t i = 0; i < view.fParams.size(); ++i) {
    SCOPED_TRACE(expected[i].fName);
    EXPECT_EQ(view.fParams[i].fName, expected[i].fName);
    // Parameter elements carry no namespace; just the operation element around them is in the
    // service's.
    EXPECT_FALSE(view.fParams[i].fHasNamespace);
    EXPECT_EQ(view.fParams[i].fTypeAttribute,
              (TQualifiedName{"xsi", "http://www.w3.org/2001/XMLSchema-instance", "type"}));
    EXPECT_EQ(view.fParams[i].fType, expected[i].fType);
    // The text has been through an XML parser, so the message must come back with its CR LF and
    // special characters intact.
    EXPECT_EQ(view.fParams[i].fText, expected[i].fText);
  }
  // An empty string is still sent, as an empty element, and is not left out.
  EXPECT_TRUE(view.fParams.back().fEmpty);
  // Escaped as XML text requires; the CR survives a reader's line-end
  // normalisation because it is written as a character reference.
  EXPECT_EQ(testing_support::RawElement(xml, "message"),
            "<message xsi:type=\"xsd:string\">a &lt; b &amp; c&#13;\n\xC8\x99i</message>");
  // Position 0 matters: XML allows nothing before its declaration, not even white space.
  EXPECT_EQ(xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0u);
}

TEST(SoapEnvelopeTest, TextIsAlwaysWellFormedUtf8) {
  // The control-character row splits its literals because b is a hexadecimal digit and would be
  // read as part of the escape \x01. Replacement goes byte by byte: the two bytes of an overlong
  // form give two U+FFFD, the three of a surrogate give three. U+FFFF is proper UTF-8 but not an
  // XML character, so its three bytes are replaced as well.
  struct {
    std::string fIn, fOut;
  } cases[] = {
      {"plain \t\n\r text", "plain \t\n\r text"},
      {"\xC8\x99\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC8\x99\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::string("a\x01"
                   "b\x1F",
                   4),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(XmlSafeUtf8(c.fIn), c.fOut);
  // The same kind of bytes sent through a whole envelope, to show that parameter text gets this
  // treatment on its way in.
  const std::string xml = BuildSoapEnvelope(kService, "checkStatus", {SoapString("messageId", "\x02\xFF")});
  EXPECT_TRUE(testing_support::ViewEnvelope(xml).fParsed) << xml;
}

// Records what the port asks for instead of sending it.
class TRecordingInvoker : public TSoapInvoker {
 public:
  // Writes the call as operation(name:type,...), leaving the values out, and replaces the text of
  // the previous call. The answer "true" suits the operations that return a boolean.
  TSoapResult<std::string> Invoke(std::string_view operation, const std::vector<TSoapParam>& params) override {
    fCall = std::string(operation) + "(";
    for (const TSoapParam& param : params) {
      // The text ends with an opening bracket just before the first parameter, so that one gets no
      // comma.
      if (fCall.back() != '(') fCall += ",";
      fCall += std::string(param.fName) + ":" + std::string(SoapTypeName(param.fType));
    }
    fCall += ")";
    return TSoapResult<std::string>::Ok("true");
  }
  std::string fCall;
};

TEST(SMSServicePortTest, SixteenOperationsInWireOrder) {
  TRecordingInvoker invoker;
  // The port has to work on this very invoker and not on a copy, since the test reads fCall from
  // it after each call.
  SMSServicePort port(invoker);
  // Its value is irrelevant, as the recorder notes names and types alone.
  const TXSDateTime d;
  // Each row pairs a call with the signature it must produce. Parameter names, types and order are
  // all part of the text, so swapping two strings inside the port shows up even though their types
  // match.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { (void)port.send("p", "m", d, "s", 1); },
       "send(phone:string,message:string,date:dateTime,sender:string,"
       "validity:int)"},
      {[&] { (void)port.SendSms("u", "p", "s", "d", "b", true, d, "c"); },
       "SendSms(username:string,password:string,source:string,destination:string,body:string,isUnicode:boolean,"
       "scheduleDate:dateTime,callbackUrl:string)"},
      {[&] { (void)port.sendSmsAuthKey("u", "k", "s", "r", "m", d, 0, ""); },
       "sendSmsAuthKey(username:string,authKey:string,sender:string,recipient:string,message:string,"
       "scheduleDate:dateTime,validity:int,callbackUrl:string)"},
      {[&] { (void)port.sendWapPush("p", "u", "m", d, "s", 1); },
       "sendWapPush(phone:string,url:string,message:string,date:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.sendVCalendar("r", "s", "l", "d", d, d, d, d, "s", 1); },
       "sendVCalendar(recipient:string,subject:string,location:string,description:string,startDatetime:dateTime,"
       "endDatetime:dateTime,alarmDatetime:dateTime,sendDatetime:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.sendVCard("r", "f", "l", "m", "e", "o", d, "s", 1); },
       "sendVCard(recipient:string,firstname:string,lastname:string,mobilephone:string,email:string,"
       "organization:string,sendDatetime:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.sendSmsFlash("p", "m", d, "s", 1); },
       "sendSmsFlash(phone:string,message:string,date:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.checkStatus("i"); }, "checkStatus(messageId:string)"},
      {[&] { (void)port.openSession("u", "p"); }, "openSession(username:string,password:string)"},
      {[&] { (void)port.closeSession(""); }, "closeSession(sessid:string)"},
      {[&] { (void)port.sendSession("x", "p", "m", d, "s", 1); },
       "sendSession(sessid:string,phone:string,message:string,date:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.sendSessionWapPush("x", "p", "u", "m", d, "s", 1); },
       "sendSessionWapPush(sessid:string,phone:string,url:string,message:string,date:dateTime,sender:string,"
       "validity:int)"},
      {[&] { (void)port.sendSessionVCalendar("x", "r", "s", "l", "d", d, d, d, d, "s", 1); },
       "sendSessionVCalendar(sessid:string,recipient:string,subject:string,location:string,description:string,"
       "startDatetime:dateTime,endDatetime:dateTime,alarmDatetime:dateTime,sendDatetime:dateTime,sender:string,"
       "validity:int)"},
      {[&] { (void)port.sendSessionVCard("x", "r", "f", "l", "m", "e", "o", d, "s", 1); },
       "sendSessionVCard(sessid:string,recipient:string,firstname:string,lastname:string,mobilephone:string,"
       "email:string,organization:string,sendDatetime:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.sendSessionSmsFlash("x", "p", "m", d, "s", 1); },
       "sendSessionSmsFlash(sessid:string,phone:string,message:string,date:dateTime,sender:string,validity:int)"},
      {[&] { (void)port.showIp(); }, "showIp()"},
  };
  for (const auto& [call, wire] : cases) {
    call();
    // An operation that failed to reach the invoker would leave the previous row's text here and
    // fail too.
    EXPECT_EQ(invoker.fCall, wire);
  }
  // The recorder answers with the text "true", which has to arrive as a boolean.
  EXPECT_TRUE(port.closeSession("").Value());
}

TEST(SoapRegistrationTest, ActionAndNamespace) {
  TSoapPortRegistration registration = RegisterSMSServicePort(kService);
  EXPECT_EQ(registration.fNamespace, kService);
  // The action is built on the SOAP envelope namespace and the port's name, not on the service
  // address that serves as the namespace.
  EXPECT_EQ(registration.SoapAction("closeSession"),
            "http://schemas.xmlsoap.org/soap/envelope/#SMSService#closeSession");
}

}  // namespace
}  // namespace gateways
