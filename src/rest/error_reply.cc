/*
 * Builds the JSON text of failed replies by appending to strings. The message made from an
 * exception starts with "{" and ends with "}", which is what makes the reply body embed it as an
 * object instead of escaping it as text.
 */
#include "rest/error_reply.h"

#include <typeinfo>

#include "http/status_text.h"
#include "json/writer.h"
#include "rest/exceptions.h"

namespace rest {

std::string ErrorReplyBody(int status, std::string_view message) {
  if (message.empty()) message = http::StatusReason(status);
  std::string body;
  // With a three-digit status the fixed text of the longer form takes 38 bytes, so only escaping
  // can outgrow this reservation.
  body.reserve(message.size() + 48);
  body.append("{\r\n\"errorCode\":");
  json::AppendInteger(body, status);
  // Only the outer characters decide; the text between them is not parsed.
  if (message.size() >= 2 && message.front() == '{' && message.back() == '}') {
    body.append(",\r\n\"error\":\r\n").append(message).append("\r\n}");
  } else {
    body.append(",\r\n\"errorText\":\"");
    json::AppendEscaped(body, message);
    body.append("\"\r\n}");
  }
  return body;
}

namespace {

// The exception's own JSON: detailed for the framework's family, compact
// {"Class":"Message"} for every other exception.
std::string ExceptionJson(const std::exception& error, const std::string& class_name) {
  std::string out;
  if (const auto* rest_error = dynamic_cast<const ERestException*>(&error)) {
    out.append("{\r\n\t\"ClassName\": ");
    json::AppendQuoted(out, class_name);
    out.append(",\r\n\t\"Address\": ");
    json::AppendQuoted(out, rest_error->Address());
    out.append(",\r\n\t\"Message\": ");
    json::AppendQuoted(out, error.what());
    out.append("\r\n}");
    return out;
  }
  out.push_back('{');
  json::AppendQuoted(out, class_name);
  out.push_back(':');
  json::AppendQuoted(out, error.what());
  out.push_back('}');
  return out;
}

}  // namespace

std::string ExceptionErrorMessage(const std::exception& error, std::string_view text) {
  std::string class_name = ExceptionClassName(error);
  std::string out = "{";
  if (!text.empty()) {
    out.append("\"msg\":");
    json::AppendQuoted(out, text);
    out.push_back(',');
  }
  json::AppendQuoted(out, class_name);
  out.push_back(':');
  // With text "T", class C and message "M", a plain exception gives {"msg":"T","C":{"C":"M"}}.
  out.append(ExceptionJson(error, class_name));
  out.push_back('}');
  return out;
}

}  // namespace rest
