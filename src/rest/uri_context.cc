#include "rest/uri_context.h"

#include <cstdio>

#include "base/crc32c.h"
#include "diagnostics/log.h"
#include "diagnostics/secret_mask.h"
#include "http/header_value.h"
#include "rest/error_reply.h"

namespace rest {
namespace {

constexpr std::string_view kJsonContentType = "Content-Type: application/json; charset=UTF-8";

}  // namespace

void TRestServerURIContext::Returns(std::string_view text, int status, std::string_view custom_header,
                                    bool handle304, bool handle_errors_as_regular) {
  if (!((status >= 200 && status <= 399) || handle_errors_as_regular)) {
    Error(text, status);
    return;
  }
  Call.OutBody.assign(text);
  FinishReturns(status, custom_header, handle304);
}

void TRestServerURIContext::Returns(std::string&& text, int status, std::string_view custom_header,
                                    bool handle304, bool handle_errors_as_regular) {
  if (!((status >= 200 && status <= 399) || handle_errors_as_regular)) {
    Error(text, status);
    return;
  }
  Call.OutBody = std::move(text);
  FinishReturns(status, custom_header, handle304);
}

void TRestServerURIContext::FinishReturns(int status, std::string_view custom_header, bool handle304) {
  Call.OutStatus = status;
  if (!custom_header.empty()) {
    Call.OutHead.assign(custom_header);
  } else if (Call.OutHead.empty()) {
    Call.OutHead.assign(kJsonContentType);
  }
  if (handle304 && status == 200 && Call.OutBody.size() > 64) {
    char etag[16];
    std::snprintf(etag, sizeof(etag), "\"%08x\"", base::Crc32c(Call.OutBody));
    if (InHeader("If-None-Match") == etag) {
      Call.OutStatus = 304;
      Call.OutBody.clear();
    } else {
      Call.OutHead.append("\r\nETag: ").append(etag);
    }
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
