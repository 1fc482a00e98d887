// The last exceptions raised in the process, as the server information
// object lists them. The diagnostic log keeps them (its exception hook sees
// every throw) and installs its provider at start-up; until then, and in
// programs without the log, the list is empty.
//
// Thread-safety: both functions may be called from any thread; the
// provider must be callable from any thread and stay valid once installed.
#ifndef VELMARIN_REST_RECENT_EXCEPTIONS_H_
#define VELMARIN_REST_RECENT_EXCEPTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace rest {

inline constexpr size_t kRecentExceptions = 10;

// Returns the last exceptions as texts, oldest first.
using TRecentExceptionsProvider = std::vector<std::string> (*)();

// nullptr uninstalls.
void SetRecentExceptionsProvider(TRecentExceptionsProvider provider);
// The provider's list cut to its last kRecentExceptions entries.
std::vector<std::string> RecentExceptions();

}  // namespace rest

#endif  // VELMARIN_REST_RECENT_EXCEPTIONS_H_
