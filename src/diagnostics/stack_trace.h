// Code locations and stack traces for the log's error and exception lines.
// A code location is the address in lowercase hexadecimal and a blank, then,
// where the executable or library has symbols (the executable is linked with
// its symbols exported), "module.routine " with the routine demangled, or
// "module+offset " where only the module is known. Thread-safe; not for
// signal handlers.
#ifndef VELMARIN_DIAGNOSTICS_STACK_TRACE_H_
#define VELMARIN_DIAGNOSTICS_STACK_TRACE_H_

#include <string>
#include <typeinfo>

namespace diagnostics {

inline constexpr int kStackTraceFrames = 30;

void AppendCodeLocation(std::string& out, const void* address);
// " stack trace API " and up to 30 code locations of the caller's stack,
// leaving out the `skip` innermost frames (this function's own included).
void AppendStackTrace(std::string& out, int skip);
// The demangled name of a C++ type.
std::string DemangledName(const std::type_info& type);

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_STACK_TRACE_H_
