// Reading the HTTP answer of one SOAP call, in this order:
//   1. a status of 300 or more other than 500: "<reason> (<status>) - '<endpoint>'";
//   2. a Content-Type of exactly text/plain or text/html (no parameters):
//      "Received content of invalid Content-Type setting: <type> - SOAP expects \"text/xml\"";
//   3. the body as XML; a parse error gives the parser's description;
//   4. the envelope's shape: "Invalid SOAP Response" (no document element),
//      "DocumentElement <ns>:Envelope expected, <ns>:<name> found",
//      "Invalid SOAP request" (an empty Envelope), "Invalid SOAP response"
//      (a second Header, a Header after the Body, no Body or nothing in it);
//   5. a Fault: its faultstring, else the XML of its detail, else the XML of
//      the whole Fault;
//   6. otherwise success, with the text of the answer's "return" element (or
//      its first child element).
// A status 500 answer goes through steps 2 to 6, so a Fault sent with 500
// reports the Fault's text.
//
// The parser never loads a DTD, never substitutes entities and never touches
// the network; a document type declaration is refused (a SOAP message may
// not carry one), which closes entity expansion attacks; nesting deeper than
// libxml2's default bound (256) and bodies longer than kMaxSoapAnswerBytes
// fail. Pure function, thread-safe.
#ifndef VELMARIN_GATEWAYS_SOAP_ANSWER_H_
#define VELMARIN_GATEWAYS_SOAP_ANSWER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "gateways/soap_result.h"

namespace gateways {

// Answers of the SMS gateway are a few hundred bytes; anything beyond this
// is refused before it is parsed.
inline constexpr size_t kMaxSoapAnswerBytes = 1024 * 1024;

struct TSoapHttpAnswer {
  int fStatus = 0;
  std::string_view fReason;       // the reason phrase the gateway sent
  std::string_view fContentType;  // the Content-Type value, as sent
  std::string_view fBody;
};

// The result text of the call, or the failure message. `endpoint` is the
// address that was called, for the status message.
TSoapResult<std::string> ReadSoapAnswer(const TSoapHttpAnswer& answer, std::string_view endpoint);

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SOAP_ANSWER_H_
