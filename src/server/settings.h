// The settings read from the environment at start.
//
// TServerSettings: the service methods' own: VELMARIN_UPLOAD_PATH, the file
// that uploads replace (default /tarno.pdf; a relative path is taken from
// the executable's folder, never the current directory). An empty value is
// an error, never a silent fallback.
//
// TAssemblySettings: every group the server assembly needs, read by
// ReadAssemblySettings through one reader per group. A value that cannot be
// parsed stops the start: the message names every variable that is wrong.
#ifndef VELMARIN_SERVER_SETTINGS_H_
#define VELMARIN_SERVER_SETTINGS_H_

#include <string>

#include "base/status.h"
#include "diagnostics/log_settings.h"
#include "gateways/settings.h"
#include "journal/settings.h"
#include "pg/settings.h"
#include "transport/settings.h"

namespace server {

inline constexpr const char* kDefaultUploadPath = "/tarno.pdf";

struct TServerSettings {
  std::string fUploadPath = kDefaultUploadPath;
};

// `lookup`: getenv by default.
using TEnvironmentLookup = const char* (*)(const char* name);
base::TStatus ReadServerSettings(TServerSettings& settings, TEnvironmentLookup lookup = nullptr);

struct TAssemblySettings {
  transport::TTransportSettings fTransport;
  TServerSettings fServer;
  diagnostics::TLogSettings fLog;
  gateways::TGatewaySettings fGateways;
  journal::TJournalSettings fJournal;
  pg::TStoreSettings fStore;
};

// Runs every group's reader, each reading through `lookup` (by default
// LookupSetting of setting_table.h: only the listed settings are seen);
// `settings` changes only when all succeed. On failure the messages of the
// failed groups, joined by "; ".
base::TStatus ReadAssemblySettings(TAssemblySettings& settings, TEnvironmentLookup lookup = nullptr);

}  // namespace server

#endif  // VELMARIN_SERVER_SETTINGS_H_
