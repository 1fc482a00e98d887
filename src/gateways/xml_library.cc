/*
 * Runs libxml2's parser set-up once; concurrent first callers wait for it.
 */
#include "gateways/xml_library.h"

#include <libxml/parser.h>

#include <mutex>

namespace gateways {

void EnsureXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace gateways
