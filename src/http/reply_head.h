// Framing of a reply's status line and header block, byte for byte:
//
//   HTTP/1.1 <code> <reason>          ("HTTP/1.0" for other than keep-alive clients)
//   <each non-empty custom header line>
//   X-Powered-By: <signature>
//   Server: <server name>
//   Content-Encoding: <coding>        (when the body was coded)
//   Content-Length: <body length>
//   Content-Type: <type>              (when not empty)
//   Accept-Encoding: <codings>        (keep-alive clients, when codings exist)
//   Connection: Keep-Alive            (keep-alive clients)
//   <empty line>
//
// Pure functions; thread-safe. Appends to a caller-owned buffer so a worker
// frames every reply into the same storage.
#ifndef VELMARIN_HTTP_REPLY_HEAD_H_
#define VELMARIN_HTTP_REPLY_HEAD_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// What the server says about itself in every reply.
struct TServerIdentity {
  std::string fPoweredBy;          // value of X-Powered-By
  std::string fServerName;         // value of Server
  std::string fAdvertisedCodings;  // "Accept-Encoding: gzip", or empty
};

struct TReplyHead {
  int fStatus = 200;                  // sent as is (the caller maps < 200)
  std::string_view fReason;           // "OK", ...
  std::string_view fCustomHeaders;    // lines separated by "\r\n"
  std::string_view fContentType;      // empty: no Content-Type line
  std::string_view fContentEncoding;  // empty: no Content-Encoding line
  uint64_t fContentLength = 0;
  bool fKeepAlive = false;
};

void AppendReplyHead(const TReplyHead& reply, const TServerIdentity& identity, std::string& out);

// True when a line of `headers` starts with "Content-Encoding:" (case
// ignored): the handler coded the body itself, so it is not compressed.
bool HasContentEncodingLine(std::string_view headers);

}  // namespace http

#endif  // VELMARIN_HTTP_REPLY_HEAD_H_
