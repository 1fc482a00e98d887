#include "rest/transport/socket_server.h"

namespace rest::transport {

namespace {
constexpr size_t kMaxCodings = 32;  // accepted codings travel as a 32-bit set
}  // namespace

THttpSocketServer::THttpSocketServer(TSocketServerOptions options) : fOptions(std::move(options)) {
  fConfig.fMaxBody = fOptions.fMaxBody;
  fConfig.fIdentity.fPoweredBy = kServerSignature;
}

THttpSocketServer::~THttpSocketServer() { Stop(); }

base::TStatus THttpSocketServer::Open() {
  // Every idle keep-alive client holds a descriptor: allow as many as we may.
  net::RaiseOpenFileLimit();
  if (base::TStatus status = net::OpenListeningSocket(fOptions.fPort, fListening); !status.IsOk()) {
    return status;
  }
  fPort = net::LocalPort(fListening.Fd());
  return base::TStatus::Ok();
}

void THttpSocketServer::SetRequestHandler(TRequestHandler handler) { fConfig.fHandler = std::move(handler); }

void THttpSocketServer::RegisterCompress(http::TContentCoding coding) {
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
  fPool = std::make_unique<TWorkerPool>(fOptions.fWorkerThreads, fOptions.fThreadName);
  const size_t loop_count = fOptions.fEventLoops == 0 ? 1 : fOptions.fEventLoops;
  for (size_t i = 0; i < loop_count; ++i) {
    auto loop = std::make_unique<TEventLoop>(fListening.Fd(), fConfig, *fPool,
                                             fOptions.fThreadName + " loop" + std::to_string(i));
    if (base::TStatus status = loop->Open(); !status.IsOk()) {
      fLoops.clear();
      return status;
    }
    fLoops.push_back(std::move(loop));
  }
  fPool->Start();
  for (auto& loop : fLoops) loop->Start();
  return base::TStatus::Ok();
}

void THttpSocketServer::Stop() {
  // Loops first, so that no new request reaches the pool; then the pool,
  // whose running handlers may still hand connections back to the (stopped
  // but alive) loops; then the loops with their connections.
  for (auto& loop : fLoops) loop->Stop();
  if (fPool) fPool->Stop();
  fLoops.clear();
  fPool.reset();
  (void)fListening.Close();
}

}  // namespace rest::transport
