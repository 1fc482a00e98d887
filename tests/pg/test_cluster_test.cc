// The cluster the suite runs against is the throwaway one scripts/test
// starts: reachable through libpq, on its socket alone, without fsync.
#include "support/test_cluster.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

namespace {

// Deleters let unique_ptr release libpq's objects on each way out, including a failed ASSERT. A
// connection that failed to open still needs PQfinish.
struct TConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct TResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};

// A failed query comes back as text starting with "error: ", so it cannot pass for the empty
// listen_addresses expected below.
std::string Setting(PGconn* connection, const char* statement) {
  std::unique_ptr<PGresult, TResultClearer> result(PQexec(connection, statement));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    return std::string("error: ") + PQerrorMessage(connection);
  }
  // The value is copied into the string before the result that owns it is cleared.
  return PQgetvalue(result.get(), 0, 0);
}

TEST(TestClusterTest, IsTheThrowawayClusterOnItsSocketWithoutFsync) {
  VELMARIN_NEED_TEST_CLUSTER(connection_string);
  std::unique_ptr<PGconn, TConnectionCloser> connection(PQconnectdb(connection_string.c_str()));
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  EXPECT_EQ(Setting(connection.get(), "SHOW listen_addresses"), "");
  EXPECT_EQ(Setting(connection.get(), "SHOW fsync"), "off");
  // Integer division leaves the major version: 150004 / 10000 = 15.
  EXPECT_EQ(Setting(connection.get(), "SELECT current_setting('server_version_num')::int / 10000"), "15");
}

}  // namespace
