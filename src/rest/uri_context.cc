#include "rest/uri_context.h"

#include <array>
#include <cstdio>

#include "diagnostics/log.h"
#include "rest/error_reply.h"
#include "http/header_value.h"

namespace rest {
namespace {

constexpr std::string_view kJsonContentType = "Content-Type: application/json; charset=UTF-8";

constexpr std::array<uint32_t, 256> MakeCrc32cTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrc32c = MakeCrc32cTable();

uint32_t Crc32c(std::string_view data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : data) crc = kCrc32c[(crc ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

void TRestServerURIContext::Returns(std::string_view text, int status, std::string_view custom_header,
                                    bool handle304, bool handle_errors_as_regular) {
  if (!((status >= 200 && status <= 399) || handle_errors_as_regular)) {
    Error(text, status);
    return;
  }
  Call.OutStatus = status;
  Call.OutBody.assign(text);
  if (!custom_header.empty()) {
    Call.OutHead.assign(custom_header);
  } else if (Call.OutHead.empty()) {
    Call.OutHead.assign(kJsonContentType);
  }
  if (handle304 && status == 200 && text.size() > 64) {
    char etag[16];
    std::snprintf(etag, sizeof(etag), "\"%08x\"", Crc32c(text));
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
  diagnostics::LogFormat(diagnostics::TLogLevel::sllDebug, "%.Error: %", {"TRestServerURIContext", Call.OutBody});
}

void TRestServerURIContext::Error(const std::exception& error, std::string_view text, int status) {
  Error(ExceptionErrorMessage(error, text), status);
}

std::string_view TRestServerURIContext::InHeader(std::string_view name) const {
  return FindHeaderValue(Call.InHead, name);
}

}  // namespace rest
