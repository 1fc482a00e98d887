#include "gateways/soap_answer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "base/text.h"
#include "gateways/soap_envelope.h"
#include "gateways/xml_library.h"

namespace gateways {
namespace {

// These deleters let unique_ptr release each libxml2 object with its own free function on every
// return path, early failures included.
struct TParserFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct TDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct TBufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct TXmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

using TResult = TSoapResult<std::string>;

// Maps libxml2's null strings to an empty view, so callers can compare without a null test. The
// view does not own the text.
std::string_view Text(const xmlChar* text) {
  return text == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(text));
}

constexpr std::string_view kDocumentTypeRefused = "Document type declarations are not allowed in a SOAP message";

// Stops the parse at "<!DOCTYPE": no internal subset is read, so no entity
// is ever declared, let alone expanded.
void RefuseDocumentType(void* user_data, const xmlChar*, const xmlChar*, const xmlChar*) {
  // A context made by xmlNewParserCtxt passes itself as the SAX user data, which is what makes
  // this cast valid. Stopping sets errNo to XML_ERR_USER_STOP, the mark ReadSoapAnswer looks for.
  xmlStopParser(static_cast<xmlParserCtxt*>(user_data));
}

// Comments and processing instructions count as blank, so an Envelope holding nothing but these
// and white space is still treated as empty.
bool IsBlankText(const xmlNode* node) {
  if (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE) return true;
  return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) && xmlIsBlankNode(node) != 0;
}

const xmlNode* FirstElementChild(const xmlNode* node) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return child;
  }
  return nullptr;
}

// The first element child named `name`, ignoring case and prefix.
const xmlNode* ChildNamed(const xmlNode* node, std::string_view name) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && base::EqualsIgnoreCase(Text(child->name), name)) return child;
  }
  return nullptr;
}

// xmlNodeGetContent joins the text of all descendants, so "<return>4<b>2</b></return>" gives "42".
// It returns an allocated string that the caller must free.
std::string ContentOf(const xmlNode* node) {
  std::unique_ptr<xmlChar, TXmlFree> text(xmlNodeGetContent(node));
  return std::string(Text(text.get()));
}

std::string XmlOf(xmlDoc* doc, const xmlNode* node) {
  std::unique_ptr<xmlBuffer, TBufferFree> buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  // Level 0 and format 0 dump the node without added indentation. The const_cast is there because
  // the libxml2 signature takes a non-const node.
  xmlNodeDump(buffer.get(), doc, const_cast<xmlNode*>(node), 0, 0);
  return std::string(Text(xmlBufferContent(buffer.get())));
}

std::string FaultMessage(xmlDoc* doc, const xmlNode* fault) {
  if (const xmlNode* faultstring = ChildNamed(fault, "faultstring")) {
    std::string text = ContentOf(faultstring);
    // An empty faultstring falls through to the detail, so that the failure still says something.
    if (!text.empty()) return text;
  }
  if (const xmlNode* detail = ChildNamed(fault, "detail")) return XmlOf(doc, detail);
  return XmlOf(doc, fault);
}

bool IsTextOnlyContentType(std::string_view content_type) {
  content_type = base::Trim(content_type);
  return base::EqualsIgnoreCase(content_type, "text/plain") || base::EqualsIgnoreCase(content_type, "text/html");
}

TResult ReadEnvelope(xmlDoc* doc) {
  const xmlNode* envelope = xmlDocGetRootElement(doc);
  if (envelope == nullptr) return TResult::Failed("Invalid SOAP Response");
  // A root element without a namespace has a null ns, which is shown as an empty string in the
  // message below.
  const std::string_view ns = envelope->ns == nullptr ? std::string_view() : Text(envelope->ns->href);
  if (Text(envelope->name) != "Envelope" || (ns != kSoapEnvelopeNamespace && ns != kSoap12EnvelopeNamespace)) {
    return TResult::Failed(base::FormatPercent("DocumentElement %:% expected, %:% found",
                                               {kSoapEnvelopeNamespace, "Envelope", ns, Text(envelope->name)}));
  }

  bool has_content = false;
  const xmlNode* header = nullptr;
  const xmlNode* body = nullptr;
  for (const xmlNode* child = envelope->children; child != nullptr; child = child->next) {
    // Stray text counts as content here, so an Envelope with text but no elements fails further
    // down for its missing Body instead.
    if (!IsBlankText(child)) has_content = true;
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string_view name = Text(child->name);
    if (name == "Header") {
      if (header != nullptr || body != nullptr) return TResult::Failed("Invalid SOAP response");
      header = child;
    } else if (name == "Body" && body == nullptr) {
      body = child;
    }
  }
  if (!has_content) return TResult::Failed("Invalid SOAP request");
  // An answer without a Body, or with nothing in it, carries neither a
  // result nor a Fault: it is no success.
  const xmlNode* answer = body == nullptr ? nullptr : FirstElementChild(body);
  if (answer == nullptr) return TResult::Failed("Invalid SOAP response");

  if (Text(answer->name) == "Fault") return TResult::Failed(FaultMessage(doc, answer));
  const xmlNode* result = ChildNamed(answer, "return");
  // Some answers name their result element differently: "<r><id>42</id></r>" also gives "42". With
  // no child element at all the call succeeds with an empty text.
  if (result == nullptr) result = FirstElementChild(answer);
  return TResult::Ok(result == nullptr ? std::string() : ContentOf(result));
}

}  // namespace

TSoapResult<std::string> ReadSoapAnswer(const TSoapHttpAnswer& answer, std::string_view endpoint) {
  if (answer.fStatus >= 300 && answer.fStatus != 500) {
    return TResult::Failed(
        base::FormatPercent("% (%) - '%'", {answer.fReason, std::to_string(answer.fStatus), endpoint}));
  }
  if (IsTextOnlyContentType(answer.fContentType)) {
    return TResult::Failed(base::FormatPercent(
        "Received content of invalid Content-Type setting: % - SOAP expects \"text/xml\"", {answer.fContentType}));
  }
  if (answer.fBody.size() > kMaxSoapAnswerBytes) {
    return TResult::Failed("SOAP answer larger than " + std::to_string(kMaxSoapAnswerBytes) + " bytes");
  }

  EnsureXmlLibrary();
  std::unique_ptr<xmlParserCtxt, TParserFree> parser(xmlNewParserCtxt());
  if (!parser) throw std::bad_alloc();
  parser->sax->internalSubset = RefuseDocumentType;
  // No NOENT, no DTDLOAD, no HUGE: entities stay unexpanded, nothing
  // external is read, and libxml2's depth and size bounds apply.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlDoc, TDocFree> doc(xmlCtxtReadMemory(
      parser.get(), answer.fBody.data(), static_cast<int>(answer.fBody.size()), nullptr, nullptr, kOptions));
  if (parser->errNo == XML_ERR_USER_STOP) return TResult::Failed(std::string(kDocumentTypeRefused));
  if (!doc) {
    const char* message = parser->lastError.message;
    std::string_view description = base::TrimRight(message == nullptr ? std::string_view() : message);
    return TResult::Failed(description.empty() ? "XML parse error" : std::string(description));
  }
  return ReadEnvelope(doc.get());
}

}  // namespace gateways
