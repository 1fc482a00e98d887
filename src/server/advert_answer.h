// What the JSON SMS gateway's answer means for the caller: sent, or the one
// error text that the envelope of SendSMS_Advert carries. The texts are the
// ones callers have always received ("Bad request", "Invalid class
// typecast", "HTTP/1.1 503 Service Unavailable", the gateway's own
// messages, ...). Pure functions, thread-safe.
#ifndef VELMARIN_SERVER_ADVERT_ANSWER_H_
#define VELMARIN_SERVER_ADVERT_ANSWER_H_

#include <string>
#include <string_view>

#include "gateways/https_client.h"

namespace server {

// True when the gateway took the message (a non-empty successMessage);
// otherwise false with `error_text` set (possibly to the empty text).
bool ReadAdvertAnswer(const gateways::THttpsResponse& response, std::string& error_text);

// The answer body as UTF-8 text: decoded from the charset of
// `content_type`, as UTF-8 when none is named, and empty for a media type
// that is not text (image, video, audio, application/pdf, application/zip)
// when no charset is named.
std::string AnswerText(std::string_view content_type, std::string_view body);

}  // namespace server

#endif  // VELMARIN_SERVER_ADVERT_ANSWER_H_
