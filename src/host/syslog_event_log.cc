#include "host/syslog_event_log.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>

#include "base/mutex.h"

namespace host {
namespace {

// syslog's ident is process-wide state; this lock keeps one writer's ident
// from being used for another writer's note.
base::TMutex gSyslogLock;

}  // namespace

TSyslogEventLog::TSyslogEventLog(std::string ident)
    : fIdent(std::move(ident)), fEchoToStandardError(std::getenv("JOURNAL_STREAM") == nullptr) {}

void TSyslogEventLog::Write(TEventType type, std::string_view text) {
  const int priority = type == TEventType::etError ? LOG_ERR : type == TEventType::etWarning ? LOG_WARNING : LOG_INFO;
  const std::string line(text);
  base::TMutexLock lock(gSyslogLock);
  ::openlog(fIdent.c_str(), LOG_PID, LOG_DAEMON);
  // The note is an argument, never the format: it may hold any text.
  ::syslog(priority, "%s", line.c_str());
  ::closelog();
  if (fEchoToStandardError) std::fprintf(stderr, "%s: %s\n", fIdent.c_str(), line.c_str());
}

}  // namespace host
