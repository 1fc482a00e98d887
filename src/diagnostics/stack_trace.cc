/*
 * Writes code addresses as readable text on the end of a caller's string. AppendStackTrace
 * collects the return addresses and passes each to AppendCodeLocation, which asks the dynamic
 * linker for module and symbol.
 */
#include "diagnostics/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "diagnostics/line_format.h"

namespace diagnostics {

namespace {

std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence the free. Names it rejects, such as those of
  // plain C functions, are returned unchanged.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

std::string_view ModuleName(const char* path) {
  std::string_view module = path;
  const size_t slash = module.rfind('/');
  if (slash != std::string_view::npos) module.remove_prefix(slash + 1);
  const size_t dot = module.find('.');
  // Cuts at the first dot, so "/lib/libc.so.6" gives "libc"; a leading dot is kept.
  if (dot != std::string_view::npos && dot > 0) module = module.substr(0, dot);
  return module;
}

}  // namespace

void AppendCodeLocation(std::string& out, const void* address) {
  AppendHex(out, reinterpret_cast<uintptr_t>(address));
  out += ' ';
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return;
  out += ModuleName(info.dli_fname);
  if (info.dli_sname != nullptr) {
    out += '.';
    AppendSanitized(out, Demangle(info.dli_sname));
  } else {
    out += '+';
    // Without a symbol, the distance from the module's load address still identifies the place,
    // wherever the module was loaded.
    AppendHex(out, reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
  out += ' ';
}

void AppendStackTrace(std::string& out, int skip) {
  void* frames[kStackTraceFrames + 8];
  const int count = backtrace(frames, kStackTraceFrames + 8);
  out += " stack trace API ";
  // Frame 0 is this function, so skip 0 starts at its caller. The 8 spare entries leave room for a
  // full trace up to skip 7.
  const int first = skip + 1;
  for (int i = first; i < count && i < first + kStackTraceFrames; ++i) AppendCodeLocation(out, frames[i]);
}

std::string DemangledName(const std::type_info& type) { return Demangle(type.name()); }

}  // namespace diagnostics
