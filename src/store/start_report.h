// What the store tells an operator about the files it starts from (a table
// skipped, a journal cut or kept aside): the line goes to standard error (the
// service's journal) and to the log. And the UTC stamp that names the copies
// it keeps of files it could not read.
#ifndef VELMARIN_STORE_START_REPORT_H_
#define VELMARIN_STORE_START_REPORT_H_

#include <cstdio>
#include <ctime>
#include <string>

#include "diagnostics/log_interface.h"

namespace store {

inline void ReportToOperator(diagnostics::TLogLevel level, const std::string& line) {
  std::fprintf(stderr, "velmarin: %s\n", line.c_str());
  diagnostics::LogText(level, line);
}

// "yyyymmddThhmmss" of the current UTC time.
inline std::string UtcFileStamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%S", &parts);
  return text;
}

}  // namespace store

#endif  // VELMARIN_STORE_START_REPORT_H_
