#include "base/exceptions.h"

#include <string_view>

#include "diagnostics/exception_hook.h"
#include "json/writer.h"

namespace rest {

namespace {

// The log names the service's exceptions as callers see them: the system's
// class name, and the framework's own family as a JSON object.
bool DescribeForLog(const std::exception& error, std::string& class_name, std::string& content) {
  const auto* named = dynamic_cast<const TNamedException*>(&error);
  if (named == nullptr) return false;
  class_name = named->ClassName();
  if (const auto* rest_error = dynamic_cast<const ERestException*>(named)) {
    content += " {\"ClassName\":";
    json::AppendQuoted(content, rest_error->ClassName());
    content += ",\"Address\":";
    json::AppendQuoted(content, rest_error->Address());
    content += ",\"Message\":";
    json::AppendQuoted(content, rest_error->what());
    content += '}';
    return true;
  }
  content += " (";
  json::AppendQuoted(content, named->what());
  content += ')';
  return true;
}

[[maybe_unused]] const bool kDescriberSet = (diagnostics::SetExceptionDescriber(&DescribeForLog), true);

}  // namespace

ERestException::ERestException(std::string class_name, const std::string& message, std::source_location where)
    : TNamedException(std::move(class_name), message) {
  std::string_view file = where.file_name();
  size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  fAddress.append(file).append(":").append(std::to_string(where.line())).append(" ").append(where.function_name());
}

}  // namespace rest
