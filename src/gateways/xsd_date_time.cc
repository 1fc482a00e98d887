/*
 * Splits a clock reading into local calendar fields plus the UTC offset, and prints such fields as
 * XML text.
 */
#include "gateways/xsd_date_time.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace gateways {

TXSDateTime TXSDateTime::FromLocal(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(moment.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto millis = since_epoch - duration_cast<milliseconds>(seconds);
  // duration_cast truncates toward zero, so 1 ms before the epoch arrives as 0 s and -1 ms; this
  // makes it -1 s and 999 ms, the same instant with a printable fraction.
  if (millis.count() < 0) {  // before 1970: keep the millisecond part positive
    seconds -= std::chrono::seconds(1);
    millis += std::chrono::seconds(1);
  }
  const time_t whole = static_cast<time_t>(seconds.count());
  struct tm local {};
  localtime_r(&whole, &local);
  TXSDateTime value;
  // struct tm counts years from 1900 and months from 0.
  value.fYear = local.tm_year + 1900;
  value.fMonth = local.tm_mon + 1;
  value.fDay = local.tm_mday;
  value.fHour = local.tm_hour;
  value.fMinute = local.tm_min;
  value.fSecond = local.tm_sec;
  value.fMillisecond = static_cast<int>(millis.count());
  value.fUtcOffsetSeconds = static_cast<int32_t>(local.tm_gmtoff);
  return value;
}

std::string TXSDateTime::ToXml() const {
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", fYear, fMonth, fDay, fHour,
                             fMinute, fSecond, fMillisecond);
  std::string xml(text, static_cast<size_t>(length));
  if (fUtcOffsetSeconds == 0) return xml + "Z";
  // Seconds of an offset (historical zones) are dropped, as the form has none.
  const int32_t minutes = std::abs(fUtcOffsetSeconds) / 60;
  // The sign is printed apart because `minutes` is absolute: an offset of -12600 s gives 210
  // minutes, hence "-03:30".
  length = std::snprintf(text, sizeof text, "%c%02d:%02d", fUtcOffsetSeconds > 0 ? '+' : '-',
                         static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
  return xml.append(text, static_cast<size_t>(length));
}

}  // namespace gateways
