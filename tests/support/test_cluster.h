// The throwaway PostgreSQL cluster that scripts/test starts (scripts/
// pg-cluster): its libpq connection string comes in VELMARIN_TEST_PG.
// A test that needs it skips without it, except under CI=true, where a
// PostgreSQL case that cannot run is a failure.
#ifndef VELMARIN_TESTS_SUPPORT_TEST_CLUSTER_H_
#define VELMARIN_TESTS_SUPPORT_TEST_CLUSTER_H_

#include <optional>
#include <string>

namespace testing_support {

// The connection string, or nullopt when no cluster was started.
std::optional<std::string> TestClusterConnection();
// True under CI=true.
bool ClusterRequired();

}  // namespace testing_support

// Declares `connection` (std::string) as the cluster's connection string,
// or skips the test (fails it under CI=true) when there is none.
#define VELMARIN_NEED_TEST_CLUSTER(connection)                                         \
  std::string connection;                                                              \
  if (std::optional<std::string> found = ::testing_support::TestClusterConnection()) { \
    connection = std::move(*found);                                                    \
  } else if (::testing_support::ClusterRequired()) {                                   \
    FAIL() << "no PostgreSQL test cluster (VELMARIN_TEST_PG) under CI=true";           \
  } else {                                                                             \
    GTEST_SKIP() << "no PostgreSQL test cluster: scripts/test starts one";             \
  }

#endif  // VELMARIN_TESTS_SUPPORT_TEST_CLUSTER_H_
