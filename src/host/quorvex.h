// TQuorvex: the service object. It carries the service's life: the
// creation and destruction notes, the start event (the server assembly:
// settings, TORMServer beside the executable, the listener with CORS "*"),
// the service thread with its one-second execute loop, the control
// requests, and at stop the release of the server.
//
// Threads: Run is the service entry; it reports start-pending, runs the
// service thread to its end and reports stopped. The service thread runs
// the start event, reports running and then wakes once a second to carry
// out the queued control requests, so every status change after the first
// report happens there, one at a time. ServiceController may be called on
// any thread (the control manager's); it only queues the code. While
// paused the service thread waits for the next request, and the listener
// goes on answering.
//
// Stop and shutdown release the server before the service reports
// stopped: the listener stops accepting, the requests in progress get up
// to kDrainLimit to finish, then the tables are written to the data file.
#ifndef VELMARIN_HOST_QUORVEX_H_
#define VELMARIN_HOST_QUORVEX_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/control_queue.h"
#include "host/event_log.h"
#include "host/folder_lock.h"
#include "host/service_control_manager.h"
#include "host/service_status.h"
#include "rest/listener.h"
#include "server/orm_server.h"
#include "server/settings.h"

namespace host {

inline constexpr std::string_view kServiceName = "Quorvex";
inline constexpr std::string_view kDisplayName = "QXV ORM Service";
// How long a stop waits for the requests in progress.
inline constexpr std::chrono::milliseconds kDrainLimit{10000};

struct TQuorvexOptions {
  // The folder of the executable, ending in '/': data/ and log/ go there.
  std::string fExecutableFolder;
  // Reads the settings at start (the environment, by default).
  std::function<base::TStatus(server::TAssemblySettings&)> fReadSettings = [](server::TAssemblySettings& settings) {
    return server::ReadAssemblySettings(settings);
  };
  size_t fWorkerThreads = transport::kWorkerThreads;
  // The environment checked for VELMARIN_* variables that no setting reads
  // (a null-ended array; nullptr: not checked).
  const char* const* fEnvironment = nullptr;
  std::chrono::milliseconds fDrainLimit = kDrainLimit;
};

class TQuorvex {
 public:
  // Writes "Service create ... hh:nn:ss". `manager` and `event_log` must
  // outlive the object.
  TQuorvex(ServiceControlManager& manager, EventLog& event_log, TQuorvexOptions options);
  // Releases what a stop has not released and writes "Service destroy ...
  // hh:nn:ss".
  ~TQuorvex();
  TQuorvex(const TQuorvex&) = delete;
  TQuorvex& operator=(const TQuorvex&) = delete;

  // The service entry: returns when the service has stopped, with the
  // process's exit status: 0, or 1 when the start failed, the control
  // handler could not be registered, or the data could not be saved at
  // stop. Call once.
  int Run();

  // The control handler: queues `code` for the service thread and returns.
  void ServiceController(uint32_t code) { fControls->Post(code); }

  TCurrentStatus Status() const { return fStatus.load(); }
  // True when requests were still running after the drain limit: the
  // server was then left in memory, and the process must end without
  // destroying it (they may still be using it).
  bool Abandoned() const { return fAbandoned; }

  // Set by the start event; released at stop.
  std::unique_ptr<server::TORMServer> ORMServer;
  std::unique_ptr<rest::TRestHttpServer> HTTPServer;

 private:
  // The event handlers.
  void ServiceCreate();
  void ServiceDestroy();
  void ServiceStart(bool& started);
  void ServiceExecute();

  void ServiceThread();
  // Carries out queued control requests until none is left.
  void ProcessRequests();
  void DoControl(uint32_t code);
  void SetStatus(TCurrentStatus status);
  void ReportStatus();
  // Listener first, then the data file.
  base::TStatus ReleaseServer();
  void WriteFailure(std::string_view event, std::string_view message);

  ServiceControlManager& fManager;
  EventLog& fEventLog;
  const TQuorvexOptions fOptions;
  // Shared with the registered handler, which may outlive this object.
  const std::shared_ptr<TControlQueue> fControls = std::make_shared<TControlQueue>();
  // Held from the start event until the object ends (after the stop's save).
  TFolderLock fDataLock;

  // The fields below belong to the service thread while it runs, and to
  // Run before and after it.
  TStatusReporter fReporter;
  std::atomic<TCurrentStatus> fStatus{TCurrentStatus::csStopped};
  bool fTerminated = false;
  bool fSuspended = false;
  bool fAbandoned = false;
  int fExitStatus = 0;
};

// The time of day as "hh:nn:ss" (24 hours, local time).
std::string TimeOfDay();

}  // namespace host

#endif  // VELMARIN_HOST_QUORVEX_H_
