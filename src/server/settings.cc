#include "server/settings.h"

#include <cstdlib>
#include <functional>

#include "base/exe_path.h"
#include "server/setting_table.h"

namespace server {

base::TStatus ReadServerSettings(TServerSettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  const char* upload = lookup("VELMARIN_UPLOAD_PATH");
  if (upload != nullptr) {
    std::string path = upload;
    if (path.empty()) return base::TStatus::Invalid("VELMARIN_UPLOAD_PATH=\"\": an empty path");
    if (path.front() != '/') path = base::ExecutableFolder() + path;
    settings.fUploadPath = std::move(path);
  }
  return base::TStatus::Ok();
}

base::TStatus ReadAssemblySettings(TAssemblySettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = LookupSetting;
  TAssemblySettings read;
  // One line per group of settings; a new group adds its member to
  // TAssemblySettings and its reader here.
  const std::function<base::TStatus()> readers[] = {
      [&] { return transport::ReadTransportSettings(read.fTransport, lookup); },
      [&] { return ReadServerSettings(read.fServer, lookup); },
      [&] { return diagnostics::ReadLogSettings(read.fLog, lookup); },
      [&] { return gateways::ReadGatewaySettings(read.fGateways, lookup); },
      [&] { return journal::ReadJournalSettings(read.fJournal, lookup); },
      [&] { return pg::ReadStoreSettings(read.fStore, lookup); },
  };
  // Every group is read, so that one start names every wrong value.
  std::string errors;
  for (const auto& reader : readers) {
    const base::TStatus status = reader();
    if (status.IsOk()) continue;
    if (!errors.empty()) errors += "; ";
    errors += status.Message();
  }
  if (!errors.empty()) return base::TStatus::Invalid(std::move(errors));
  settings = std::move(read);
  return base::TStatus::Ok();
}

}  // namespace server
