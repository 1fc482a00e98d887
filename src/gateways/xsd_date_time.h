// TXSDateTime: a local date and time with its offset from UTC at that
// moment, written as an XML Schema dateTime the way the SOAP gateway reads
// it: 2020-01-15T10:30:00.123+02:00, "Z" for a zero offset. Value type.
#ifndef VELMARIN_GATEWAYS_XSD_DATE_TIME_H_
#define VELMARIN_GATEWAYS_XSD_DATE_TIME_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace gateways {

struct TXSDateTime {
  int fYear = 1899;
  int fMonth = 12;  // 1..12
  int fDay = 30;    // 1..31
  int fHour = 0;    // 0..23
  int fMinute = 0;
  int fSecond = 0;
  int fMillisecond = 0;
  int32_t fUtcOffsetSeconds = 0;  // east of UTC positive

  // `moment` in the process's local time zone (TZ), with the zone's offset
  // at that moment.
  static TXSDateTime FromLocal(std::chrono::system_clock::time_point moment);
  static TXSDateTime Now() { return FromLocal(std::chrono::system_clock::now()); }

  // "YYYY-MM-DDThh:mm:ss.mmm" followed by "Z" or "+hh:mm" / "-hh:mm".
  std::string ToXml() const;
};

}  // namespace gateways

#endif  // VELMARIN_GATEWAYS_XSD_DATE_TIME_H_
