// Request ids: the text that follows one request through the log. A client
// may send its own in X-Request-Id (1 to 128 visible ASCII characters;
// anything else is ignored); otherwise the listener makes one. While a
// TRequestIdScope is open on a thread, every line that thread writes to the
// log ends with " rid=<id>", so the request's lines and the gateway call
// lines it causes can be found together in a busy log.
//
// Thread-safety: a TRequestId is a plain value; a scope belongs to the
// thread that opened it and must be closed there (RAII).
#ifndef VELMARIN_DIAGNOSTICS_REQUEST_ID_H_
#define VELMARIN_DIAGNOSTICS_REQUEST_ID_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace diagnostics {

inline constexpr size_t kMaxRequestIdLength = 128;

struct TRequestId {
  char fText[kMaxRequestIdLength] = {};
  uint8_t fLength = 0;
  bool fFromClient = false;  // sent by the client (then echoed in the reply)

  std::string_view View() const { return std::string_view(fText, fLength); }
  bool Empty() const { return fLength == 0; }
};

// True for 1..128 characters, each from '!' to '~'.
bool IsValidRequestId(std::string_view text);
// The client's id when `sent` is valid, else a new one (16 hexadecimal
// digits: a per-process random prefix and a counter). No allocation.
TRequestId MakeRequestId(std::string_view sent);

// Makes `id` the calling thread's request id until the scope ends; the
// previous one (usually none) comes back then. `id` must outlive the scope.
class TRequestIdScope {
 public:
  explicit TRequestIdScope(const TRequestId& id);
  ~TRequestIdScope();
  TRequestIdScope(const TRequestIdScope&) = delete;
  TRequestIdScope& operator=(const TRequestIdScope&) = delete;

 private:
  const TRequestId* fPrevious;
};

// The calling thread's request id, or nullptr outside any request.
const TRequestId* CurrentRequestId();

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_REQUEST_ID_H_
