// TSystemdServiceControlManager: the service manager is systemd, or nobody
// when the executable was started by hand; the service runs the same way in
// both cases.
//
// Status reports become sd_notify messages through TNotifySocket: every
// report sends "STATUS=<state>", running adds "READY=1" and stop-pending
// adds "STOPPING=1". Control requests are signals: SIGTERM and SIGINT stop,
// SIGUSR1 pauses, SIGUSR2 continues, SIGHUP interrogates. The signals are
// never taken by a handler: the constructor blocks them, and a thread of
// this object takes them with sigtimedwait and calls the control handler.
//
// Construct it on the main thread before any other thread starts, so that
// every thread inherits the blocked signals. Not copyable; SetServiceStatus
// from one thread at a time.
#ifndef VELMARIN_HOST_SYSTEMD_SERVICE_CONTROL_MANAGER_H_
#define VELMARIN_HOST_SYSTEMD_SERVICE_CONTROL_MANAGER_H_

#include <signal.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "host/notify_socket.h"
#include "host/service_control_manager.h"

namespace host {

// The control code a signal stands for, or 0 for any other signal.
uint32_t ControlCodeOfSignal(int signal_number);
// The sd_notify message for a reported state, e.g. "READY=1\nSTATUS=Running".
std::string_view NotifyMessageOfState(uint32_t state);

class TSystemdServiceControlManager : public ServiceControlManager {
 public:
  // `notify_socket`: the value of NOTIFY_SOCKET (nullptr when unset).
  explicit TSystemdServiceControlManager(const char* notify_socket);
  // Stops the signal thread; the signals stay blocked.
  ~TSystemdServiceControlManager() override;
  TSystemdServiceControlManager(const TSystemdServiceControlManager&) = delete;
  TSystemdServiceControlManager& operator=(const TSystemdServiceControlManager&) = delete;

  base::TStatus RegisterControlHandler(TControlHandler handler) override;
  base::TStatus SetServiceStatus(const TServiceStatus& status) override;

 private:
  void TakeSignals(TControlHandler handler);

  TNotifySocket fNotify;
  sigset_t fControlSignals;
  std::atomic<bool> fStopping{false};
  std::thread fSignalThread;
};

}  // namespace host

#endif  // VELMARIN_HOST_SYSTEMD_SERVICE_CONTROL_MANAGER_H_
