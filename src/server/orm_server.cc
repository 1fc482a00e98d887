#include "server/orm_server.h"

#include "server/fa_ceva.h"
#include "server/upload_file.h"

namespace server {

TORMServer::TORMServer(std::string root_uri, TORMServerOptions options)
    : rest::TRestServer("TORMServer", std::move(root_uri), {}), fOptions(std::move(options)) {
  ServiceMethodRegister("FaCeva", [this](rest::TRestServerURIContext& ctxt) { FaCeva(ctxt); });
  ServiceMethodRegister("UploadFile", [this](rest::TRestServerURIContext& ctxt) { UploadFile(ctxt); });
}

void TORMServer::FaCeva(rest::TRestServerURIContext& ctxt) { server::FaCeva(ctxt); }

void TORMServer::UploadFile(rest::TRestServerURIContext& ctxt) {
  server::UploadFile(ctxt, fOptions.fUploadPath, *fOptions.fFileOps);
}

}  // namespace server
