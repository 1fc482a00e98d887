#include "host/quorvex.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "diagnostics/log_interface.h"
#include "diagnostics/log_writer.h"
#include "ops_site/ops_site.h"
#include "server/setting_table.h"

namespace host {
namespace {

constexpr std::chrono::milliseconds kExecuteInterval{1000};

// The name of the event a control code carries out, for failure notes.
std::string_view ControlEventName(uint32_t code) {
  static constexpr std::string_view kNames[] = {"stop", "pause", "continue", "interrogate", "shutdown"};
  return code >= SERVICE_CONTROL_STOP && code <= SERVICE_CONTROL_SHUTDOWN ? kNames[code - 1] : std::string_view();
}

}  // namespace

std::string TimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &local);
  return text;
}

TQuorvex::TQuorvex(ServiceControlManager& manager, EventLog& event_log, TQuorvexOptions options)
    : fManager(manager), fEventLog(event_log), fOptions(std::move(options)) {
  ServiceCreate();
}

TQuorvex::~TQuorvex() {
  if (fAbandoned) {
    // Requests still use the server: leave it to the end of the process.
    (void)HTTPServer.release();
    (void)ORMServer.release();
  }
  HTTPServer.reset();
  ORMServer.reset();
  ServiceDestroy();
}

void TQuorvex::ServiceCreate() { fEventLog.Write(TEventType::etSuccess, "Service create ... " + TimeOfDay()); }

void TQuorvex::ServiceDestroy() { fEventLog.Write(TEventType::etSuccess, "Service destroy ... " + TimeOfDay()); }

void TQuorvex::ServiceStart(bool& started) {
  (void)started;  // the start is always accepted once the assembly succeeds
  server::TAssemblySettings settings;
  const base::TStatus read = fOptions.fReadSettings(settings);
  if (!read.IsOk()) throw std::invalid_argument(read.Message());
  // A misspelt setting would otherwise be ignored without a word.
  const std::vector<std::string> unknown = server::UnknownSettings(fOptions.fEnvironment);
  for (const std::string& name : unknown) {
    fEventLog.Write(TEventType::etWarning, name + " is set, but no setting of this name exists: ignored");
  }
  // Before anything reads or writes the data: one instance per folder.
  const base::TStatus locked = fDataLock.Acquire(fOptions.fExecutableFolder + "data");
  if (!locked.IsOk()) throw std::runtime_error(locked.Message());
  // The process log, in the "log" folder beside the data folder (which the
  // lock has just made sure of), before the first line of the run: the
  // model's and the data file's lines go to it. Without the folder the run
  // has no log and serves all the same.
  const std::string log_folder = fOptions.fExecutableFolder + "data/../log/";
  (void)::mkdir(log_folder.c_str(), 0777);  // the mode the data folder has too
  diagnostics::TDiagLogFamily::Instance().Start(log_folder, settings.fLog);
  server::TORMServerOptions options;
  options.fUploadPath = settings.fServer.fUploadPath;
  options.fJournal = settings.fJournal;
  options.fStore = settings.fStore;
  const gateways::TGatewaySettings& gateway = settings.fGateways;
  options.fAdvertGateway.fHost = gateway.fAdvertHost;
  options.fAdvertGateway.fCaFile = gateway.fCaFile;
  options.fSoapGateway.fUrl = gateway.fSoapUrl;
  options.fSoapGateway.fAllowPlainHttp = gateway.fSoapAllowPlainHttp;
  options.fSoapGateway.fCaFile = gateway.fCaFile;
  // Folders, log, model, data file: all before the listener exists, so that
  // no request ever sees a store that is still loading.
  ORMServer = std::make_unique<server::TORMServer>(fOptions.fExecutableFolder + "data", "root", options);
  HTTPServer = std::make_unique<rest::TRestHttpServer>(
      settings.fTransport.fPort, *ORMServer, fOptions.fWorkerThreads, settings.fTransport.fMaxBody,
      gateway.fConcurrency, settings.fTransport.fMaxConnections, settings.fTransport.fMemoryBudget,
      settings.fTransport.fListenAddress);
  for (const std::string& name : unknown) {
    diagnostics::LogFormat(diagnostics::TLogLevel::sllWarning, "% is set, but no setting of this name exists: ignored",
                           {name});
  }
  HTTPServer->SetAccessControlAllowOrigin("*");
  HTTPServer->SetPollers(settings.fTransport.fPollers);
  ops_site::InstallOperations(*HTTPServer, *ORMServer,
                              {ORMServer->RootFolder(),
                               &ORMServer->Model(),
                               [store = &ORMServer->Store()] { return store->Unreachable(); },
                               {}});
  HTTPServer->Start();
  std::fprintf(stderr, "velmarin: serving /root on port %u\n", static_cast<unsigned>(HTTPServer->Port()));
}

