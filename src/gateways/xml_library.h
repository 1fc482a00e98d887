// libxml2's process-wide set-up. Its parser is safe to use from many threads
// once xmlInitParser has run; every entry point of this folder that touches
// libxml2 calls EnsureXmlLibrary first. Thread-safe; the first call wins.
#ifndef VELMARIN_GATEWAYS_XML_LIBRARY_H_
#define VELMARIN_GATEWAYS_XML_LIBRARY_H_

namespace gateways {

void EnsureXmlLibrary();

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_XML_LIBRARY_H_
