// The exception hook: every C++ exception thrown in the process is logged
// where it is thrown, whether or not something catches it, as an " EXC   "
// line with the class name, the message (JSON-escaped), the thread's name,
// the throw's code location and a stack trace; and kept in the list of
// recent exceptions (exception_history.h). The system's named exceptions
// (base/exceptions.h) are named as callers see them. Fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) write an " EXCOS " line before
// the process dies as it would have.
//
// Exceptions raised while the log writes a line are not logged.
#ifndef VELMARIN_DIAGNOSTICS_EXCEPTION_HOOK_H_
#define VELMARIN_DIAGNOSTICS_EXCEPTION_HOOK_H_

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "diagnostics/log_interface.h"

namespace diagnostics {

// What the hook writes to: the log file (log_writer.h) implements it, so
// the hook knows the log only through this seam and the log writer depends
// on the hook, never the other way round.
class TExceptionLineSink {
 public:
  virtual ~TExceptionLineSink() = default;
  virtual bool IsEnabled(TLogLevel level) const = 0;
  // A complete exception line content (class, message, thread, location
  // and stack trace); handed to the file at once.
  virtual void WriteException(TLogLevel level, std::string_view content) = 0;
  // From the fatal-signal handler: `line` straight to the file, without
  // allocating or waiting on a lock.
  virtual void WriteFatal(const char* line, size_t length) = 0;
};

// Sets the sink that receives the exception and fatal-signal lines
// (nullptr: none; the recent-exception list is kept all the same). The sink
// must outlive its installation.
void SetExceptionLog(TExceptionLineSink* log);

// Installs the fatal-signal handlers; once per process.
void InstallFatalSignalHandlers();

// How a layer above names its own exceptions: sets `class_name` and
// appends `content` (what follows the class name on the line: " (\"...\")"
// or a JSON object) and returns true, or returns false to leave the
// exception to the default form (demangled C++ class, escaped what()).
using TExceptionDescriber = bool (*)(const std::exception& error, std::string& class_name, std::string& content);
void SetExceptionDescriber(TExceptionDescriber describer);

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_EXCEPTION_HOOK_H_
