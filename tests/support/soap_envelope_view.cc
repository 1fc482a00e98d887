/*
 * Parses the envelope with libxml2 and walks down from the root to its first element child, to
 * that one's first element child, and to the parameters below. Elements are taken by position, not
 * by name; names, namespaces and child counts are recorded for the test to compare. When a level
 * is missing the walk stops, leaving fParsed false and the fields filled so far in place.
 * RawElement works on the text alone, without the parser.
 */
#include "support/soap_envelope_view.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace testing_support {
namespace {

std::string S(const xmlChar* text) { return text == nullptr ? std::string() : reinterpret_cast<const char*>(text); }

// An element in a default namespace gets an empty prefix but a filled namespace; one in no
// namespace gets both empty.
TQualifiedName NameOf(const xmlNs* ns, const xmlChar* name) {
  return {ns == nullptr ? "" : S(ns->prefix), ns == nullptr ? "" : S(ns->href), S(name)};
}

// Holds only what this very element declares, not what it inherits. A default namespace is stored
// under the key "".
std::map<std::string, std::string> Declarations(const xmlNode* node) {
  std::map<std::string, std::string> declared;
  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next) declared[S(ns->prefix)] = S(ns->href);
  return declared;
}

// Skips text and comments. The loop goes on after the first hit because `count` covers all element
// children: <a> <b/><c/></a> gives b and 2.
const xmlNode* FirstElement(const xmlNode* node, int* count = nullptr) {
  const xmlNode* first = nullptr;
  if (count != nullptr) *count = 0;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (first == nullptr) first = child;
    if (count != nullptr) ++*count;
  }
  return first;
}

}  // namespace

TEnvelopeView ViewEnvelope(std::string_view xml) {
  TEnvelopeView view;
  // The document owns every node reached below, so the view takes copies of the strings. Text that
  // is not well-formed gives null here.
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR),
      xmlFreeDoc);
  if (!doc) return view;
  const xmlNode* envelope = xmlDocGetRootElement(doc.get());
  if (envelope == nullptr) return view;
  view.fEnvelope = NameOf(envelope->ns, envelope->name);
  view.fEnvelopeDeclarations = Declarations(envelope);
  const xmlNode* body = FirstElement(envelope, &view.fEnvelopeChildren);
  if (body == nullptr) return view;
  view.fBody = NameOf(body->ns, body->name);
  view.fBodyDeclarations = Declarations(body);
  // libxml2 keeps xmlns declarations in nsDef, not in this list, so they are not mistaken for
  // attributes.
  for (const xmlAttr* attr = body->properties; attr != nullptr; attr = attr->next) {
    view.fEncodingStyleAttribute = NameOf(attr->ns, attr->name);
    std::unique_ptr<xmlChar, void (*)(void*)> value(xmlNodeListGetString(doc.get(), attr->children, 1), xmlFree);
    view.fEncodingStyle = S(value.get());
  }
  const xmlNode* operation = FirstElement(body, &view.fBodyChildren);
  if (operation == nullptr) return view;
  view.fOperation = NameOf(operation->ns, operation->name);
  for (const xmlNode* child = operation->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    TEnvelopeParam param;
    param.fName = S(child->name);
    param.fHasNamespace = child->ns != nullptr;
    for (const xmlAttr* attr = child->properties; attr != nullptr; attr = attr->next) {
      param.fTypeAttribute = NameOf(attr->ns, attr->name);
      std::unique_ptr<xmlChar, void (*)(void*)> value(xmlNodeListGetString(doc.get(), attr->children, 1), xmlFree);
      param.fType = S(value.get());
    }
    std::unique_ptr<xmlChar, void (*)(void*)> text(xmlNodeGetContent(child), xmlFree);
    param.fText = S(text.get());
    // True for <a/> and <a></a>, false for <a> </a>, whose space is a text node.
    param.fEmpty = child->children == nullptr;
    view.fParams.push_back(std::move(param));
  }
  // Reached only when an operation element was found; it may have no parameters.
  view.fParsed = true;
  return view;
}

std::string RawElement(std::string_view xml, std::string_view name) {
  const std::string open = "<" + std::string(name);
  // The character after the name keeps "Item" from matching <Items>. A prefix is part of `name`,
  // as written in the text.
  size_t start = xml.find(open + ">");
  if (start == std::string_view::npos) start = xml.find(open + " ");
  if (start == std::string_view::npos) return "";
  const std::string close = "</" + std::string(name) + ">";
  size_t end = xml.find(close, start);
  // Without an end tag the element is taken as self-closing and runs through the next "/>", whose
  // two characters are the + 2.
  if (end == std::string_view::npos) {
    end = xml.find("/>", start);
    return end == std::string_view::npos ? "" : std::string(xml.substr(start, end + 2 - start));
  }
  return std::string(xml.substr(start, end + close.size() - start));
}

}  // namespace testing_support
