// Process entry: builds the REST server beside the executable, opens the
// listener and serves in the foreground until SIGINT or SIGTERM. At stop the
// listener closes first, then the server saves its tables.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "base/exe_path.h"
#include "diagnostics/diag_log.h"
#include "diagnostics/log_settings.h"
#include "rest/listener.h"
#include "rest/transport/settings.h"
#include "server/orm_server.h"
#include "server/settings.h"

namespace {

int Run() {
  rest::transport::TTransportSettings transport;
  server::TServerSettings settings;
  diagnostics::TLogSettings log_settings;
  for (base::TStatus status : {rest::transport::ReadTransportSettings(transport), server::ReadServerSettings(settings),
                               diagnostics::ReadLogSettings(log_settings)}) {
    if (!status.IsOk()) {
      std::fprintf(stderr, "velmarin: %s\n", status.Message().c_str());
      return 1;
    }
  }

  // The stop signals are taken by sigwait below, never by a handler; they
  // are blocked before any thread starts so that every thread inherits it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The log folder "log" beside the executable, created when missing; the
  // file itself appears with the first line.
  diagnostics::TDiagLogFamily::Instance().Start(base::ExecutableFolder() + "log", log_settings);

  server::TORMServerOptions options;
  options.fUploadPath = settings.fUploadPath;
  auto orm_server = std::make_unique<server::TORMServer>(base::ExecutableFolder() + "data", "root", options);
  auto listener = std::make_unique<rest::TRestHttpServer>(transport.fPort, *orm_server,
                                                          rest::transport::kWorkerThreads, transport.fMaxBody);
  listener->SetAccessControlAllowOrigin("*");
  listener->Start();
  std::fprintf(stderr, "velmarin: serving /root on port %u\n", static_cast<unsigned>(listener->Port()));

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "velmarin: stopping\n");
  diagnostics::LogFormat(diagnostics::TLogLevel::sllInfo, "Stop on signal %", {sigabbrev_np(signal_number)});
  listener.reset();
  orm_server.reset();
  diagnostics::TDiagLogFamily::Instance().Close();
  return 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmarin: %s\n", error.what());
    return 1;
  }
}
