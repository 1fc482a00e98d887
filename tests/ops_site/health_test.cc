// /health/live and /health/ready through the real listener, and what the
// operations endpoints leave alone: other verbs, other paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ops/ops_counters.h"
#include "ops_site/ops_fixture.h"
#include "support/wire_server.h"

namespace ops_site_test {
namespace {

TEST(HealthTest, LiveAndReadyWhileServing) {
  wire::TWireServer server;
  const wire::TReply live = Get(server.Port(), "/health/live");
  EXPECT_EQ(live.fStatus, 200);
  EXPECT_EQ(live.fBody, "{\"status\":\"live\"}");
  const wire::TReply ready = Get(server.Port(), "/health/ready");
  EXPECT_EQ(ready.fStatus, 200);
  EXPECT_EQ(ready.fBody, "{\"status\":\"ready\"}");
  EXPECT_EQ(ready.Header("Content-Type"), "application/json; charset=UTF-8");
}

TEST(HealthTest, NotReadyWithoutAWritableDataFolderOrAfterAFailedSave) {
  wire::TWireServer server;
  const std::filesystem::path data = server.DataFolder() / "data";
  const std::filesystem::path moved = server.DataFolder() / "data-away";
  std::filesystem::rename(data, moved);
  const wire::TReply missing = Get(server.Port(), "/health/ready");
  EXPECT_EQ(missing.fStatus, 503);
  EXPECT_EQ(missing.fBody.rfind("{\"status\":\"not ready\",\"reason\":\"the data folder is not writable: ", 0), 0u)
      << missing.fBody;
  std::filesystem::rename(moved, data);
  EXPECT_EQ(Get(server.Port(), "/health/ready").fStatus, 200);

  // A failed data file write, until the next one succeeds; likewise a
  // failed journal sync.
  ops::Counters().fFlush.Done(10, false);
  const wire::TReply failed = Get(server.Port(), "/health/ready");
  EXPECT_EQ(failed.fStatus, 503);
  EXPECT_EQ(failed.fBody, "{\"status\":\"not ready\",\"reason\":\"the latest write of the data file failed\"}");
  ops::Counters().fFlush.Done(10, true);
  ops::Counters().fJournal.SyncDone(3, false);
  EXPECT_EQ(Get(server.Port(), "/health/ready").fBody,
            "{\"status\":\"not ready\",\"reason\":\"the latest journal sync failed\"}");
  ops::Counters().fJournal.SyncDone(3, true);
  EXPECT_EQ(Get(server.Port(), "/health/ready").fStatus, 200);
  // The liveness probe does not care.
  EXPECT_EQ(Get(server.Port(), "/health/live").fStatus, 200);
}

TEST(HealthTest, OtherVerbsAndPathsOutsideTheRoot) {
  wire::TWireServer server;
  const wire::TReply post = wire::Exchange(server.Port(), wire::Post("/metrics", "{}"));
  EXPECT_EQ(post.fStatus, 405);
  EXPECT_EQ(post.Header("Allow"), "GET");
  // Everything else outside the root is answered as before: 404, no body.
  for (const char* path : {"/health", "/metrics/x", "/docs/../etc/passwd", "/docs/package.json", "/openapi.yaml"}) {
    const wire::TReply reply = Get(server.Port(), path);
    EXPECT_EQ(reply.fStatus, 404) << path;
    EXPECT_EQ(reply.fBody, "") << path;
  }
}

}  // namespace
}  // namespace ops_site_test
