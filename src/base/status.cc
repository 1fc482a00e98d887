/*
 * Builds the one kind of TStatus that carries message, system text and errno together.
 */
#include "base/status.h"

#include <cstring>
#include <string>

namespace base {

TStatus TStatus::FromErrno(std::string_view operation, std::string_view what, int error_number) {
  std::string system_text = std::strerror(error_number);
  std::string message;
  message.append(operation).append(" ").append(what).append(": ").append(system_text);
  // ENOENT alone maps to kNotFound; EAGAIN is kIoError here, unlike in SystemError.
  TStatus status(error_number == ENOENT ? TCode::kNotFound : TCode::kIoError, std::move(message));
  status.fSystemText = std::move(system_text);
  status.fErrorNumber = error_number;
  return status;
}

}  // namespace base
