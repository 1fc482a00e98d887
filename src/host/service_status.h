// The service's internal status and the reports made of it. Each report
// carries the state, the controls accepted (none while start-pending, else
// stop, pause/continue and shutdown), the wait hint of 5000 ms and a
// checkpoint: a pending state reported twice in a row counts up from the
// previous report's checkpoint, every other report carries 0. Before the
// first report the previous state counts as start-pending with checkpoint
// 0, so the first two start-pending reports carry 1 and 2.
//
// TStatusReporter is not thread-safe: the service host makes its reports
// one at a time (see TQuorvex).
#ifndef VELMARIN_HOST_SERVICE_STATUS_H_
#define VELMARIN_HOST_SERVICE_STATUS_H_

#include <cstdint>

#include "host/service_control_manager.h"

namespace host {

enum class TCurrentStatus : uint8_t {
  csStopped,
  csStartPending,
  csStopPending,
  csRunning,
  csContinuePending,
  csPausePending,
  csPaused
};

inline constexpr uint32_t kWaitHintMs = 5000;
inline constexpr uint32_t kControlsAccepted =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

// SERVICE_STOPPED for csStopped, and so on in declaration order.
uint32_t ReportedState(TCurrentStatus status);

class TStatusReporter {
 public:
  // The report for `status`; advances the checkpoint memory.
  TServiceStatus Next(TCurrentStatus status);

 private:
  uint32_t fPreviousState = SERVICE_START_PENDING;
  uint32_t fPreviousCheckPoint = 0;
};

}  // namespace host

#endif  // VELMARIN_HOST_SERVICE_STATUS_H_
