/*
 * Builds the address text of an ERestException and finds the class name that callers see for an
 * exception.
 */
#include "base/exceptions.h"

#include <new>
#include <string_view>

namespace base {

ERestException::ERestException(std::string class_name, const std::string& message, base::TCodePlace where)
    : TNamedException(std::move(class_name), message) {
  std::string_view file = where.fFile;
  // "src/rest/a.cc" is cut to "a.cc"; a name without a slash stays whole.
  size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  fAddress.append(file).append(":").append(std::to_string(where.fLine)).append(" ").append(where.fFunction);
}

std::string ExceptionClassName(const std::exception& error) {
  if (const auto* named = dynamic_cast<const TNamedException*>(&error)) return named->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "EOutOfMemory";
  return "Exception";
}

}  // namespace base
