// HTTP reason phrases, shared by the error replies and the status lines.
#ifndef VELMARIN_HTTP_STATUS_TEXT_H_
#define VELMARIN_HTTP_STATUS_TEXT_H_

#include <string_view>

namespace http {

// "OK", "Bad Request", ...; "Invalid Request" for a code not in the table.
std::string_view StatusReason(int status);

}  // namespace http

#endif  // VELMARIN_HTTP_STATUS_TEXT_H_
