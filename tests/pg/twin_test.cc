// The twin test: the same seeded stream of table requests goes to a router
// over the memory engine and to one over the PostgreSQL engine; every
// reply (status, head, body) must be the same byte for byte, and the
// internal state must move by the same steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "pg_fixture.h"
#include "twin_requests.h"

namespace {

using pg_test::CompareTwins;
using pg_test::GiveDefaultRowsOneStamp;
using pg_test::TMemoryTwin;
using pg_test::TPgRestServer;

class TwinTest : public pg_test::PgFixture {};

TEST_F(TwinTest, TwentyThousandRequestsGetTheSameReplies) {
  pg::TPgSettings settings;
  settings.fConnection = fConnectionString;
  settings.fSchema = fSchema;
  settings.fReaders = 2;
  TPgRestServer postgres(model::DataModel("root"), settings);
  TMemoryTwin memory;
  GiveDefaultRowsOneStamp({&postgres, &memory.fServer});
  ASSERT_FALSE(HasFatalFailure());
  std::map<int, int> statuses;
  CompareTwins(memory, {&postgres}, 20000, statuses);
  ASSERT_FALSE(HasFatalFailure());
  std::printf("20000 requests, the same replies; by status:");
  for (const auto& [status, count] : statuses) std::printf(" %d: %d", status, count);
  std::printf("\n");
  // The stream reaches every kind of answer.
  for (int status : {200, 201, 400, 404, 500}) EXPECT_GT(statuses[status], 100) << status;
}

}  // namespace
