// A connection to the test cluster and a schema of the test's own, dropped
// with everything in it when the fixture goes, and the options of a router
// on that schema.
#ifndef VELMARIN_TESTS_PG_PG_FIXTURE_H_
#define VELMARIN_TESTS_PG_PG_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "pg/connection.h"
#include "server/orm_server.h"
#include "support/test_cluster.h"

namespace pg_test {

class PgFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMARIN_NEED_TEST_CLUSTER(connection);
    fConnectionString = connection;
    const base::TStatus status = fConnection.Open(fConnectionString);
    ASSERT_TRUE(status.IsOk()) << status.Message();
    static std::atomic<int> serial{0};
    fSchema = "t" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
  }
  void TearDown() override {
    if (!fConnection.IsOpen()) return;
    const std::string drop = "DROP SCHEMA IF EXISTS " + pg::QuoteIdentifier(fSchema) + " CASCADE";
    (void)fConnection.Exec(drop.c_str());
  }

  // The single value of a statement's first row, as text ("" and a test
  // failure when there is none).
  std::string Value(const std::string& sql) {
    pg::TPgResult result = fConnection.Exec(sql.c_str());
    if (!result.Ok() || result.Rows() < 1) {
      ADD_FAILURE() << sql << ": " << result.ErrorText();
      return {};
    }
    return std::string(result.Value(0, 0));
  }

  // A router on this test's schema with `readers` reader connections.
  server::TORMServerOptions PostgresOptions(int readers = 2) const {
    server::TORMServerOptions options;
    options.fStore.fKind = pg::TStoreKind::kPostgres;
    options.fStore.fPg.fConnection = fConnectionString;
    options.fStore.fPg.fSchema = fSchema;
    options.fStore.fPg.fReaders = readers;
    return options;
  }

  std::string fConnectionString;
  pg::TPgConnection fConnection;
  std::string fSchema;
};

}  // namespace pg_test

#endif  // VELMARIN_TESTS_PG_PG_FIXTURE_H_
