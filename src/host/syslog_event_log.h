// TSyslogEventLog: the event log over syslog(3). Successes go out as
// LOG_INFO, errors as LOG_ERR, facility LOG_DAEMON, each under the writer's
// own ident with the process id.
//
// syslog keeps one ident per process, so every note sets it, writes and
// closes under one process-wide lock; notes are rare, so that costs
// nothing. When standard error does not already reach the journal (no
// JOURNAL_STREAM, e.g. started by hand in a terminal), each note is also
// written there as "<ident>: <text>", so that a developer sees it.
// Thread-safe.
#ifndef VELMARIN_HOST_SYSLOG_EVENT_LOG_H_
#define VELMARIN_HOST_SYSLOG_EVENT_LOG_H_

#include <string>

#include "host/event_log.h"

namespace host {

class TSyslogEventLog : public EventLog {
 public:
  explicit TSyslogEventLog(std::string ident);
  TSyslogEventLog(const TSyslogEventLog&) = delete;
  TSyslogEventLog& operator=(const TSyslogEventLog&) = delete;

  void Write(TEventType type, std::string_view text) override;

 private:
  const std::string fIdent;
  const bool fEchoToStandardError;
};

}  // namespace host

#endif  // VELMARIN_HOST_SYSLOG_EVENT_LOG_H_
