// TEnvelopeView: a request envelope as the gateway would read it, parsed
// with libxml2 into the few things the tests compare: the prefixes and
// namespaces of Envelope, Body and the operation element, the Body's
// encodingStyle, and each parameter element with its xsi:type and text.
#ifndef VELMARIN_TESTS_SUPPORT_SOAP_ENVELOPE_VIEW_H_
#define VELMARIN_TESTS_SUPPORT_SOAP_ENVELOPE_VIEW_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct TQualifiedName {
  std::string fPrefix, fNamespace, fName;
  bool operator==(const TQualifiedName&) const = default;
};

struct TEnvelopeParam {
  std::string fName;
  bool fHasNamespace = false;
  TQualifiedName fTypeAttribute;  // the attribute "type": prefix and namespace
  std::string fType;              // its value, "xsd:string" ...
  std::string fText;
  bool fEmpty = false;  // no child node at all
};

struct TEnvelopeView {
  bool fParsed = false;
  TQualifiedName fEnvelope;
  std::map<std::string, std::string> fEnvelopeDeclarations;  // prefix -> namespace
  TQualifiedName fBody;
  TQualifiedName fEncodingStyleAttribute;
  std::string fEncodingStyle;
  std::map<std::string, std::string> fBodyDeclarations;
  int fBodyChildren = 0;      // element children of the Body
  int fEnvelopeChildren = 0;  // element children of the Envelope
  TQualifiedName fOperation;
  std::vector<TEnvelopeParam> fParams;
};

TEnvelopeView ViewEnvelope(std::string_view xml);

// The raw bytes of the first element named `name` (start tag to end tag),
// or "" when none.
std::string RawElement(std::string_view xml, std::string_view name);

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_SOAP_ENVELOPE_VIEW_H_