void TQuorvex::ServiceExecute() {
  while (!fTerminated) {
    if (fSuspended) {
      // Paused: only the next control request wakes the service thread.
      DoControl(fControls->WaitTake());
    } else {
      std::this_thread::sleep_for(kExecuteInterval);
    }
    ProcessRequests();
  }
}

int TQuorvex::Run() {
  const base::TStatus registered =
      fManager.RegisterControlHandler([controls = fControls](uint32_t code) { controls->Post(code); });
  if (!registered.IsOk()) {
    fEventLog.Write(TEventType::etError, registered.Message());
    return 1;
  }
  SetStatus(TCurrentStatus::csStartPending);
  try {
    std::thread service([this] { ServiceThread(); });
    service.join();
  } catch (const std::exception& error) {
    WriteFailure("execute", error.what());
    fExitStatus = 1;
  }
  SetStatus(TCurrentStatus::csStopped);
  return fExitStatus;
}

void TQuorvex::ServiceThread() {
  SetStatus(TCurrentStatus::csStartPending);
  bool started = true;
  try {
    ServiceStart(started);
  } catch (const std::exception& error) {
    WriteFailure("start", error.what());
    // A start that failed is a failure for the service manager too, so
    // that it can restart the service or show the unit failed.
    fExitStatus = 1;
    HTTPServer.reset();
    return;
  }
  try {
    SetStatus(TCurrentStatus::csRunning);
    ServiceExecute();
    ProcessRequests();
  } catch (const std::exception& error) {
    WriteFailure("execute", error.what());
  }
  const base::TStatus released = ReleaseServer();
  if (!released.IsOk()) {
    WriteFailure("stop", released.Message());
    fExitStatus = 1;
  }
}

void TQuorvex::ProcessRequests() {
  uint32_t code = 0;
  while (fControls->TryTake(code)) DoControl(code);
}

void TQuorvex::DoControl(uint32_t code) {
  const TCurrentStatus previous = fStatus.load();
  try {
    switch (code) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN:
        fTerminated = true;  // also when the report fails
        SetStatus(TCurrentStatus::csStopPending);
        break;
      case SERVICE_CONTROL_PAUSE:
        SetStatus(TCurrentStatus::csPausePending);
        SetStatus(TCurrentStatus::csPaused);
        fSuspended = true;
        break;
      case SERVICE_CONTROL_CONTINUE:
        fSuspended = false;
        SetStatus(TCurrentStatus::csContinuePending);
        SetStatus(TCurrentStatus::csRunning);
        break;
      case SERVICE_CONTROL_INTERROGATE:
        ReportStatus();
        break;
      default:
        break;  // the service's own codes: nothing to do, accepted
    }
  } catch (const std::exception& error) {
    if (code != SERVICE_CONTROL_SHUTDOWN) SetStatus(previous);
    const std::string_view event = ControlEventName(code);
    if (event.empty()) {
      fEventLog.Write(TEventType::etError, base::FormatPercent("Service failed in custom message(%): %",
                                                               {std::to_string(code), error.what()}));
    } else {
      WriteFailure(event, error.what());
    }
  }
}

void TQuorvex::SetStatus(TCurrentStatus status) {
  fStatus.store(status);
  ReportStatus();
}

void TQuorvex::ReportStatus() {
  const base::TStatus reported = fManager.SetServiceStatus(fReporter.Next(fStatus.load()));
  if (!reported.IsOk()) fEventLog.Write(TEventType::etError, reported.Message());
}

base::TStatus TQuorvex::ReleaseServer() {
  if (HTTPServer) {
    // Destroying the listener stops accepting and waits for the handlers
    // that run; it happens on a thread of its own so that a handler stuck
    // on a gateway cannot hold the stop (and the save) for ever.
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([listener = std::move(HTTPServer), stopped = std::move(stopped)]() mutable {
      listener.reset();
      stopped.set_value();
    });
    if (done.wait_for(fOptions.fDrainLimit) == std::future_status::ready) {
      stopper.join();
    } else {
      stopper.detach();
      fAbandoned = true;
      fEventLog.Write(TEventType::etError, "Requests still running at stop after " +
                                               std::to_string(fOptions.fDrainLimit.count()) +
                                               " ms; saving the data without waiting for them");
    }
  }
  if (!ORMServer) return base::TStatus::Ok();
  try {
    ORMServer->UpdateToFile();
  } catch (const std::exception& error) {
    return base::TStatus::IoError(std::string("the data could not be saved: ") + error.what());
  }
  if (!fAbandoned) ORMServer.reset();
  return base::TStatus::Ok();
}

void TQuorvex::WriteFailure(std::string_view event, std::string_view message) {
  fEventLog.Write(TEventType::etError, base::FormatPercent("Service failed on %: %", {event, message}));
}

}  // namespace host
