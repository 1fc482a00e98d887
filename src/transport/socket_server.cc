#include "transport/socket_server.h"

#include <malloc.h>

#include <algorithm>

namespace transport {

namespace {
constexpr size_t kMaxCodings = 32;  // accepted codings travel as a 32-bit set
}  // namespace

THttpSocketServer::THttpSocketServer(TSocketServerOptions options)
    : fOptions(std::move(options)), fPollers(fOptions.fPollers) {
  fConfig.fMaxBody = fOptions.fMaxBody;
  fConfig.fBudget.SetLimit(fOptions.fMemoryBudget);
  fConfig.fIdentity.fPoweredBy = kServerSignature;
}

THttpSocketServer::~THttpSocketServer() { Stop(); }

base::TStatus THttpSocketServer::Open() {
  // Large request bodies and replies come and go with their clients: their
  // memory must go back to the system with them (see kOwnPagesFrom).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
  // Every idle keep-alive client holds a descriptor: allow as many as we may.
  uint64_t open_files = 0;
  if (base::TStatus status = net::RaiseOpenFileLimit(open_files); !status.IsOk()) return status;
  fDescriptorLimit = static_cast<size_t>(std::min<uint64_t>(open_files, kMaxDescriptors));
  if (base::TStatus status = net::OpenListeningSocket(fOptions.fPort, fListening, fOptions.fListenAddress);
      !status.IsOk()) {
    return status;
  }
  if (base::TStatus status = net::LocalPort(fListening.Fd(), fPort); !status.IsOk()) return status;
  // Every connection needs a descriptor; a few stay free for files and logs.
  const uint64_t room = fDescriptorLimit > kReservedDescriptors ? fDescriptorLimit - kReservedDescriptors : 1;
  fConfig.fMaxConnections = std::min<uint64_t>(fOptions.fMaxConnections, room);
  return base::TStatus::Ok();
}

void THttpSocketServer::SetRequestHandler(TRequestHandler handler) { fConfig.fHandler = std::move(handler); }

void THttpSocketServer::SetIdleWork(std::function<bool()> work) { fConfig.fIdleWork = std::move(work); }

void THttpSocketServer::RegisterCompress(http::TContentCoding coding) {
  // A coding past the 32nd is dropped without a report: its index would have no bit in the set.
  if (fConfig.fCodings.size() >= kMaxCodings) return;
  std::string& advertised = fConfig.fIdentity.fAdvertisedCodings;
  advertised.append(advertised.empty() ? "Accept-Encoding: " : ",");
  advertised.append(coding.fName);
  fConfig.fCodingNames.push_back(coding.fName);
  fConfig.fCodings.push_back(std::move(coding));
}

void THttpSocketServer::SetServerName(std::string name) { fConfig.fIdentity.fServerName = std::move(name); }

base::TStatus THttpSocketServer::Start() {
  if (!fListening.IsOpen()) return base::TStatus::Invalid("THttpSocketServer.Start: not opened");
  if (!fConfig.fHandler) return base::TStatus::Invalid("THttpSocketServer.Start: no request handler");
  fLoop = std::make_unique<TEventLoop>(fListening.Fd(), fConfig, fOptions.fWorkerThreads, fPollers, fDescriptorLimit,
                                       fOptions.fThreadName, fOptions.fStopGrace);
  if (base::TStatus status = fLoop->Open(); !status.IsOk()) {
    fLoop.reset();
    return status;
  }
  fLoop->Start();
  return base::TStatus::Ok();
}

void THttpSocketServer::Stop() {
  if (fLoop) fLoop->Stop();
  fLoop.reset();
  (void)fListening.Close();
}

}  // namespace transport
