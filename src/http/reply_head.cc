#include "http/reply_head.h"

#include <charconv>
#include <cstring>

#include "base/text.h"
#include "http/header_lines.h"

namespace http {

namespace {

// Writes into room the caller made; every reply's head comes through here,
// so the pieces are copied in place rather than appended one by one.
class THeadWriter {
 public:
  explicit THeadWriter(char* at) : fAt(at) {}
  THeadWriter& operator<<(std::string_view piece) {
    if (!piece.empty()) {  // an empty view may hold no pointer at all
      std::memcpy(fAt, piece.data(), piece.size());
      fAt += piece.size();
    }
    return *this;
  }
  THeadWriter& operator<<(uint64_t value) {
    fAt = std::to_chars(fAt, fAt + kMaxDigits, value).ptr;
    return *this;
  }
  char* End() const { return fAt; }

  static constexpr size_t kMaxDigits = 20;

 private:
  char* fAt;
};

}  // namespace

void AppendReplyHead(const TReplyHead& reply, const TServerIdentity& identity, std::string& out) {
  constexpr std::string_view kContentEncoding = "Content-Encoding: ";
  constexpr std::string_view kContentLength = "Content-Length: ";
  constexpr std::string_view kContentType = "Content-Type: ";
  constexpr std::string_view kKeepAlive = "Connection: Keep-Alive\r\n";
  // The longest the head can be: the fixed texts, the pieces and the line
  // ends; the custom lines at most as they are plus one line end.
  const size_t bound = 64 + reply.fReason.size() + reply.fCustomHeaders.size() + identity.fPoweredBy.size() +
                       identity.fServerName.size() + kContentEncoding.size() + reply.fContentEncoding.size() +
                       kContentLength.size() + kContentType.size() + reply.fContentType.size() +
                       identity.fAdvertisedCodings.size() + kKeepAlive.size() + 2 * THeadWriter::kMaxDigits;
  const size_t start = out.size();
  out.resize(start + bound);
  THeadWriter head(out.data() + start);
  head << (reply.fKeepAlive ? "HTTP/1.1 " : "HTTP/1.0 ") << static_cast<uint64_t>(reply.fStatus) << " " << reply.fReason
       << "\r\n";
  ForEachHeaderLine(reply.fCustomHeaders, "\r\n", [&head](std::string_view line) {
    if (!line.empty()) head << line << "\r\n";
    return true;
  });
  head << "X-Powered-By: " << identity.fPoweredBy << "\r\nServer: " << identity.fServerName << "\r\n";
  if (!reply.fContentEncoding.empty()) head << kContentEncoding << reply.fContentEncoding << "\r\n";
  head << kContentLength << reply.fContentLength << "\r\n";
  if (!reply.fContentType.empty()) head << kContentType << reply.fContentType << "\r\n";
  if (reply.fKeepAlive) {
    if (!identity.fAdvertisedCodings.empty()) head << identity.fAdvertisedCodings << "\r\n";
    head << kKeepAlive;
  }
  head << "\r\n";
  out.resize(static_cast<size_t>(head.End() - out.data()));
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
