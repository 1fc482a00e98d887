/*
 * Builds the HTML body for a failed request by appending to one string, with the exception's class
 * name and message escaped on the way in.
 */
#include "http/error_page.h"

namespace http {

// Works in a single pass, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b", while an incoming "&lt;" becomes "&amp;lt;".
void AppendHtmlEscaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("&quot;");
        break;
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string ExceptionErrorPage(int status, std::string_view reason, std::string_view class_name,
                               std::string_view message, std::string_view server_name) {
  const std::string code = std::to_string(status);
  std::string page = "<body style=\"font-family:verdana\">\n<h1>THttpServer Server Error ";
  page.append(code);
  page.append("</h1><hr><p>HTTP ");
  page.append(code);
  page.push_back(' ');
  page.append(reason);
  page.append("<p>");
  AppendHtmlEscaped(class_name, page);
  page.append(": ");
  AppendHtmlEscaped(message, page);
  page.append("<p><small>");
  page.append(server_name);
  return page;
}

}  // namespace http
