/*
 * Fills the store settings from the environment, on top of the defaults in TStoreSettings. Values
 * are gathered in a local copy that reaches the caller only once each check has passed, so a
 * failed read leaves the caller's settings as they were. The first value that fails decides the
 * message.
 */
#include "pg/settings.h"

#include <cstdlib>
#include <utility>

#include "base/text.h"

namespace pg {

base::TStatus ReadStoreSettings(TStoreSettings& settings, TEnvironmentLookup lookup) {
  if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };
  TStoreSettings read;
  if (const char* store = lookup("VELMARIN_STORE"); store != nullptr) {
    if (base::EqualsIgnoreCase(store, "memory")) {
      read.fKind = TStoreKind::kMemory;
    } else if (base::EqualsIgnoreCase(store, "postgres")) {
      read.fKind = TStoreKind::kPostgres;
    } else {
      return base::TStatus::Invalid(std::string("VELMARIN_STORE=\"") + store + "\": expected memory or postgres");
    }
  }
  if (const char* connection = lookup("VELMARIN_PG"); connection != nullptr) read.fPg.fConnection = connection;
  // Tested only after both variables are read. An empty VELMARIN_PG fails here like an unset one,
  // while the memory store needs neither.
  if (read.fKind == TStoreKind::kPostgres && read.fPg.fConnection.empty()) {
    return base::TStatus::Invalid("VELMARIN_STORE=postgres needs VELMARIN_PG, a libpq connection string");
  }
  if (const char* schema = lookup("VELMARIN_PG_SCHEMA"); schema != nullptr) {
    if (*schema == '\0') return base::TStatus::Invalid("VELMARIN_PG_SCHEMA=\"\": an empty schema name");
    read.fPg.fSchema = schema;
  }
  if (const char* pool = lookup("VELMARIN_PG_POOL"); pool != nullptr) {
    uint64_t readers = 0;
    // The range is checked on the 64-bit value, so the cast to int below cannot overflow: 256
    // passes, 0 and 257 do not.
    if (!base::ParseDecimal(pool, readers) || readers < 1 || readers > 256) {
      return base::TStatus::Invalid(std::string("VELMARIN_PG_POOL=\"") + pool + "\": expected 1 to 256 connections");
    }
    read.fPg.fReaders = static_cast<int>(readers);
  }
  for (auto [name, target] : {std::pair{"VELMARIN_PG_STATEMENT_TIMEOUT", &read.fPg.fStatementTimeoutMs},
                              std::pair{"VELMARIN_PG_IDLE_TIMEOUT", &read.fPg.fIdleInTransactionTimeoutMs}}) {
    const char* value = lookup(name);
    if (value == nullptr) continue;
    uint64_t ms = 0;
    // The limit is 24 hours (24 * 3600 * 1000 ms), which fits an int.
    if (!base::ParseDecimal(value, ms) || ms > 86'400'000) {
      return base::TStatus::Invalid(std::string(name) + "=\"" + value + "\": expected milliseconds, 0 to 86400000");
    }
    *target = static_cast<int>(ms);
  }
  settings = read;
  return base::TStatus::Ok();
}

}  // namespace pg
