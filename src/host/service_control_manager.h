// ServiceControlManager: what the service host needs from the service
// manager that runs it. The host reports its status (state, controls
// accepted, checkpoint, wait hint) and receives control requests (stop,
// pause, continue, interrogate, shutdown) through one registered handler.
// The numbers are the ones operators know from service managers: state 4
// is running, control 1 is stop, and so on.
//
// Implementations: TSystemdServiceControlManager (sd_notify and signals)
// and, in tests, a double that records every report and injects codes.
// SetServiceStatus is called from the host's threads one at a time; the
// control handler may be called on any thread.
#ifndef VELMARIN_HOST_SERVICE_CONTROL_MANAGER_H_
#define VELMARIN_HOST_SERVICE_CONTROL_MANAGER_H_

#include <cstdint>
#include <functional>

#include "base/status.h"

namespace host {

// Reported states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Controls accepted (a bit set).
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// Control codes; codes above 5 are the service's own and do nothing here.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;

struct TServiceStatus {
  uint32_t fServiceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t fCurrentState = SERVICE_STOPPED;
  uint32_t fControlsAccepted = 0;
  uint32_t fWin32ExitCode = 0;
  uint32_t fServiceSpecificExitCode = 0;
  uint32_t fCheckPoint = 0;
  uint32_t fWaitHint = 0;  // milliseconds
};

// Receives one control code; must return at once (it only hands the code
// over to the service thread).
using TControlHandler = std::function<void(uint32_t code)>;

class ServiceControlManager {
 public:
  virtual ~ServiceControlManager() = default;

  // Installs `handler` for the rest of the manager's life. Fails when the
  // requests cannot be received (the message says why).
  virtual base::TStatus RegisterControlHandler(TControlHandler handler) = 0;
  // Tells the manager the service's status. A failure is reported to the
  // caller; the service goes on.
  virtual base::TStatus SetServiceStatus(const TServiceStatus& status) = 0;
};

}  // namespace host

#endif  // VELMARIN_HOST_SERVICE_CONTROL_MANAGER_H_
