/*
 * Connects the service to its manager in two directions: state reports go out as notify messages
 * on the caller's thread, while signals come in on a separate thread and reach the handler as
 * control codes. The constructor blocks the same signal set that this thread later waits on, so a
 * signal sent before a handler is registered stays pending until then. The destructor ends the
 * thread through fStopping and joins it.
 */
#include "host/systemd_service_control_manager.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "diagnostics/log_interface.h"

namespace host {
namespace {

// How often the signal thread looks whether it must end.
constexpr long kSignalWaitNs = 200 * 1000 * 1000;

}  // namespace

uint32_t ControlCodeOfSignal(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
    case SIGINT:
      return SERVICE_CONTROL_STOP;
    case SIGUSR1:
      return SERVICE_CONTROL_PAUSE;
    case SIGUSR2:
      return SERVICE_CONTROL_CONTINUE;
    case SIGHUP:
      return SERVICE_CONTROL_INTERROGATE;
    default:
      // 0 means no control request; TakeSignals then skips the handler.
      return 0;
  }
}

std::string_view NotifyMessageOfState(uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STATUS=Stopped";
    case SERVICE_START_PENDING:
      return "STATUS=Start pending";
    case SERVICE_STOP_PENDING:
      return "STOPPING=1\nSTATUS=Stop pending";
    case SERVICE_RUNNING:
      return "READY=1\nSTATUS=Running";
    case SERVICE_CONTINUE_PENDING:
      return "STATUS=Continue pending";
    case SERVICE_PAUSE_PENDING:
      return "STATUS=Pause pending";
    case SERVICE_PAUSED:
      return "STATUS=Paused";
    default:
      return "STATUS=Unknown";
  }
}

TSystemdServiceControlManager::TSystemdServiceControlManager(const char* notify_socket) : fNotify(notify_socket) {
  sigemptyset(&fControlSignals);
  for (int signal_number : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&fControlSignals, signal_number);
  pthread_sigmask(SIG_BLOCK, &fControlSignals, nullptr);
}

TSystemdServiceControlManager::~TSystemdServiceControlManager() {
  // Set before the join, since the thread looks at the flag only between waits: the join can take
  // about 200 ms, plus any handler call still running.
  fStopping.store(true);
  if (fSignalThread.joinable()) fSignalThread.join();
}

base::TStatus TSystemdServiceControlManager::RegisterControlHandler(TControlHandler handler) {
  // Joinable from the first successful start until the destructor, so one object takes one
  // handler; a failed start leaves room for another try.
  if (fSignalThread.joinable()) return base::TStatus::Invalid("a control handler is already registered");
  try {
    fSignalThread = std::thread([this, handler = std::move(handler)] { TakeSignals(handler); });
  } catch (const std::system_error& error) {
    return base::TStatus::IoError(std::string("cannot start the signal thread: ") + error.what());
  }
  return base::TStatus::Ok();
}

base::TStatus TSystemdServiceControlManager::SetServiceStatus(const TServiceStatus& status) {
  return fNotify.Send(NotifyMessageOfState(status.fCurrentState));
}

void TSystemdServiceControlManager::TakeSignals(TControlHandler handler) {
  pthread_setname_np(pthread_self(), "signals");
  const timespec wait{0, kSignalWaitNs};
  while (!fStopping.load()) {
    const int signal_number = sigtimedwait(&fControlSignals, nullptr, &wait);
    if (signal_number < 0) continue;  // time-out or interrupted: look at fStopping again
    if (const uint32_t code = ControlCodeOfSignal(signal_number)) {
      // The log shows which signal an operator (or systemd) sent, and when.
      diagnostics::LogFormat(diagnostics::TLogLevel::sllInfo,
                             code == SERVICE_CONTROL_STOP ? "Stop on signal %" : "Control on signal %",
                             {sigabbrev_np(signal_number)});
      // Runs on the signal thread as ordinary code, not in a signal context, so it may lock and
      // allocate. The next signal waits until it returns.
      handler(code);
    }
  }
}

}  // namespace host
