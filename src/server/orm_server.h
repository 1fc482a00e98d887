// TORMServer: the service's REST server. Publishes the service methods
// (FaCeva, UploadFile) beside the built-in ones, over the in-memory tables.
// Thread-safe as its base: services may run on any worker thread at once.
#ifndef VELMARIN_SERVER_ORM_SERVER_H_
#define VELMARIN_SERVER_ORM_SERVER_H_

#include <string>

#include "base/atomic_file.h"
#include "rest/rest_server.h"

namespace server {

struct TORMServerOptions {
  std::string fUploadPath = "/tarno.pdf";
  const base::TFileOps* fFileOps = &base::SystemFileOps();
};

class TORMServer : public rest::TRestServer {
 public:
  // `root_uri` is the REST root ("root").
  TORMServer(std::string root_uri, TORMServerOptions options);

  void FaCeva(rest::TRestServerURIContext& ctxt);
  void UploadFile(rest::TRestServerURIContext& ctxt);

 private:
  const TORMServerOptions fOptions;
};

}  // namespace server

#endif  // VELMARIN_SERVER_ORM_SERVER_H_
