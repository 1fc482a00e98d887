// The JSON SMS gateway's request as it goes on the wire: the body text built
// from the phone number and the message, and the percent-encoded key that
// becomes the Authorization header.
//
// The body is what the gateway has always received: the member texts are
// put through one round of JSON unescaping (a caller's \n arrives as a line
// feed, \u0041 as A), a CR LF pair is sent as the escape \n, and on the
// way out '"' is escaped and every control character is written as JSON
// requires (\b \t \n \f \r, else \u00XX), so the body stays JSON. A backslash that
// the unescaping produced also goes out raw, so that the gateway reads it as
// the escape it starts, except where it would end the string early: before
// a '"' or at the end of the text, a backslash run of odd length gets one
// more backslash, so a caller's text can never add members to the body.
// Pure functions, thread-safe.
#ifndef VELMARIN_GATEWAYS_ADVERT_REQUEST_H_
#define VELMARIN_GATEWAYS_ADVERT_REQUEST_H_

#include <string>
#include <string_view>

#include "base/status.h"

namespace gateways {

// The member text written for `value` (UTF-8): '"' escaped, the result read
// once as the inside of a JSON string, then written back with '"' and the
// control characters escaped (and the backslash runs evened as said above). Fails (the
// message says where) when that reading fails: a backslash before a
// character that starts no escape, a backslash at the end, a \u escape cut
// short, or a backslash right before a '"' of the value.
[[nodiscard]] base::TStatus AdvertMemberText(std::string_view value, std::string& written);

// {"phone":"P","shortTextMessage":"M","sendAsShort":"true"}, where M is
// `message` with each CR LF replaced by backslash, backslash, n, and both
// texts pass through AdvertMemberText. The failure names the member.
[[nodiscard]] base::TStatus BuildAdvertBody(std::string_view phone, std::string_view message, std::string& body);

// `key` as UTF-8 bytes, ASCII letters, digits, '-', '.' and '_' kept and
// every other byte written as %XX with upper-case hexadecimal digits.
std::string PercentEncodeKey(std::string_view key);

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_ADVERT_REQUEST_H_
