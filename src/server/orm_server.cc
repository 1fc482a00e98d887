/*
 * Assembles the service's server: a router that owns a storage engine and offers four services
 * beside the tables. Construction first prepares the folders, then builds the router from the
 * model, hands the model to the engine, and finally registers the table resources and services.
 * The service methods are thin: each passes its request to a free function along with the options
 * or gateway it needs.
 */
#include "server/orm_server.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "gateways/curl_https_client.h"
#include "journal/store_journal.h"
#include "model/data_model.h"
#include "pg/pg_server.h"
#include "rest/exceptions.h"
#include "server/fa_ceva.h"
#include "server/send_sms_advert.h"
#include "server/send_sms_orange.h"
#include "server/upload_file.h"
#include "services/builtin_services.h"

namespace server {
namespace {

// Creates `folder` (one level: its parent must exist) unless it exists.
bool EnsureFolder(const std::string& folder) {
  // EEXIST is also reported when a plain file has that name, so stat decides whether the path
  // really is a directory.
  if (::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  return false;
}

// Lets callers append names directly: "/srv/app" becomes "/srv/app/", and an empty text becomes
// "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// Picks the engine from the store options. The data file, file operations and journal settings
// reach only the memory engine; the PostgreSQL one gets its own settings instead.
std::unique_ptr<store::TStoreServer> MakeEngine(rest::TRestServer& router, std::unique_ptr<model::TSQLModel> model,
                                                std::string data_file, const TORMServerOptions& options) {
  if (options.fStore.fKind == pg::TStoreKind::kPostgres) {
    return std::make_unique<pg::TPgServer>(router, std::move(model), options.fStore.fPg);
  }
  return std::make_unique<store::TRestServerFullMemory>(router, std::move(model), std::move(data_file),
                                                        *options.fFileOps, journal::JournalFactory(options.fJournal));
}

}  // namespace

TORMServer::TFolders TORMServer::PrepareFolders(const std::string& root_folder) {
  TFolders folders;
  // Made absolute so that a later change of working directory does not move the folders. With
  // "data/../srv" under /opt the result is "/opt/srv/"; the normalization works on the text alone
  // and resolves no symbolic links.
  folders.fRoot = WithSlash(std::filesystem::absolute(root_folder).lexically_normal().string());
  folders.fBlob = folders.fRoot + "blob/";
  // The root goes first, since EnsureFolder creates a single level and blob lies inside it.
  for (const std::string* folder : {&folders.fRoot, &folders.fBlob}) {
    if (!EnsureFolder(*folder)) throw rest::ERestException("Impossible to create folder " + *folder);
  }
  return folders;
}

// Running PrepareFolders as an argument of the delegated constructor means the folders exist, or
// the exception has left, before any base or member is built.
TORMServer::TORMServer(const std::string& root_folder, std::string root_uri, TORMServerOptions options)
    : TORMServer(PrepareFolders(root_folder), model::DataModel(root_uri), options) {}

// The router's arguments are read from the model before the engine takes
// it.
TORMServer::TORMServer(TFolders folders, std::unique_ptr<model::TSQLModel> model, TORMServerOptions options)
    : rest::TRestServer("TORMServer", model->Root(), model->TableNames(), services::RegisterBuiltinServices),
      fRootFolder(std::move(folders.fRoot)),
      fBlobFolder(std::move(folders.fBlob)),
      fOptions(std::move(options)),
      fSoapRegistration(
          gateways::RegisterSMSServicePort(fOptions.fSoapGateway.fUrl, fOptions.fSoapGateway.fAllowPlainHttp)),
      fStore(MakeEngine(*this, std::move(model), fRootFolder + "data.json", fOptions)) {
  SetTableResources(&fTableRest);
  ServiceMethodRegister("FaCeva", [this](rest::TRestServerURIContext& ctxt) { FaCeva(ctxt); });
  // Both SMS services set gateway_call; FaCeva and UploadFile keep the defaults.
  ServiceMethodRegister(
      "SendSMS_Orange", [this](rest::TRestServerURIContext& ctxt) { SendSMS_Orange(ctxt); },
      /*by_pass_authentication=*/false, /*gateway_call=*/true);
  ServiceMethodRegister(
      "SendSMS_Advert", [this](rest::TRestServerURIContext& ctxt) { SendSMS_Advert(ctxt); },
      /*by_pass_authentication=*/false, /*gateway_call=*/true);
  ServiceMethodRegister("UploadFile", [this](rest::TRestServerURIContext& ctxt) { UploadFile(ctxt); });
  UpdateToFile();
}

TORMServer::~TORMServer() = default;

// The server:: qualifier selects the free function; the bare name would find this member and call
// it again without end.
void TORMServer::FaCeva(rest::TRestServerURIContext& ctxt) { server::FaCeva(ctxt); }

void TORMServer::SendSMS_Advert(rest::TRestServerURIContext& ctxt) { server::SendSMS_Advert(ctxt, fAdvertGateway); }

void TORMServer::UploadFile(rest::TRestServerURIContext& ctxt) {
  // The file operations are held by pointer and dereferenced here, so the options must carry a
  // non-null one that outlives the server.
  server::UploadFile(ctxt, fOptions.fUploadPath, *fOptions.fFileOps);
}

void TORMServer::SendSMS_Orange(rest::TRestServerURIContext& ctxt) {
  // Passes a factory rather than a client: each call of it builds a new SOAP client with its own
  // curl client, so none is shared between requests, while the port registration made at
  // construction is reused.
  server::SendSMS_Orange(ctxt, [this]() -> std::unique_ptr<gateways::TSoapInvoker> {
    const TSoapGatewayOptions& soap = fOptions.fSoapGateway;
    return std::make_unique<gateways::TSoapClient>(
        fSoapRegistration, std::make_unique<gateways::TCurlHttpsClient>(gateways::TCurlOptions{soap.fCaFile}),
        soap.fTimeouts);
  });
}

}  // namespace server
