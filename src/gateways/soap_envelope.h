// The request envelope of one SOAP 1.1 call in RPC style with SOAP encoding:
//
//   <SOAP-ENV:Envelope xmlns:SOAP-ENV=".." xmlns:xsd=".." xmlns:xsi=".." xmlns:SOAP-ENC="..">
//    <SOAP-ENV:Body SOAP-ENV:encodingStyle="<encoding ns>" xmlns:NS1="<service ns>">
//     <NS1:operation>
//      <name xsi:type="xsd:string">text</name> ... one per parameter, in order
//
// Built with libxml2, so text is escaped as XML requires and written as UTF-8.
// Pure functions, thread-safe.
#ifndef VELMARIN_GATEWAYS_SOAP_ENVELOPE_H_
#define VELMARIN_GATEWAYS_SOAP_ENVELOPE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateways/xsd_date_time.h"

namespace gateways {

inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoap12EnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view kXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kXmlSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";

enum class TSoapType : uint8_t { kString, kInt, kBoolean, kDateTime };

// The xsd type name of `type`: "string", "int", "boolean", "dateTime".
std::string_view SoapTypeName(TSoapType type);

// One parameter as it goes on the wire: element name, type, value as text.
struct TSoapParam {
  std::string_view fName;
  TSoapType fType;
  std::string fText;
};

TSoapParam SoapString(std::string_view name, std::string_view value);
TSoapParam SoapInt(std::string_view name, int32_t value);
TSoapParam SoapBoolean(std::string_view name, bool value);
TSoapParam SoapDateTime(std::string_view name, const TXSDateTime& value);

// The envelope document for `operation` of the service `service_namespace`.
// Text that is not valid UTF-8, or holds a character XML 1.0 forbids (the
// control characters but tab, LF and CR), has each such byte sequence
// replaced by U+FFFD, so the document is always well-formed.
std::string BuildSoapEnvelope(std::string_view service_namespace, std::string_view operation,
                              const std::vector<TSoapParam>& params);

// `text` with every invalid UTF-8 sequence and every character outside the
// XML 1.0 character range replaced by U+FFFD.
std::string XmlSafeUtf8(std::string_view text);

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SOAP_ENVELOPE_H_
