// TTimeLog: a date and time packed in a 64-bit integer. From the lowest bits
// up: second (6 bits), minute (6), hour (5), day-1 (5), month-1 (4), year
// (the rest). 0 means "never stamped". Pure functions, thread-safe.
#ifndef VELMARIN_BASE_TIME_LOG_H_
#define VELMARIN_BASE_TIME_LOG_H_

#include <cstdint>

namespace base {

using TTimeLog = int64_t;

struct TDateTimeParts {
  int fYear = 0, fMonth = 1, fDay = 1, fHour = 0, fMinute = 0, fSecond = 0;
};

TTimeLog PackTimeLog(const TDateTimeParts& parts);
TDateTimeParts UnpackTimeLog(TTimeLog value);
// The current UTC time from the system clock, packed.
TTimeLog TimeLogNowUtc();

}  // namespace base

#endif  // VELMARIN_BASE_TIME_LOG_H_
