// The engine that the table tests of the wire suite run on. The GCC build
// registers those tests twice (tests/CMakeLists.txt): once on the memory
// engine, once with VELMARIN_TEST_STORE=postgres on the test cluster, where
// every server gets a schema of its own, dropped with all it holds when the
// TTestStore goes.
#ifndef VELMARIN_TESTS_SUPPORT_TEST_STORE_H_
#define VELMARIN_TESTS_SUPPORT_TEST_STORE_H_

#include <string>

#include "pg/settings.h"
#include "support/test_cluster.h"

namespace testing_support {

// True when this run is the PostgreSQL one.
bool TablesOnPostgres();

class TTestStore {
 public:
  // The memory engine, or a fresh schema on the cluster (when there is
  // one; see Missing).
  TTestStore();
  ~TTestStore();
  TTestStore(const TTestStore&) = delete;
  TTestStore& operator=(const TTestStore&) = delete;

  // The settings of a server on this store; every server given them shares
  // the same tables (a restart sees what the last one left).
  const pg::TStoreSettings& Settings() const { return fSettings; }
  // True on the PostgreSQL run without a cluster: the test must skip, or
  // fail under CI=true (VELMARIN_NEED_TEST_STORE).
  bool Missing() const { return fMissing; }

 private:
  pg::TStoreSettings fSettings;
  bool fMissing = false;
};

}  // namespace testing_support

// In a test body or SetUp: skips (fails under CI=true) when `store` is the
// PostgreSQL one and no cluster was started.
#define VELMARIN_NEED_TEST_STORE(store)                                        \
  if ((store).Missing()) {                                                     \
    if (::testing_support::ClusterRequired()) {                                \
      FAIL() << "no PostgreSQL test cluster (VELMARIN_TEST_PG) under CI=true"; \
    } else {                                                                   \
      GTEST_SKIP() << "no PostgreSQL test cluster: scripts/test starts one";   \
    }                                                                          \
  }

#endif  // VELMARIN_TESTS_SUPPORT_TEST_STORE_H_
