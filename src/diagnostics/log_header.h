// The four header lines at the top of every log file, then an empty line:
//   <executable path> <version> (<build date and time>)
//   Host=... User=... CPU=... OS=... Wow64=0 Freq=...
//   Environment variables=NAME=value<TAB>NAME=value...
//   TDiagLog 1.0.0 <UTC date>T<time>
// The values of variables whose name holds KEY, TOKEN, SECRET, PASS, AUTH or
// CREDENTIAL (any case) are written as "***", and in every other value the
// credentials it holds (a URL's password, password= of a connection string).
// Thread-safe.
#ifndef VELMARIN_DIAGNOSTICS_LOG_HEADER_H_
#define VELMARIN_DIAGNOSTICS_LOG_HEADER_H_

#include <ctime>
#include <string>
#include <string_view>

#include "diagnostics/secret_mask.h"

namespace diagnostics {

// "Environment variables=" and the variables of `environment` (a null-ended
// array of "NAME=value"), tab-separated, secrets and credentials masked, control characters
// as blanks; entries that begin with "=" are skipped.
std::string EnvironmentLine(const char* const* environment);
// The whole header for a file begun at `utc`, ending with the empty line.
std::string LogHeader(const timespec& utc);

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_LOG_HEADER_H_
