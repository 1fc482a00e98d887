#include "http/reply_head.h"

#include <charconv>

#include "base/text.h"
#include "http/header_lines.h"

namespace http {

namespace {

void AppendNumber(uint64_t value, std::string& out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, result.ptr);
}

}  // namespace

void AppendReplyHead(const TReplyHead& reply, const TServerIdentity& identity, std::string& out) {
  out.append(reply.fKeepAlive ? "HTTP/1.1 " : "HTTP/1.0 ");
  AppendNumber(static_cast<uint64_t>(reply.fStatus), out);
  out.push_back(' ');
  out.append(reply.fReason);
  out.append("\r\n");
  ForEachHeaderLine(reply.fCustomHeaders, "\r\n", [&out](std::string_view line) {
    if (!line.empty()) {
      out.append(line);
      out.append("\r\n");
    }
    return true;
  });
  out.append("X-Powered-By: ");
  out.append(identity.fPoweredBy);
  out.append("\r\nServer: ");
  out.append(identity.fServerName);
  out.append("\r\n");
  if (!reply.fContentEncoding.empty()) {
    out.append("Content-Encoding: ");
    out.append(reply.fContentEncoding);
    out.append("\r\n");
  }
  out.append("Content-Length: ");
  AppendNumber(reply.fContentLength, out);
  out.append("\r\n");
  if (!reply.fContentType.empty()) {
    out.append("Content-Type: ");
    out.append(reply.fContentType);
    out.append("\r\n");
  }
  if (reply.fKeepAlive) {
    if (!identity.fAdvertisedCodings.empty()) {
      out.append(identity.fAdvertisedCodings);
      out.append("\r\n");
    }
    out.append("Connection: Keep-Alive\r\n");
  }
  out.append("\r\n");
}

bool HasContentEncodingLine(std::string_view headers) {
  bool found = false;
  ForEachHeaderLine(headers, "\r\n", [&found](std::string_view line) {
    found = base::StartsWithIgnoreCase(line, "Content-Encoding:");
    return !found;
  });
  return found;
}

}  // namespace http
