/*
 * Converts calendar fields to and from one integer by shifts and masks; with the year highest,
 * in-range values sort in time order.
 */
#include "base/time_log.h"

#include <ctime>

namespace base {

// Fields are not range-checked: a minute of 64 would spill into the hour bits.
TTimeLog PackTimeLog(const TDateTimeParts& p) {
  return static_cast<TTimeLog>(p.fSecond) | (static_cast<TTimeLog>(p.fMinute) << 6) |
         (static_cast<TTimeLog>(p.fHour) << 12) | (static_cast<TTimeLog>(p.fDay - 1) << 17) |
         (static_cast<TTimeLog>(p.fMonth - 1) << 22) | (static_cast<TTimeLog>(p.fYear) << 26);
}

TDateTimeParts UnpackTimeLog(TTimeLog v) {
  TDateTimeParts p;
  p.fSecond = static_cast<int>(v & 63);
  p.fMinute = static_cast<int>((v >> 6) & 63);
  p.fHour = static_cast<int>((v >> 12) & 31);
  p.fDay = static_cast<int>((v >> 17) & 31) + 1;
  p.fMonth = static_cast<int>((v >> 22) & 15) + 1;
  p.fYear = static_cast<int>(v >> 26);
  return p;
}

TTimeLog TimeLogNowUtc() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // std::tm counts years from 1900 and months from 0.
  return PackTimeLog({utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec});
}

}  // namespace base
