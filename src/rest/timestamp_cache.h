// TTimestampCache: the server's current UTC time as a packed time stamp,
// computed at most once per kInterval of the monotonic clock; callers in
// between get the same value.
//
// Thread-safety: Now may be called from any thread (one mutex inside).
#ifndef VELMARIN_REST_TIMESTAMP_CACHE_H_
#define VELMARIN_REST_TIMESTAMP_CACHE_H_

#include <chrono>
#include <cstdint>

#include "base/mutex.h"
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
    base::TMutexLock lock(fMutex);
    if (tick != fTick) {
      fTick = tick;
      fValue = base::TimeLogNowUtc();
    }
    return fValue;
  }

 private:
  base::TMutex fMutex;
  int64_t fTick GUARDED_BY(fMutex) = -1;
  base::TTimeLog fValue GUARDED_BY(fMutex) = 0;
};

}  // namespace rest

#endif  // VELMARIN_REST_TIMESTAMP_CACHE_H_
