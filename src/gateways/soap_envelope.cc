#include "gateways/soap_envelope.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <stdexcept>

#include "base/text.h"
#include "gateways/xml_library.h"

namespace gateways {
namespace {

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Frees the document with every node linked into it, so an attached node needs no owner of its
// own.
struct TDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct TXmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string XmlSafeUtf8(std::string_view text) {
  std::string safe;
  // A starting size only: each replaced byte becomes three, so the result can outgrow it.
  safe.reserve(text.size());
  while (!text.empty()) {
    size_t length = base::XmlCharLength(text);
    if (length == 0) {
      safe.append(kReplacement);
      // Skipping a single byte keeps the loop moving and tries again at the next one, so two bad
      // bytes in a row give two replacement characters.
      length = 1;
    } else {
      safe.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return safe;
}

std::string_view SoapTypeName(TSoapType type) {
  switch (type) {
    case TSoapType::kString:
      return "string";
    case TSoapType::kInt:
      return "int";
    case TSoapType::kBoolean:
      return "boolean";
    case TSoapType::kDateTime:
      return "dateTime";
  }
  return "string";
}

// The parameter keeps only a view of `name`, whose characters must outlive it; `value` is copied.
TSoapParam SoapString(std::string_view name, std::string_view value) {
  return {name, TSoapType::kString, std::string(value)};
}
TSoapParam SoapInt(std::string_view name, int32_t value) { return {name, TSoapType::kInt, std::to_string(value)}; }
TSoapParam SoapBoolean(std::string_view name, bool value) {
  return {name, TSoapType::kBoolean, value ? "true" : "false"};
}
TSoapParam SoapDateTime(std::string_view name, const TXSDateTime& value) {
  return {name, TSoapType::kDateTime, value.ToXml()};
}

std::string BuildSoapEnvelope(std::string_view service_namespace, std::string_view operation,
                              const std::vector<TSoapParam>& params) {
  EnsureXmlLibrary();
  const std::string service = XmlSafeUtf8(service_namespace);
  const std::string operation_name(operation);
  std::unique_ptr<xmlDoc, TDocFree> doc(xmlNewDoc(X("1.0")));
  if (!doc) throw std::bad_alloc();

  xmlNode* envelope = xmlNewDocNode(doc.get(), nullptr, X("Envelope"), nullptr);
  xmlDocSetRootElement(doc.get(), envelope);
  // The temporary string supplies the terminating zero and lives until the call returns; libxml2
  // keeps its own copy.
  xmlNs* soap_env = xmlNewNs(envelope, X(std::string(kSoapEnvelopeNamespace).c_str()), X("SOAP-ENV"));
  xmlNewNs(envelope, X(std::string(kXmlSchemaNamespace).c_str()), X("xsd"));
  xmlNs* xsi = xmlNewNs(envelope, X(std::string(kXmlSchemaInstanceNamespace).c_str()), X("xsi"));
  xmlNewNs(envelope, X(std::string(kSoapEncodingNamespace).c_str()), X("SOAP-ENC"));
  // The namespace is declared on the envelope itself, so the element had to exist before it could
  // be placed in it.
  xmlSetNs(envelope, soap_env);

  xmlNode* body = xmlNewDocNode(doc.get(), soap_env, X("Body"), nullptr);
  xmlAddChild(envelope, body);
  xmlNewNsProp(body, soap_env, X("encodingStyle"), X(std::string(kSoapEncodingNamespace).c_str()));
  xmlNs* ns1 = xmlNewNs(body, X(service.c_str()), X("NS1"));

  xmlNode* call = xmlNewDocNode(doc.get(), ns1, X(operation_name.c_str()), nullptr);
  xmlAddChild(body, call);
  for (const TSoapParam& param : params) {
    const std::string name(param.fName);
    const std::string type = "xsd:" + std::string(SoapTypeName(param.fType));
    // Parameters carry no namespace: made apart from the operation element,
    // which they would otherwise inherit NS1 from. The text is kept raw and
    // escaped when written; an empty text leaves the element empty.
    const std::string text = XmlSafeUtf8(param.fText);
    xmlNode* element = xmlNewDocNode(doc.get(), nullptr, X(name.c_str()), nullptr);
    xmlAddChild(call, element);
    xmlNewNsProp(element, xsi, X("type"), X(type.c_str()));
    if (!text.empty()) xmlNodeAddContentLen(element, X(text.c_str()), static_cast<int>(text.size()));
  }

  xmlChar* raw = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &raw, &size, "UTF-8");
  // Owned before the check and the copy below, so the buffer is released even if building the
  // string throws.
  std::unique_ptr<xmlChar, TXmlFree> owned(raw);
  if (raw == nullptr) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(size));
}

}  // namespace gateways
