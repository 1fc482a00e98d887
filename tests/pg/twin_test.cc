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

using pg_test::TMemoryTwin;
using pg_test::TPgRestServer;
using pg_test::TRequestStream;

class TwinTest : public pg_test::PgFixture {};

TEST_F(TwinTest, TwentyThousandRequestsGetTheSameReplies) {
  pg::TPgSettings settings;
  settings.fConnection = fConnectionString;
  settings.fSchema = fSchema;
  settings.fReaders = 2;
  TPgRestServer postgres(model::DataModel("root"), settings);
  TMemoryTwin memory;
  // The default rows carry the second each engine started in, and a slow
  // start may see the next one: both are given the same stamps first.
  rest::TRestServer* const both[] = {&postgres, &memory.fServer};
  for (const char* row : {"root/QXVKind/1", "root/QXVKind/2"}) {
    for (rest::TRestServer* server : both) {
      rest::TRestURIParams stamp;
      stamp.Method = "PUT";
      stamp.Url = row;
      stamp.InBody = R"({"Modified":135000000000,"Created":135000000000})";
      stamp.InHead = "RemoteIP: 127.0.0.1";
      server->URI(stamp);
      ASSERT_EQ(stamp.OutStatus, 200) << stamp.OutBody;
    }
  }
  TRequestStream stream(20260101);
  uint32_t memory_state = memory.fServer.InternalState();
  uint32_t postgres_state = postgres.InternalState();
  std::map<int, int> statuses;
  for (int i = 0; i < 20000; ++i) {
    rest::TRestURIParams request = stream.Next();
    rest::TRestURIParams on_memory = request;
    rest::TRestURIParams on_postgres = request;
    memory.fServer.URI(on_memory);
    postgres.URI(on_postgres);
    const std::string what = "request " + std::to_string(i) + ": " + request.Method + " " + request.Url + " " + request.InBody;
    ASSERT_EQ(on_postgres.OutStatus, on_memory.OutStatus) << what;
    ASSERT_EQ(on_postgres.OutHead, on_memory.OutHead) << what;
    ASSERT_EQ(on_postgres.OutBody, on_memory.OutBody) << what;
    ASSERT_EQ(on_postgres.OutInternalState - postgres_state, on_memory.OutInternalState - memory_state) << what;
    memory_state = on_memory.OutInternalState;
    postgres_state = on_postgres.OutInternalState;
    ++statuses[on_memory.OutStatus];
  }
  std::printf("20000 requests, the same replies; by status:");
  for (const auto& [status, count] : statuses) std::printf(" %d: %d", status, count);
  std::printf("\n");
  // The stream reaches every kind of answer.
  for (int status : {200, 201, 400, 404, 500}) EXPECT_GT(statuses[status], 100) << status;
}

}  // namespace
