// TSoapResult: what one SOAP operation gives back: its value, or the one
// message text that says why the call failed (an HTTP status, a Content-Type,
// an unreadable answer, a Fault, a transport error). Failures are ordinary
// results here; the service methods decide what a caller sees of them.
#ifndef VELMARIN_GATEWAYS_SOAP_RESULT_H_
#define VELMARIN_GATEWAYS_SOAP_RESULT_H_

#include <string>
#include <utility>

namespace gateways {

template <typename T>
class [[nodiscard]] TSoapResult {
 public:
  static TSoapResult Ok(T value) { return TSoapResult(true, std::move(value), {}); }
  static TSoapResult Failed(std::string message) { return TSoapResult(false, T{}, std::move(message)); }

  bool IsOk() const { return fOk; }
  // The operation's result; a default value when the call failed.
  const T& Value() const { return fValue; }
  // Empty when the call succeeded.
  const std::string& ErrorMessage() const { return fMessage; }

  // The same failure for an operation of another result type.
  template <typename U>
  TSoapResult<U> As() const {
    return TSoapResult<U>::Failed(fMessage);
  }

 private:
  TSoapResult(bool ok, T value, std::string message)
      : fOk(ok), fValue(std::move(value)), fMessage(std::move(message)) {}
  bool fOk;
  T fValue;
  std::string fMessage;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_SOAP_RESULT_H_
