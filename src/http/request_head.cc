#include "http/request_head.h"

#include <cstring>

#include "base/text.h"
#include "http/constants.h"
#include "http/field_syntax.h"

namespace http {

namespace {

// Requests of these methods carry no content by their definition (RFC 9110
// §9.3): without Content-Length or chunked they have an empty body even
// from a client that is not keep-alive. Reading one up to the end of the
// connection would leave the client waiting for a reply that comes only
// once it closes its side: a health check "OPTIONS / HTTP/1.0", say.
bool MayCarryContent(std::string_view method) {
  for (std::string_view bodiless : {"GET", "HEAD", "DELETE", "OPTIONS", "TRACE", "CONNECT"}) {
    if (base::EqualsIgnoreCase(method, bodiless)) return false;
  }
  return true;
}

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

// What the header lines say about framing, before it is checked.
struct TFraming {
  bool fHasLength = false;
  bool fConflictingLength = false;
  bool fBadLength = false;
  bool fTransferEncoding = false;  // the field was present
  int fCodings = 0;                // transfer codings listed, all fields together
  int fChunkedCodings = 0;         // of which "chunked" (any case, no parameters)
  bool fBadCoding = false;         // an element that is no token
  bool fClose = false;
  bool fExpectContinue = false;
  int fHosts = 0;         // Host field lines
  bool fBadHost = false;  // a Host value that is no host and port
};

// A Host value as the URI grammar allows it: a registered name, an IPv4
// address or a bracketed IP literal, then an optional ":" and port; empty
// is allowed (a target without authority). Only the characters are
// checked: what they spell is the router's business, not the framing's.
bool IsHostValue(std::string_view value) {
  for (const char c : value) {
    if (!IsHostChar(c)) return false;
  }
  return true;
}

void InterpretTransferEncoding(std::string_view value, TFraming& framing) {
  framing.fTransferEncoding = true;
  while (true) {
    const size_t comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    while (!element.empty() && IsBlank(element.front())) element.remove_prefix(1);
    while (!element.empty() && IsBlank(element.back())) element.remove_suffix(1);
    if (!element.empty()) {  // empty list elements do not count
      ++framing.fCodings;
      const size_t semicolon = element.find(';');
      std::string_view name = element.substr(0, semicolon);
      while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
      if (!IsToken(name)) {
        framing.fBadCoding = true;
      } else if (base::EqualsIgnoreCase(name, "chunked")) {
        // "chunked" takes no parameters.
        if (semicolon == std::string_view::npos) {
          ++framing.fChunkedCodings;
        } else {
          framing.fBadCoding = true;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

void InterpretField(std::string_view name, std::string_view value, std::span<const std::string> coding_names,
                    THttpRequestHead& head, TFraming& framing) {
  switch (name.size()) {
    case 14:
      if (base::EqualsIgnoreCase(name, "Content-Length")) {
        uint64_t length = 0;
        if (!base::ParseDecimal(value, length)) {
          framing.fBadLength = true;
        } else if (framing.fHasLength && length != head.fContentLength) {
          framing.fConflictingLength = true;
        } else {
          framing.fHasLength = true;
          head.fContentLength = length;
        }
      }
      break;
    case 12:
      if (base::EqualsIgnoreCase(name, "Content-Type")) head.fContentType = value.substr(0, kMaxContentTypeBytes);
      break;
    case 16:
      if (base::EqualsIgnoreCase(name, "Content-Encoding")) head.fContentEncoding = value;
      break;
    case 17:
      if (base::EqualsIgnoreCase(name, "Transfer-Encoding")) InterpretTransferEncoding(value, framing);
      break;
    case 6:
      if (base::EqualsIgnoreCase(name, "Expect") && base::EqualsIgnoreCase(value, "100-continue")) {
        framing.fExpectContinue = true;
      }
      break;
    case 10:
      if (base::EqualsIgnoreCase(name, "Connection")) {
        if (base::StartsWithIgnoreCase(value, "CLOSE")) {
          framing.fClose = true;
        } else if (base::StartsWithIgnoreCase(value, "UPGRADE") ||
                   base::StartsWithIgnoreCase(value, "KEEP-ALIVE, UPGRADE")) {
          head.fUpgrade = true;
        }
      }
      break;
    case 4:
      if (base::EqualsIgnoreCase(name, "Host")) {
        ++framing.fHosts;
        framing.fBadHost = framing.fBadHost || !IsHostValue(value);
      }
      break;
    case 15:
      if (base::EqualsIgnoreCase(name, "Accept-Encoding"))
        head.fAcceptedCodings |= AcceptedCodings(value, coding_names);
      break;
    default:
      break;
  }
}

// Checks "HTTP/d.d": 0 when it is 1.0 or 1.1 (`minor` set), else the status to answer.
int CheckVersion(std::string_view version, int& minor) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) || version[6] != '.' ||
      !digit(version[7])) {
    return 400;
  }
  if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) return 505;
  minor = version[7] - '0';
  return 0;
}

// The target in origin form, "*" (OPTIONS only) or absolute form, reduced
// to what the router reads. False for anything else.
bool CheckTarget(std::string_view method, std::string_view& target) {
  for (const char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  if (target.front() == '/') return true;
  if (target == "*") return method == "OPTIONS";
  // absolute-form: scheme "://" authority [path-abempty] ["?" query]
  size_t i = 0;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(target[0])) return false;
  while (i < target.size() && (alpha(target[i]) || (target[i] >= '0' && target[i] <= '9') || target[i] == '+' ||
                               target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  if (target.substr(i, 3) != "://") return false;
  const size_t authority = i + 3;
  const size_t path = target.find_first_of("/?#", authority);
  if (path == authority) return false;  // no host
  if (path == std::string_view::npos) {
    target = "/";
    return true;
  }
  // An empty path stands for "/" (RFC 9112, 3.2.2), also before a query;
  // the query alone is kept here and the reader puts the "/" in front. A
  // fragment has no place in a request target.
  if (target[path] == '#') return false;
  target = target.substr(path);
  return true;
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

TParseState ParseRequestHead(std::string_view buffer, size_t& scan_from, std::span<const std::string> coding_names,
                             uint64_t max_body, THttpRequestHead& head, int& error_status,
                             std::vector<THeaderField>* fields) {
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
  auto fail = [&](int status) {
    error_status = status;
    return TParseState::kError;
  };
  // The request line decides the line ends of the whole message.
  const size_t first_lf = text.find('\n');
  const bool bare_lf = first_lf == 0 || text[first_lf - 1] != '\r';
  head.fBareLf = bare_lf;
  size_t pos = 0;
  std::string_view request_line;
  if (!TakeLine(text, pos, bare_lf, request_line)) return fail(400);

  // method SP request-target SP HTTP-version, one SP each.
  size_t i = 0;
  while (i < request_line.size() && IsTokenChar(request_line[i])) ++i;
  if (i == 0 || i == request_line.size() || request_line[i] != ' ') return fail(400);
  head.fMethod = request_line.substr(0, i);
  const std::string_view rest = request_line.substr(i + 1);
  const size_t blank = rest.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return fail(400);
  head.fTarget = rest.substr(0, blank);
  head.fVersion = rest.substr(blank + 1);
  int minor = 0;
  if (const int status = CheckVersion(head.fVersion, minor); status != 0) return fail(status);
  if (!CheckTarget(head.fMethod, head.fTarget)) return fail(400);

  TFraming framing;
  const size_t lines_begin = pos;
  size_t lines_end = pos;
  if (fields != nullptr) fields->clear();
  // A head with bare LF line ends gets a CR before each LF when its lines
  // are copied out: each line shifts one byte further than the one before.
  uint32_t shift = 0;
  while (true) {
    // A field line needs no search for a stray CR: no name or value may
    // hold one, and SplitFieldLine refuses it.
    const size_t lf = static_cast<size_t>(
        static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos)) - text.data());
    std::string_view line = text.substr(pos, lf - pos);
    pos = lf + 1;
    if (!bare_lf) {
      if (line.empty() || line.back() != '\r') return fail(400);
      line.remove_suffix(1);
    }
    if (line.empty()) break;
    std::string_view name;
    std::string_view value;
    if (!SplitFieldLine(line, name, value)) return fail(400);
    InterpretField(name, value, coding_names, head, framing);
    if (fields != nullptr) {
      const auto at = [&](std::string_view part) {
        return static_cast<uint32_t>(part.data() - text.data() - lines_begin) + shift;
      };
      fields->push_back({at(name), static_cast<uint32_t>(name.size()), at(value), static_cast<uint32_t>(value.size())});
      if (bare_lf) ++shift;
    }
    lines_end = pos;
  }
  // The header lines up to the LF of the last one.
  head.fHeaderLines = lines_end > lines_begin ? text.substr(lines_begin, lines_end - 1 - lines_begin) : "";

  // A request that names no single, well-formed host could reach another
  // site than the one a proxy in front of this server checked.
  if (framing.fHosts > 1 || framing.fBadHost || (minor == 1 && framing.fHosts == 0)) return fail(400);
  // Framing that two parties could read differently is refused outright, so
  // that no body can be taken for the next request.
  if (framing.fBadLength || framing.fConflictingLength || (framing.fHasLength && framing.fTransferEncoding)) {
    return fail(400);
  }
  if (framing.fTransferEncoding) {
    if (minor == 0 || framing.fCodings == 0 || framing.fBadCoding || framing.fChunkedCodings > 1) return fail(400);
    // Only "chunked", alone: any other coding is not implemented here.
    if (framing.fCodings != 1 || framing.fChunkedCodings != 1) return fail(501);
  }
  head.fKeepAlive = minor == 1 && !framing.fClose;
  // HTTP/1.0 has no interim replies: its expectation is ignored.
  head.fExpectContinue = minor == 1 && framing.fExpectContinue;
  if (head.fUpgrade) {
    head.fBody = TBodyKind::kNone;
  } else if (framing.fHasLength) {
    if (head.fContentLength > max_body) return fail(413);
    head.fBody = head.fContentLength > 0 ? TBodyKind::kContentLength : TBodyKind::kNone;
  } else if (framing.fTransferEncoding) {
    head.fBody = TBodyKind::kChunked;
  } else if (head.fKeepAlive || !MayCarryContent(head.fMethod)) {
    head.fBody = TBodyKind::kNone;
  } else {
    head.fBody = TBodyKind::kUntilClose;
  }
  return TParseState::kComplete;
}

void AppendHeaderLines(const THttpRequestHead& head, std::string& out) {
  std::string_view lines = head.fHeaderLines;
  if (!head.fBareLf) {
    // Every line of such a head ends with CR LF (the parser refused any
    // other), and the block stops just before the last LF.
    if (!lines.empty()) out.append(lines).push_back('\n');
    return;
  }
  while (!lines.empty()) {
    const size_t lf = lines.find('\n');
    out.append(StripCr(lines.substr(0, lf)));
    out.append("\r\n");
    if (lf == std::string_view::npos) break;
    lines.remove_prefix(lf + 1);
  }
}

}  // namespace http
