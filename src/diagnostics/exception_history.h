// The last exceptions raised in the process, kept in memory for the server's
// information reply. Every C++ exception thrown anywhere in the process is
// recorded where it is thrown (whether or not something catches it), and so
// is a fatal signal, whatever the log level: the list costs a few strings
// per exception and no file access.
//
// Thread-safety: RecentExceptions and RecordException may be called from any
// thread; each takes a small lock of its own (never the log lock).
#ifndef VELMARIN_DIAGNOSTICS_EXCEPTION_HISTORY_H_
#define VELMARIN_DIAGNOSTICS_EXCEPTION_HISTORY_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace diagnostics {

inline constexpr size_t kExceptionHistorySize = 10;

struct TExceptionEntry {
  // The class as callers see it: the system's own name for the service's
  // exceptions (EFCreateError, ERestException), else the demangled C++ class
  // (std::out_of_range), or the signal name (SIGSEGV) for a fatal signal.
  std::string fClassName;
  // The exception's message as raised (not escaped); the signal code in
  // hexadecimal for a fatal signal.
  std::string fMessage;
  // When it was raised (wall clock, UTC).
  std::chrono::system_clock::time_point fTime;
  // The name of the raising thread, empty when it has none.
  std::string fThreadName;
  // The code location of the throw: the address and, where the executable
  // has symbols, the routine.
  std::string fLocation;
  // The entry as one line of text for the information reply:
  // "2026-12-14 09:27:05 EFCreateError (\"message\") [thread] at location";
  // the message JSON-escaped, control characters as blanks.
  std::string fText;
};

// Oldest first, at most kExceptionHistorySize entries.
std::vector<TExceptionEntry> RecentExceptions();

// Records one exception; the oldest entry goes once the list is full.
// `entry.fText` is filled here.
void RecordException(TExceptionEntry entry);

// Empties the list; for tests.
void TEST_ClearExceptionHistory();

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_EXCEPTION_HISTORY_H_
