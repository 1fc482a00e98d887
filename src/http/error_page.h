// The HTML page sent when a request handler raised an exception. Pure
// functions; thread-safe.
#ifndef VELMARIN_HTTP_ERROR_PAGE_H_
#define VELMARIN_HTTP_ERROR_PAGE_H_

#include <string>
#include <string_view>

namespace http {

inline constexpr std::string_view kErrorPageContentType = "text/html; charset=utf-8";

// Appends `text` with '"', '&', '<' and '>' replaced by their entities.
void AppendHtmlEscaped(std::string_view text, std::string& out);

// The page body for `status` with `reason`, naming the exception's class
// and message (both escaped) and the server name:
//   <body style="font-family:verdana">\n<h1>THttpServer Server Error 500</h1>
//   <hr><p>HTTP 500 Internal Server Error<p>EClass: message<p><small>Velmarin
std::string ExceptionErrorPage(int status, std::string_view reason, std::string_view class_name,
                               std::string_view message, std::string_view server_name);

}  // namespace http

#endif  // VELMARIN_HTTP_ERROR_PAGE_H_
