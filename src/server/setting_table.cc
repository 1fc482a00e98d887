#include "server/setting_table.h"

#include <cstdlib>

#include "diagnostics/log_settings.h"
#include "gateways/settings.h"
#include "http/constants.h"
#include "journal/settings.h"
#include "server/settings.h"
#include "transport/constants.h"

namespace server {
namespace {

std::vector<TSetting> BuildTable() {
  using std::to_string;
  return {
      {"VELMARIN_PORT", to_string(transport::kDefaultPort), "listening TCP port"},
      {"VELMARIN_LISTEN_ADDRESS", "every address", "the IPv4 or IPv6 address to listen on"},
      {"VELMARIN_POLLERS", "0", "poller groups of the transport; 0: one per CPU the process may run on"},
      {"VELMARIN_MAX_BODY", to_string(http::kDefaultMaxBody), "largest request body, in bytes (larger: 413)"},
      {"VELMARIN_MAX_CONNECTIONS", to_string(transport::kDefaultMaxConnections), "open client connections at most"},
      {"VELMARIN_MEMORY_BUDGET", to_string(transport::kDefaultMemoryBudget),
       "bytes of bodies being received and replies being sent (past it: 503)"},
      {"VELMARIN_UPLOAD_PATH", kDefaultUploadPath, "the file that uploads replace (relative: to the executable)"},
      {"VELMARIN_ADVERT_HOST", "unset: every send fails", "host[:port] of the JSON SMS gateway"},
      {"VELMARIN_SOAP_URL", "unset: every send fails", "https URL of the SOAP SMS gateway"},
      {"VELMARIN_SOAP_ALLOW_HTTP", "0", "1 lets VELMARIN_SOAP_URL be plain http (a gateway on this host)"},
      {"VELMARIN_CA_FILE", "the system's roots", "PEM file of trusted roots for the gateways' TLS"},
      {"VELMARIN_GATEWAY_CONCURRENCY", to_string(gateways::kDefaultGatewayConcurrency),
       "gateway calls in flight at once (past it: 503)"},
      {"VELMARIN_DURABILITY", "journal", "journal (a write is answered once on disk) or flush"},
      {"VELMARIN_JOURNAL_CHECKPOINT_MB", to_string(journal::kDefaultCheckpointMB),
       "journal size in MiB that rewrites data.json; 0: never"},
      {"VELMARIN_STORE", "memory", "memory (data.json and the journal) or postgres"},
      {"VELMARIN_PG", "unset", "libpq connection string of the postgres store"},
      {"VELMARIN_PG_SCHEMA", "velmarin", "schema of the postgres store's tables"},
      {"VELMARIN_PG_POOL", "4", "reader connections of the postgres store (one writer besides)"},
      {"VELMARIN_PG_STATEMENT_TIMEOUT", "10000", "ms a statement of the postgres store may run (0: the database's)"},
      {"VELMARIN_PG_IDLE_TIMEOUT", "5000",
       "ms a postgres transaction may stay idle before the database ends it (0: the database's)"},
      {"VELMARIN_LOG_LEVEL", "verbose", "verbose, info, warning, error or off"},
      {"VELMARIN_LOG_ROTATE_MB", to_string(diagnostics::kDefaultLogRotateMB),
       "rotate the log file at this many MiB; 0: one unbounded file per run"},
      {"VELMARIN_LOG_KEEP", to_string(diagnostics::kDefaultLogKeep), "rotated log files kept"},
      {"VELMARIN_UNIT_DIR", "/etc/systemd/system", "where -INSTALL writes quorvex.service"},
  };
}

}  // namespace

const std::vector<TSetting>& SettingTable() {
  static const std::vector<TSetting> table = BuildTable();
  return table;
}

bool IsKnownSetting(std::string_view name) {
  for (const TSetting& setting : SettingTable()) {
    if (setting.fName == name) return true;
  }
  return false;
}

const char* LookupSetting(const char* name) { return IsKnownSetting(name) ? std::getenv(name) : nullptr; }

std::vector<std::string> UnknownSettings(const char* const* environment) {
  std::vector<std::string> unknown;
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (!text.starts_with("VELMARIN_")) continue;
    const std::string_view name = text.substr(0, text.find('='));
    if (!IsKnownSetting(name)) unknown.emplace_back(name);
  }
  return unknown;
}

}  // namespace server
