// Process entry: builds the REST server beside the executable, opens the
// listener and serves in the foreground until SIGINT or SIGTERM. At stop the
// listener closes first, then the server saves its tables.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "base/exe_path.h"
#include "gateways/settings.h"
#include "rest/listener.h"
#include "rest/transport/settings.h"
#include "server/orm_server.h"
#include "server/settings.h"

namespace {

int Run() {
  rest::transport::TTransportSettings transport;
  server::TServerSettings settings;
  gateways::TGatewaySettings gateway_settings;
  for (base::TStatus status : {rest::transport::ReadTransportSettings(transport), server::ReadServerSettings(settings),
                               gateways::ReadGatewaySettings(gateway_settings)}) {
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

  server::TORMServerOptions options;
  options.fUploadPath = settings.fUploadPath;
  options.fAdvertGateway.fHost = gateway_settings.fAdvertHost;
  options.fAdvertGateway.fCaFile = gateway_settings.fCaFile;
  options.fSoapGateway.fUrl = gateway_settings.fSoapUrl;
  options.fSoapGateway.fAllowPlainHttp = gateway_settings.fSoapAllowPlainHttp;
  options.fSoapGateway.fCaFile = gateway_settings.fCaFile;
  auto orm_server = std::make_unique<server::TORMServer>(base::ExecutableFolder() + "data", "root", options);
  auto listener = std::make_unique<rest::TRestHttpServer>(transport.fPort, *orm_server,
                                                          rest::transport::kWorkerThreads, transport.fMaxBody,
                                                          gateway_settings.fConcurrency);
  listener->SetAccessControlAllowOrigin("*");
  listener->Start();
  std::fprintf(stderr, "velmarin: serving /root on port %u\n", static_cast<unsigned>(listener->Port()));

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::fprintf(stderr, "velmarin: stopping\n");
  listener.reset();
  orm_server.reset();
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
