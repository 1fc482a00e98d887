/*
 * Composes the address text of a framework exception from its source location.
 */
#include "rest/exceptions.h"

#include <string_view>

namespace rest {

ERestException::ERestException(std::string class_name, const std::string& message, std::source_location where)
    : TNamedException(std::move(class_name), message) {
  std::string_view file = where.file_name();
  size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  fAddress.append(file).append(":").append(std::to_string(where.line())).append(" ").append(where.function_name());
}

}  // namespace rest
