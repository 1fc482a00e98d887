// The two other forms of a JSON value that the statistics services answer
// with: human-readable JSON (one member per line, a tab per level, a blank
// after each colon) and XML (each member an element of its name, each array
// item an <item> element). Pure functions, thread-safe.
#ifndef VELMARIN_SERVICES_VALUE_FORMS_H_
#define VELMARIN_SERVICES_VALUE_FORMS_H_

#include <string>
#include <string_view>

#include "json/value.h"

namespace services {

std::string HumanReadableJson(const json::TValue& value);

// A whole XML document: the declaration, then `value` inside the element
// `root`. Names that are no XML names get their bad characters replaced by
// "_"; text is escaped, and bytes that XML cannot carry (control
// characters, broken UTF-8) become U+FFFD, so the document always parses.
std::string XmlDocument(std::string_view root, const json::TValue& value);

}  // namespace services

#endif  // VELMARIN_SERVICES_VALUE_FORMS_H_
