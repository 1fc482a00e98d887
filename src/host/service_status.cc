/*
 * Turns the host's status values into reports, keeping the last state and checkpoint between calls
 * so that a repeated pending state shows progress.
 */
#include "host/service_status.h"

namespace host {
namespace {

bool IsPending(uint32_t state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

}  // namespace

// Both lists must keep the same order: csRunning is 3 in the enum and becomes 4, SERVICE_RUNNING.
uint32_t ReportedState(TCurrentStatus status) { return static_cast<uint32_t>(status) + SERVICE_STOPPED; }

TServiceStatus TStatusReporter::Next(TCurrentStatus status) {
  TServiceStatus report;
  report.fCurrentState = ReportedState(status);
  report.fControlsAccepted = status == TCurrentStatus::csStartPending ? 0 : kControlsAccepted;
  report.fWaitHint = kWaitHintMs;
  // After running, two stop-pending reports carry 0 and 1.
  report.fCheckPoint =
      IsPending(report.fCurrentState) && report.fCurrentState == fPreviousState ? fPreviousCheckPoint + 1 : 0;
  fPreviousState = report.fCurrentState;
  fPreviousCheckPoint = report.fCheckPoint;
  return report;
}

}  // namespace host
