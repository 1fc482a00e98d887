// The one way this system escapes text inside a JSON string, for replies,
// the data file and the log alike: '"' and '\' get a backslash; bytes 8, 9,
// 10, 12, 13 become \b \t \n \f \r; every other byte below 32 becomes
// \u00XX with upper-case hex digits; '/', non-ASCII and all other bytes are
// written unchanged. Pure, thread-safe.
#ifndef VELMARIN_BASE_JSON_ESCAPE_H_
#define VELMARIN_BASE_JSON_ESCAPE_H_

#include <string>
#include <string_view>

namespace base {

// Appends `text` escaped, without the surrounding quotes.
void AppendJsonEscaped(std::string& out, std::string_view text);

}  // namespace base

#endif  // VELMARIN_BASE_JSON_ESCAPE_H_
