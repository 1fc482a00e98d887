// TTimestampCache: the server's current UTC time as a packed time stamp,
// computed at most once per kInterval of the monotonic clock; callers in
// between get the same value.
//
// Thread-safety: Now may be called from any thread (one mutex inside).
#ifndef VELMARIN_REST_TIMESTAMP_CACHE_H_
#define VELMARIN_REST_TIMESTAMP_CACHE_H_

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/time_log.h"

namespace rest {

class TTimestampCache {
 public:
  static constexpr std::chrono::milliseconds kInterval{512};

  base::TTimeLog Now() {
    const int64_t tick =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() /
        kInterval.count();
    std::lock_guard lock(fMutex);
    if (tick != fTick) {
      fTick = tick;
      fValue = base::TimeLogNowUtc();
    }
    return fValue;
  }

 private:
  std::mutex fMutex;
  int64_t fTick = -1;         // guarded by fMutex
  base::TTimeLog fValue = 0;  // guarded by fMutex
};

}  // namespace rest

#endif  // VELMARIN_REST_TIMESTAMP_CACHE_H_
