// TORMServer: the service's REST server. Holds the engine of the five
// tables (the memory engine over a data folder), publishes them over REST,
// and publishes the service methods (FaCeva, SendSMS_Orange,
// SendSMS_Advert, UploadFile) beside the built-in ones.
//
// Construction: creates the data folder and its "blob" folder (one level
// each; "Impossible to create folder %" when that fails) and the "log"
// folder beside it (a failure is ignored), starts the diagnostic log
// there, then starts the engine: the memory engine loads "data.json", adds
// the default rows to an empty kind table and writes the file when that
// changed anything; the PostgreSQL engine connects, creates or checks its
// schema and adds the default rows there (a failure raises pg::EPgError). The owner saves the
// tables at a clean stop with UpdateToFile, which raises on failure;
// destruction saves them again when they are still modified (a failure
// is only logged there).
// Thread-safe as its router and engine: services may run on any worker
// thread at once.
#ifndef VELMARIN_SERVER_ORM_SERVER_H_
#define VELMARIN_SERVER_ORM_SERVER_H_

#include <memory>
#include <string>

#include "base/atomic_file.h"
#include "gateways/advert_gateway.h"
#include "gateways/soap_client.h"
#include "gateways/soap_registration.h"
#include "journal/settings.h"
#include "pg/settings.h"
#include "resources/table_rest.h"
#include "rest/rest_server.h"
#include "rest/table_resources.h"
#include "store/rest_server_full_memory.h"
#include "store/table_store.h"

namespace server {

// The SOAP SMS gateway of SendSMS_Orange.
struct TSoapGatewayOptions {
  std::string fUrl;  // the endpoint (and service namespace); empty: not configured
  bool fAllowPlainHttp = false;
  std::string fCaFile;  // PEM roots replacing the system's; empty: the system's
  gateways::TSoapTimeouts fTimeouts;
};

struct TORMServerOptions {
  std::string fUploadPath = "/tarno.pdf";
  TSoapGatewayOptions fSoapGateway;
  // The system calls for the data file and uploads; tests make them fail.
  const base::TFileOps* fFileOps = &base::SystemFileOps();
  // The JSON SMS gateway: host, trusted roots, time-outs.
  gateways::TAdvertGatewayOptions fAdvertGateway;
  // Durability of table writes: the journal beside the data file.
  journal::TJournalSettings fJournal;
  // The engine of the tables: memory (the data file) or PostgreSQL.
  pg::TStoreSettings fStore;
};

class TORMServer : public rest::TRestServer {
 public:
  // `root_folder` is the data folder; `root_uri` the REST root ("root").
  TORMServer(const std::string& root_folder, std::string root_uri, TORMServerOptions options);
  ~TORMServer() override;

  // The data folder and the blob folder, absolute, with a trailing "/".
  const std::string& RootFolder() const { return fRootFolder; }
  const std::string& BlobFolder() const { return fBlobFolder; }

  // The engine of the tables, and its model.
  store::TStoreServer& Store() const { return *fStore; }
  const model::TSQLModel& Model() const { return fStore->Model(); }
  // Saves the tables (the data file of the memory engine) when some table
  // changed; true when written. Raises when it cannot.
  bool UpdateToFile() { return fStore->SaveTables(); }

  void FaCeva(rest::TRestServerURIContext& ctxt);
  void UploadFile(rest::TRestServerURIContext& ctxt);
  void SendSMS_Orange(rest::TRestServerURIContext& ctxt);
  void SendSMS_Advert(rest::TRestServerURIContext& ctxt);

 private:
  struct TFolders {
    std::string fRoot, fBlob;
  };
  static TFolders PrepareFolders(const std::string& root_folder);
  TORMServer(TFolders folders, std::unique_ptr<model::TSQLModel> model, TORMServerOptions options);

  const std::string fRootFolder;
  const std::string fBlobFolder;
  const TORMServerOptions fOptions;
  // Made once at start; read by every SendSMS_Orange call.
  const gateways::TSoapPortRegistration fSoapRegistration;
  const gateways::TAdvertGateway fAdvertGateway{fOptions.fAdvertGateway};
  // Goes before the router, so that its last save runs under the router's
  // write lock.
  const std::unique_ptr<store::TStoreServer> fStore;
  resources::TTableRest fTableRest{*fStore};
};

}  // namespace server

#endif  // VELMARIN_SERVER_ORM_SERVER_H_
