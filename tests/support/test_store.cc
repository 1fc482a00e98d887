#include "support/test_store.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "pg/connection.h"

namespace testing_support {

bool TablesOnPostgres() {
  const char* store = std::getenv("VELMARIN_TEST_STORE");
  return store != nullptr && std::string_view(store) == "postgres";
}

TTestStore::TTestStore() {
  if (!TablesOnPostgres()) return;
  std::optional<std::string> connection = TestClusterConnection();
  if (!connection) {
    fMissing = true;
    return;
  }
  // Test programs run side by side (ctest -j): the process ID keeps their
  // schemas apart, the serial the servers of one program.
  static std::atomic<int> serial{0};
  fSettings.fKind = pg::TStoreKind::kPostgres;
  fSettings.fPg.fConnection = std::move(*connection);
  fSettings.fPg.fSchema = "w" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  fSettings.fPg.fReaders = 2;
}

TTestStore::~TTestStore() {
  if (fSettings.fKind != pg::TStoreKind::kPostgres) return;
  pg::TPgConnection connection;
  if (!connection.Open(fSettings.fPg.fConnection).IsOk()) return;
  const std::string drop = "DROP SCHEMA IF EXISTS " + pg::QuoteIdentifier(fSettings.fPg.fSchema) + " CASCADE";
  (void)connection.Exec(drop.c_str());
}

}  // namespace testing_support
