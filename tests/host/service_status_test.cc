// The checkpoint rule and the map from signals and states to the messages
// the service manager sees.
#include "host/service_status.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "host/systemd_service_control_manager.h"

namespace host {
namespace {

// Feeds one reporter a whole service life and checks each report it returns. The reporter
// remembers the state before, so the order of the steps is part of the test: a pending state
// reported again raises the checkpoint, as the three stop-pending steps show with 0, 1, 2, while a
// repeated running state stays at 0. The very first start-pending already counts as a repeat and
// gives 1. Controls are accepted in every state here but start-pending.
TEST(ServiceStatusTest, CheckpointsCountRepeatedPendingStatesOnly) {
  using enum TCurrentStatus;
  TStatusReporter reporter;
  const struct {
    TCurrentStatus fStatus;
    uint32_t fState, fControls, fCheckPoint;
  } steps[] = {
      {csStartPending, 2, 0, 1}, {csStartPending, 2, 0, 2}, {csRunning, 4, 7, 0},         {csRunning, 4, 7, 0},
      {csPausePending, 6, 7, 0}, {csPaused, 7, 7, 0},       {csContinuePending, 5, 7, 0}, {csContinuePending, 5, 7, 1},
      {csRunning, 4, 7, 0},      {csStopPending, 3, 7, 0},  {csStopPending, 3, 7, 1},     {csStopPending, 3, 7, 2},
      {csStopped, 1, 7, 0},
  };
  int index = 0;
  for (const auto& step : steps) {
    const TServiceStatus report = reporter.Next(step.fStatus);
    EXPECT_EQ(report.fCurrentState, step.fState) << index;
    EXPECT_EQ(report.fControlsAccepted, step.fControls) << index;
    EXPECT_EQ(report.fCheckPoint, step.fCheckPoint) << index;
    EXPECT_EQ(report.fWaitHint, 5000u);
    EXPECT_EQ(report.fServiceType, 0x10u);
    EXPECT_EQ(report.fWin32ExitCode, 0u);
    ++index;
  }
}

// SIGTERM and SIGINT share one control code, and a signal with no meaning here, such as SIGQUIT,
// maps to 0. READY=1 belongs to the running state itself, so it is sent again when a paused
// service continues.
TEST(ServiceStatusTest, SignalsAreControlRequestsAndStatesAreNotifyMessages) {
  EXPECT_EQ(ControlCodeOfSignal(SIGTERM), SERVICE_CONTROL_STOP);
  EXPECT_EQ(ControlCodeOfSignal(SIGINT), SERVICE_CONTROL_STOP);
  EXPECT_EQ(ControlCodeOfSignal(SIGUSR1), SERVICE_CONTROL_PAUSE);
  EXPECT_EQ(ControlCodeOfSignal(SIGUSR2), SERVICE_CONTROL_CONTINUE);
  EXPECT_EQ(ControlCodeOfSignal(SIGHUP), SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(ControlCodeOfSignal(SIGQUIT), 0u);
  EXPECT_EQ(NotifyMessageOfState(SERVICE_RUNNING), "READY=1\nSTATUS=Running");
  EXPECT_EQ(NotifyMessageOfState(SERVICE_STOP_PENDING), "STOPPING=1\nSTATUS=Stop pending");
  EXPECT_EQ(NotifyMessageOfState(SERVICE_PAUSED), "STATUS=Paused");
}

}  // namespace
}  // namespace host
