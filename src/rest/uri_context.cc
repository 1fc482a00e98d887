#include "rest/uri_context.h"

#include "diagnostics/log_interface.h"
#include "diagnostics/secret_mask.h"
#include "http/header_value.h"
#include "rest/error_reply.h"

namespace rest {
namespace {

constexpr std::string_view kJsonContentType = "Content-Type: application/json; charset=UTF-8";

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

void TRestServerURIContext::FinishReturns(int status, std::string_view custom_header) {
  Call.OutStatus = status;
  if (!custom_header.empty()) {
    Call.OutHead.assign(custom_header);
  } else if (Call.OutHead.empty()) {
    Call.OutHead.assign(kJsonContentType);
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
  if (diagnostics::Log().IsEnabled(diagnostics::TLogLevel::sllDebug)) {
    std::string masked;
    diagnostics::LogFormat(diagnostics::TLogLevel::sllDebug, "%.Error: %",
                           {"TRestServerURIContext", diagnostics::MaskSecretFields(Call.OutBody, masked)});
  }
}

void TRestServerURIContext::Error(const std::exception& error, std::string_view text, int status) {
  Error(ExceptionErrorMessage(error, text), status);
}

std::string_view TRestServerURIContext::InHeader(std::string_view name) const {
  return http::FindHeaderValue(Call.InHead, name);
}

std::string_view TRestServerURIContext::RemoteIP() const {
  std::string_view head = Call.InHead;
  if (head.ends_with("\r\n")) head.remove_suffix(2);
  const size_t lf = head.rfind('\n');
  const std::string_view last = lf == std::string_view::npos ? head : head.substr(lf + 1);
  return http::FindHeaderValue(last, "RemoteIP");
}

}  // namespace rest
