// The uniform error reply every failed request receives, byte for byte:
//   {\r\n"errorCode":<status>,\r\n"errorText":"<escaped message>"\r\n}
// or, for a message that is itself a JSON object ("{...}"):
//   {\r\n"errorCode":<status>,\r\n"error":\r\n<message>\r\n}
// Pure functions, thread-safe.
#ifndef VELMARIN_REST_ERROR_REPLY_H_
#define VELMARIN_REST_ERROR_REPLY_H_

#include <exception>
#include <string>
#include <string_view>

#include "rest/exceptions.h"

namespace rest {

// The body for `status` (not 200..399) and `message` (empty: the reason).
std::string ErrorReplyBody(int status, std::string_view message);

// The error message for an exception: {"C":X}, or {"msg":"T","C":X} when
// `text` is not empty, X being the exception's own JSON.
std::string ExceptionErrorMessage(const std::exception& error, std::string_view text = {});

}  // namespace rest

#endif  // VELMARIN_REST_ERROR_REPLY_H_
