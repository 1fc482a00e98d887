#include "http/request_head.h"

#include <cstring>

#include "base/text.h"
#include "http/constants.h"

namespace http {

namespace {


// Bytes of empty lines before the request line; clients may send a stray
// CR LF after a body, and such lines are not a request.
size_t LeadingEmptyLines(std::string_view buffer) {
  size_t i = 0;
  while (i < buffer.size()) {
    if (buffer[i] == '\n') {
      ++i;
    } else if (buffer[i] == '\r' && i + 1 < buffer.size() && buffer[i + 1] == '\n') {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

std::string_view StripCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The value after the header name `name` (which ends with ':'), or false.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view& value) {
  if (!base::StartsWithIgnoreCase(line, name)) return false;
  value = base::Trim(line.substr(name.size()));
  return true;
}

// What the header lines say about framing, before it is checked.
struct TFraming {
  bool fHasLength = false;
  bool fConflictingLength = false;
  bool fBadLength = false;
  int fTransferEncodings = 0;
  bool fChunked = false;
  bool fClose = false;
};

void InterpretLine(std::string_view line, std::span<const std::string> coding_names,
                   THttpRequestHead& head, TFraming& framing) {
  std::string_view value;
  if (HeaderValue(line, "CONTENT-LENGTH:", value)) {
    uint64_t length = 0;
    if (!base::ParseDecimal(value, length)) {
      framing.fBadLength = true;
    } else if (framing.fHasLength && length != head.fContentLength) {
      framing.fConflictingLength = true;
    } else {
      framing.fHasLength = true;
      head.fContentLength = length;
    }
  } else if (HeaderValue(line, "CONTENT-TYPE:", value)) {
    head.fContentType = value.substr(0, kMaxContentTypeBytes);
  } else if (HeaderValue(line, "CONTENT-ENCODING:", value)) {
    head.fContentEncoding = value;
  } else if (HeaderValue(line, "TRANSFER-ENCODING:", value)) {
    ++framing.fTransferEncodings;
    framing.fChunked = base::EqualsIgnoreCase(value, "chunked");
  } else if (base::StartsWithIgnoreCase(line, "CONNECTION: ")) {
    if (base::StartsWithIgnoreCase(line, "CONNECTION: CLOSE")) {
      framing.fClose = true;
    } else if (base::StartsWithIgnoreCase(line, "CONNECTION: UPGRADE") ||
               base::StartsWithIgnoreCase(line, "CONNECTION: KEEP-ALIVE, UPGRADE")) {
      head.fUpgrade = true;
    }
  } else if (HeaderValue(line, "ACCEPT-ENCODING:", value)) {
    head.fAcceptedCodings |= AcceptedCodings(value, coding_names);
  }
}

}  // namespace

size_t FindHeadEnd(std::string_view buffer, size_t& scan_from) {
  size_t pos = scan_from;
  while (pos < buffer.size()) {
    const void* hit = std::memchr(buffer.data() + pos, '\n', buffer.size() - pos);
    if (hit == nullptr) break;
    const size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - buffer.data());
    if (lf + 1 >= buffer.size()) {
      scan_from = lf;
      return std::string_view::npos;
    }
    const char next = buffer[lf + 1];
    if (next == '\n') return lf + 2;
    if (next == '\r') {
      if (lf + 2 >= buffer.size()) {
        scan_from = lf;
        return std::string_view::npos;
      }
      if (buffer[lf + 2] == '\n') return lf + 3;
    }
    pos = lf + 1;
  }
  scan_from = buffer.size();
  return std::string_view::npos;
}

uint32_t AcceptedCodings(std::string_view value, std::span<const std::string> coding_names) {
  uint32_t accepted = 0;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view token = value.substr(pos, comma - pos);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    const size_t semicolon = token.find(';');
    if (semicolon != std::string_view::npos) token = token.substr(0, semicolon);
    for (size_t i = 0; i < coding_names.size() && i < 32; ++i) {
      if (token == coding_names[i]) accepted |= 1u << i;
    }
    pos = comma + 1;
  }
  return accepted;
}

TParseState ParseRequestHead(std::string_view buffer, size_t& scan_from,
                             std::span<const std::string> coding_names, uint64_t max_body,
                             THttpRequestHead& head, int& error_status) {
  const size_t lead = LeadingEmptyLines(buffer);
  const std::string_view text = buffer.substr(lead);
  size_t relative_scan = scan_from > lead ? scan_from - lead : 0;
  const size_t end = FindHeadEnd(text, relative_scan);
  scan_from = relative_scan + lead;
  if (end == std::string_view::npos) {
    if (buffer.size() > kMaxHeadBytes) {
      error_status = 400;
      return TParseState::kError;
    }
    return TParseState::kIncomplete;
  }
  if (lead + end > kMaxHeadBytes) {
    error_status = 400;
    return TParseState::kError;
  }

  head = THttpRequestHead();
  head.fSize = lead + end;
  // The LF that ends the last header line (or the request line).
  const size_t last_lf = text[end - 2] == '\r' ? end - 3 : end - 2;
  const size_t first_lf = text.find('\n');
  const std::string_view request_line = StripCr(text.substr(0, first_lf));
  head.fHeaderLines = text.substr(first_lf + 1, last_lf - first_lf);

  // The request line is split at blanks into verb, target and version.
  const size_t blank1 = request_line.find(' ');
  head.fMethod = request_line.substr(0, blank1);
  if (blank1 != std::string_view::npos) {
    const std::string_view rest = request_line.substr(blank1 + 1);
    const size_t blank2 = rest.find(' ');
    head.fTarget = rest.substr(0, blank2);
    if (blank2 != std::string_view::npos) head.fVersion = base::Trim(rest.substr(blank2 + 1));
  }

  TFraming framing;
  std::string_view lines = head.fHeaderLines;
  while (!lines.empty()) {
    const size_t lf = lines.find('\n');
    const std::string_view line = StripCr(lines.substr(0, lf));
    lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
    InterpretLine(line, coding_names, head, framing);
  }

  // Framing that two parties could read differently is refused outright, so
  // that no body can be taken for the next request.
  if (framing.fBadLength || framing.fConflictingLength ||
      (framing.fHasLength && framing.fTransferEncodings > 0) || framing.fTransferEncodings > 1 ||
      (framing.fTransferEncodings == 1 && !framing.fChunked)) {
    error_status = 400;
    return TParseState::kError;
  }
  head.fKeepAlive = base::StartsWithIgnoreCase(head.fVersion, "HTTP/1.1") && !framing.fClose;
  if (head.fUpgrade) {
    head.fBody = TBodyKind::kNone;
  } else if (framing.fHasLength) {
    if (head.fContentLength > max_body) {
      error_status = 413;
      return TParseState::kError;
    }
    head.fBody = head.fContentLength > 0 ? TBodyKind::kContentLength : TBodyKind::kNone;
  } else if (framing.fChunked) {
    head.fBody = TBodyKind::kChunked;
  } else if (head.fKeepAlive || base::EqualsIgnoreCase(head.fMethod, "GET")) {
    head.fBody = TBodyKind::kNone;
  } else {
    head.fBody = TBodyKind::kUntilClose;
  }
  return TParseState::kComplete;
}

void AppendHeaderLines(std::string_view lines, std::string& out) {
  while (!lines.empty()) {
    const size_t lf = lines.find('\n');
    out.append(StripCr(lines.substr(0, lf)));
    out.append("\r\n");
    if (lf == std::string_view::npos) break;
    lines.remove_prefix(lf + 1);
  }
}

}  // namespace http
