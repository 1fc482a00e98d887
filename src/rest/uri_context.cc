/*
 * Puts a handler's outcome into the shared call record: status, body, content type and header
 * lines. Both forms of Returns store the body and then meet in FinishReturns, while a status
 * outside 200..399 is diverted to Error, which builds the error body. Nothing is sent here, so a
 * later call overwrites the status and body of an earlier one.
 */
#include "rest/uri_context.h"

#include <algorithm>

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "diagnostics/secret_mask.h"
#include "rest/error_reply.h"

namespace rest {
namespace {

constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";
constexpr std::string_view kContentTypePrefix = "Content-Type: ";

}  // namespace

void TRestServerURIContext::Returns(std::string_view text, int status, std::string_view custom_header) {
  if (status < 200 || status > 399) {
    Error(text, status);
    return;
  }
  Call.OutBody.assign(text);
  FinishReturns(status, custom_header);
}

void TRestServerURIContext::Returns(std::string&& text, int status, std::string_view custom_header) {
  if (status < 200 || status > 399) {
    Error(text, status);
    return;
  }
  Call.OutBody = std::move(text);
  FinishReturns(status, custom_header);
}

// Expects the body to be in place already and does not check the status range, which the callers
// have settled.
void TRestServerURIContext::FinishReturns(int status, std::string_view custom_header) {
  Call.OutStatus = status;
  if (!custom_header.empty()) {
    // A custom header that opens with the content type gives the reply's:
    // its first line is taken here, once, and the rest stays header lines.
    Call.OutContentType.clear();
    if (base::StartsWithIgnoreCase(custom_header, kContentTypePrefix)) {
      // Without a line break find gives npos, and min turns that into the full length. For
      // "Content-Type: text/plain\r\nX-A: 1" end is 24, so the 10 characters after the
      // 14-character prefix become the type.
      const size_t end = std::min(custom_header.find("\r\n"), custom_header.size());
      Call.OutContentType.assign(custom_header.substr(kContentTypePrefix.size(), end - kContentTypePrefix.size()));
      custom_header.remove_prefix(end);
    }
    Call.OutHead.assign(custom_header);
  } else if (Call.OutHead.empty() && Call.OutContentType.empty()) {
    // JSON is only the fallback: a type or header lines already in the call record are kept.
    Call.OutContentType.assign(kJsonContentType);
  }
}

void TRestServerURIContext::Success(int status) {
  if (status >= 200 && status <= 399) {
    Call.OutStatus = status;
  } else {
    Error({}, status);
  }
}

void TRestServerURIContext::Error(std::string_view message, int status) {
  Call.OutStatus = status;
  if (status >= 200 && status <= 399) {
    Call.OutBody.assign(message);
    return;
  }
  Call.OutBody = ErrorReplyBody(status, message);
  // Testing the level first spares the masking pass when debug logging is off.
  if (diagnostics::Log().IsEnabled(diagnostics::TLogLevel::sllDebug)) {
    std::string masked;
    diagnostics::LogFormat(diagnostics::TLogLevel::sllDebug, "%.Error: %",
                           {"TRestServerURIContext", diagnostics::MaskSecretFields(Call.OutBody, masked)});
  }
}

void TRestServerURIContext::Error(const std::exception& error, std::string_view text, int status) {
  Error(ExceptionErrorMessage(error, text), status);
}

}  // namespace rest
