// TStatus: the result of an operation that can fail for an ordinary reason
// (a file, a socket, a parse). OK, or a code with a message that already
// names the object and the operation, and the error number when a system
// call failed. A failure on a hot path that its caller handles by the error
// number alone (an accept finding nothing waiting) carries that number and
// no message: making one costs no allocation. Cheap to copy;
// thread-compatible.
#ifndef VELMARIN_BASE_STATUS_H_
#define VELMARIN_BASE_STATUS_H_

#include <cerrno>
#include <string>
#include <utility>

namespace base {

class [[nodiscard]] TStatus {
 public:
  enum class TCode { kOk, kNotFound, kInvalid, kIoError, kBusy, kTooLarge };

  TStatus() = default;
  static TStatus Ok() { return TStatus(); }
  static TStatus NotFound(std::string message) { return TStatus(TCode::kNotFound, std::move(message)); }
  static TStatus Invalid(std::string message) { return TStatus(TCode::kInvalid, std::move(message)); }
  static TStatus IoError(std::string message) { return TStatus(TCode::kIoError, std::move(message)); }
  static TStatus Busy(std::string message) { return TStatus(TCode::kBusy, std::move(message)); }
  static TStatus TooLarge(std::string message) { return TStatus(TCode::kTooLarge, std::move(message)); }
  // An I/O error for `what` (a path or an object name) after `operation`
  // failed with `error_number`: "<operation> <what>: <strerror>".
  static TStatus FromErrno(std::string_view operation, std::string_view what, int error_number);
  // The error number alone, without a message (allocates nothing): kBusy
  // for EAGAIN/EWOULDBLOCK, kIoError for any other.
  static TStatus SystemError(int error_number) {
    TStatus status(error_number == EAGAIN || error_number == EWOULDBLOCK ? TCode::kBusy : TCode::kIoError,
                   std::string());
    status.fErrorNumber = error_number;
    return status;
  }

  bool IsOk() const { return fCode == TCode::kOk; }
  TCode Code() const { return fCode; }
  const std::string& Message() const { return fMessage; }
  // The system's description of the error alone, when it came from errno.
  const std::string& SystemText() const { return fSystemText; }
  // The errno of the failed system call; 0 when none failed.
  int ErrorNumber() const { return fErrorNumber; }

 private:
  TStatus(TCode code, std::string message) : fCode(code), fMessage(std::move(message)) {}
  TCode fCode = TCode::kOk;
  std::string fMessage;
  std::string fSystemText;
  int fErrorNumber = 0;
};

}  // namespace base

#endif  // VELMARIN_BASE_STATUS_H_
