// Which engine keeps the tables, read from the environment at start:
//   VELMARIN_STORE      memory (the data file and its journal, the default)
//                       or postgres
//   VELMARIN_PG         libpq connection string, required with postgres; a
//                       password belongs in libpq's password file or
//                       variable, and is never logged or shown
//   VELMARIN_PG_SCHEMA  the schema of the tables (default velmarin)
//   VELMARIN_PG_POOL    reader connections (default 4, 1 to 256)
//   VELMARIN_PG_STATEMENT_TIMEOUT  ms a statement may run (default 10000)
//   VELMARIN_PG_IDLE_TIMEOUT       ms a transaction may stay idle before
//                       the database ends its session (default 5000): a
//                       stalled instance cannot keep the write gate
//   (0 for either: the database's own setting)
// A value that cannot be used stops the start; the message never repeats
// VELMARIN_PG's value.
#ifndef VELMARIN_PG_SETTINGS_H_
#define VELMARIN_PG_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"

namespace pg {

struct TPgSettings {
  std::string fConnection;           // libpq connection string
  std::string fSchema = "velmarin";  // the schema of the tables
  int fReaders = 4;                  // reader connections
  int fStatementTimeoutMs = 10000;
  int fIdleInTransactionTimeoutMs = 5000;
};

enum class TStoreKind : uint8_t { kMemory, kPostgres };

struct TStoreSettings {
  TStoreKind fKind = TStoreKind::kMemory;
  TPgSettings fPg;
};

// Reads a variable (tests give their own); null when unset.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

base::TStatus ReadStoreSettings(TStoreSettings& settings, TEnvironmentLookup lookup = nullptr);

}  // namespace pg

#endif  // VELMARIN_PG_SETTINGS_H_
