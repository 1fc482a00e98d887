// The request line and header block of one HTTP/1.x request, parsed from a
// buffer. The whole head is checked against the HTTP/1.1 message grammar
// before any line is interpreted (request line, field lines, line ends,
// transfer codings), so that this server never frames a message
// differently from a strict proxy in front of it. The parser reads only
// what the transport interprets (framing, keep-alive, codings) and keeps
// the header lines raw, as they were received.
//
// Pure functions over caller-owned bytes; thread-safe. Every string_view in
// THttpRequestHead points into the parsed buffer and is valid as long as
// those bytes are.
#ifndef VELMARIN_HTTP_REQUEST_HEAD_H_
#define VELMARIN_HTTP_REQUEST_HEAD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_headers.h"

namespace http {

enum class TParseState : uint8_t { kIncomplete, kComplete, kError };

// How the body that follows the head is delimited.
enum class TBodyKind : uint8_t {
  kNone,           // no body: the next request starts right after the head
  kContentLength,  // exactly fContentLength bytes
  kChunked,        // chunked transfer coding
  kUntilClose,     // everything up to the end of the connection (a client
                   // that is not keep-alive, a method that may carry content)
};

struct THttpRequestHead {
  std::string_view fMethod;
  // Origin form ("/path?query") as sent; for an absolute-form target, its
  // path and query, or "?query" alone when its path is empty (it stands for
  // "/?query": see AssignTarget); "*" for OPTIONS.
  std::string_view fTarget;
  std::string_view fVersion;
  // The header lines from the first to the last, line ends as received,
  // without the empty line that ends the head.
  std::string_view fHeaderLines;
  std::string_view fContentType;      // trimmed, cut at kMaxContentTypeBytes
  std::string_view fContentEncoding;  // trimmed; empty when absent
  uint64_t fContentLength = 0;
  TBodyKind fBody = TBodyKind::kNone;
  // HTTP/1.1 and no "Connection: close".
  bool fKeepAlive = false;
  // The head's lines end with a lone LF (else with CR LF); a chunked body
  // must use the same line ends.
  bool fBareLf = false;
  // "Connection: Upgrade" (or "keep-alive, Upgrade"): the body is not read.
  bool fUpgrade = false;
  // An HTTP/1.1 request with "Expect: 100-continue": the client may hold
  // its body back until it hears "100 Continue".
  bool fExpectContinue = false;
  // Bit i set: the client accepts coding_names[i] (see ParseRequestHead).
  uint32_t fAcceptedCodings = 0;
  // Bytes taken by the head, leading empty lines and final empty line included.
  size_t fSize = 0;
};

// `url` := the target of `head` in origin form ("/" put before a query
// alone).
inline void AssignTarget(const THttpRequestHead& head, std::string& url) {
  if (!head.fTarget.empty() && head.fTarget.front() == '?') {
    url.assign(1, '/').append(head.fTarget);
  } else {
    url.assign(head.fTarget);
  }
}

// Offset after the empty line that ends the head starting at `buffer[0]`,
// or npos when the head is not complete yet. Lines end with LF, optionally
// preceded by CR. `scan_from` lets a caller resume where the previous call
// on a shorter prefix of the same bytes stopped; it is updated.
size_t FindHeadEnd(std::string_view buffer, size_t& scan_from);

// Parses the head at the start of `buffer`. Empty lines before the request
// line are skipped.
// - kIncomplete: the empty line has not arrived yet (and the bytes so far
//   are within kMaxHeadBytes).
// - kComplete: `head` is filled.
// - kError: `error_status` is 400 (head too large; a request line other
//   than `token SP target SP HTTP/d.d`; a field line that is no token, colon
//   and value without control bytes; obs-fold; a bare CR, or line ends
//   that mix CR LF and lone LF; conflicting or malformed framing; Transfer-
//   Encoding on HTTP/1.0; no Host on HTTP/1.1, more than one Host, or a
//   Host value with characters no host and port may hold), 413 (declared
//   body larger than `max_body`), 501 (a transfer coding other than a lone
//   "chunked") or 505 (an HTTP version other than 1.0 and 1.1); the
//   connection must be closed after the answer.
// `coding_names` are the registered content codings in registration order
// (at most 32); an Accept-Encoding token matches a name exactly, case
// included, and quality values are ignored.
// `fields`, when given, receives every field line split into name and
// value, in arrival order, as positions in the lines that
// AppendHeaderLines writes (filled only with kComplete).
TParseState ParseRequestHead(std::string_view buffer, size_t& scan_from, std::span<const std::string> coding_names,
                             uint64_t max_body, THttpRequestHead& head, int& error_status,
                             std::vector<THeaderField>* fields = nullptr);

// The accepted-codings bits of one Accept-Encoding value: split at ",",
// blanks before a token skipped, each token cut at ";" and compared exactly.
uint32_t AcceptedCodings(std::string_view value, std::span<const std::string> coding_names);

// Appends each header line of `head` followed by "\r\n" (a line received
// with a bare LF gets CR LF too).
void AppendHeaderLines(const THttpRequestHead& head, std::string& out);

}  // namespace http

#endif  // VELMARIN_HTTP_REQUEST_HEAD_H_
