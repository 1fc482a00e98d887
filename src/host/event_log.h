// EventLog: short notes for operators, apart from the verbose diagnostic
// log: the service's creation and destruction and every failure of the
// service host. Two writers exist: the service object's (ident "Quorvex")
// and the application's (the executable's file name).
//
// Implementations: TSyslogEventLog and, in tests, a double that keeps the
// notes. Write may be called from any thread.
#ifndef VELMARIN_HOST_EVENT_LOG_H_
#define VELMARIN_HOST_EVENT_LOG_H_

#include <string_view>

namespace host {

enum class TEventType { etSuccess, etWarning, etError };

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Writes `text` as one note; a note that cannot be written is lost
  // quietly (there is nowhere left to report it).
  virtual void Write(TEventType type, std::string_view text) = 0;
};

}  // namespace host

#endif  // VELMARIN_HOST_EVENT_LOG_H_
