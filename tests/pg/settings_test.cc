/*
 * Feeds the settings reader made-up environments through a lookup function, so the process's own
 * environment is not consulted by these lookups. A table of cases comes first, each pairing
 * variables with the exact error text they must give, or with none. A last read with only the
 * engine and its connection string then shows what the remaining settings default to.
 */
#include "pg/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(StoreSettingsTest, ReadsTheEngineAndRefusesWhatItCannotUse) {
  struct {
    // Variables absent from the map count as unset, which differs from set but empty: no schema
    // name is accepted, an empty one is refused.
    std::map<std::string, std::string> fEnvironment;
    std::string fError;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {{{"VELMARIN_STORE", "Postgres"}, {"VELMARIN_PG", "host=/tmp"}, {"VELMARIN_PG_POOL", "256"}}, ""},
      {{{"VELMARIN_STORE", "disk"}}, "VELMARIN_STORE=\"disk\": expected memory or postgres"},
      {{{"VELMARIN_STORE", "postgres"}}, "VELMARIN_STORE=postgres needs VELMARIN_PG, a libpq connection string"},
      {{{"VELMARIN_PG_SCHEMA", ""}}, "VELMARIN_PG_SCHEMA=\"\": an empty schema name"},
      {{{"VELMARIN_PG_POOL", "0"}}, "VELMARIN_PG_POOL=\"0\": expected 1 to 256 connections"},
      {{{"VELMARIN_PG_STATEMENT_TIMEOUT", "0"}, {"VELMARIN_PG_IDLE_TIMEOUT", "86400000"}}, ""},
      {{{"VELMARIN_PG_STATEMENT_TIMEOUT", "10s"}},
       "VELMARIN_PG_STATEMENT_TIMEOUT=\"10s\": expected milliseconds, 0 to 86400000"},
      {{{"VELMARIN_PG_IDLE_TIMEOUT", "-1"}}, "VELMARIN_PG_IDLE_TIMEOUT=\"-1\": expected milliseconds, 0 to 86400000"},
  };
  for (const auto& c : cases) {
    pg::TStoreSettings settings;
    // The pointer handed back points into the case's own map, which outlives the call.
    const base::TStatus status = pg::ReadStoreSettings(settings, [&](const char* name) -> const char* {
      auto found = c.fEnvironment.find(name);
      return found == c.fEnvironment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(status.IsOk() ? std::string() : status.Message(), c.fError);
  }
  pg::TStoreSettings settings;
  ASSERT_TRUE(pg::ReadStoreSettings(settings, [](const char* name) -> const char* {
                const std::string n = name;
                if (n == "VELMARIN_STORE") return "postgres";
                if (n == "VELMARIN_PG") return "host=/run/pg password=secret";
                // Everything else is unset, so the schema, reader count and time-outs checked
                // below are defaults.
                return nullptr;
              }).IsOk());
  EXPECT_EQ(settings.fKind, pg::TStoreKind::kPostgres);
  EXPECT_EQ(settings.fPg.fConnection, "host=/run/pg password=secret");
  EXPECT_EQ(settings.fPg.fSchema, "velmarin");
  EXPECT_EQ(settings.fPg.fReaders, 4);
  EXPECT_EQ(settings.fPg.fStatementTimeoutMs, 10000);
  EXPECT_EQ(settings.fPg.fIdleInTransactionTimeoutMs, 5000);
}

}  // namespace
