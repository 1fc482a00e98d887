// Three instances on one schema answer as one service: the twin test's
// stream of requests, dealt round-robin to three routers over the
// PostgreSQL engine that share a schema (each with its own connections and
// its own write lock), gets the memory router's replies byte for byte, and
// the internal state moves by the memory router's steps whichever instance
// answers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "pg/pg_fixture.h"
#include "pg/twin_requests.h"

namespace {

using pg_test::CompareTwins;
using pg_test::GiveDefaultRowsOneStamp;
using pg_test::TMemoryTwin;
using pg_test::TPgRestServer;

class ThreeInstanceTwinTest : public pg_test::PgFixture {};

TEST_F(ThreeInstanceTwinTest, RequestsSpreadOverThreeGetTheMemoryReplies) {
  pg::TPgSettings settings;
  settings.fConnection = fConnectionString;
  settings.fSchema = fSchema;
  settings.fReaders = 2;
  std::array<std::unique_ptr<TPgRestServer>, 3> instances;
  for (auto& instance : instances) instance = std::make_unique<TPgRestServer>(model::DataModel("root"), settings);
  TMemoryTwin memory;
  // The first instance added the default rows; the others found them.
  GiveDefaultRowsOneStamp({instances[0].get(), &memory.fServer});
  ASSERT_FALSE(HasFatalFailure());
  std::map<int, int> statuses;
  CompareTwins(memory, {instances[0].get(), instances[1].get(), instances[2].get()}, 20000, statuses);
  ASSERT_FALSE(HasFatalFailure());
  std::printf("20000 requests over three instances, the same replies; by status:");
  for (const auto& [status, count] : statuses) std::printf(" %d: %d", status, count);
  std::printf("\n");
}

}  // namespace
