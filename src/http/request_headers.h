// TRequestHeaders: the header lines of one request as the transport parsed
// them (each line already split into name and value) and the client's
// address. Readers look a header up among the fields; the header block as
// text ("Name: value\r\n" per line, then "RemoteIP: <address>\r\n") is
// built only when a reader asks for it, once per request, from the fields.
//
// A caller without a transport (a test, a tool) may give the block as text
// instead; lookups then read that text, by the same rules.
//
// Thread-compatible: one request, owned by one thread at a time. The
// object keeps its storage from one request to the next.
#ifndef VELMARIN_HTTP_REQUEST_HEADERS_H_
#define VELMARIN_HTTP_REQUEST_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct THttpRequestHead;

// One field line of a head: where its name and (trimmed) value lie in the
// header lines as every line ending with CR LF (see AppendHeaderLines).
struct THeaderField {
  uint32_t fNameAt = 0;
  uint32_t fNameSize = 0;
  uint32_t fValueAt = 0;
  uint32_t fValueSize = 0;
};

class TRequestHeaders {
 public:
  // The transport's: the lines of `head`, the fields its parser found in
  // them, and the client's address.
  void Assign(const THttpRequestHead& head, std::span<const THeaderField> fields, std::string_view remote_ip);
  // A header block given as text, kept as it is.
  TRequestHeaders& operator=(std::string_view text);
  void Clear();
  void swap(TRequestHeaders& other) noexcept;

  // The value of the first header named `name` (ignoring case), trimmed;
  // empty if none. "RemoteIP", when the client sent none, is the client's
  // address, as its line in the text would give it.
  std::string_view Find(std::string_view name) const;
  // The client's address (the last line of a block given as text).
  std::string_view RemoteIP() const;
  // Header fields in arrival order (none for a block given as text).
  size_t FieldCount() const { return fFields.size(); }
  std::string_view Name(size_t index) const;
  std::string_view Value(size_t index) const;
  // The header block as text; built at the first call for this request.
  const std::string& Text() const;

 private:
  std::string fLines;  // every line + "\r\n"; or the block given as text
  std::vector<THeaderField> fFields;
  std::string fRemoteIP;
  bool fGivenAsText = false;
  mutable bool fTextBuilt = false;
  mutable std::string fText;
};

}  // namespace http

#endif  // VELMARIN_HTTP_REQUEST_HEADERS_H_
