// The database lost while serving: table requests get 503 with Retry-After
// while it is away, readiness answers 503 naming the database while the
// other endpoints keep serving, and the engine connects again by itself
// once it is back, with every acknowledged write still there. The cluster is the
// test's own, so that stopping it disturbs no other test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "http/constants.h"
#include "ops_site/ops_site.h"
#include "pg/pg_server.h"
#include "rest/call_record.h"
#include "rest/listener.h"
#include "server/orm_server.h"
#include "support/router_call.h"
#include "support/temp_folder.h"
#include "support/test_cluster.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace {

// A cluster of its own in a fresh folder, removed with it.
class TOwnCluster {
 public:
  TOwnCluster() {
    char folder[] = "/tmp/velmarin-pg-own.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    fFolder = folder;
    fStarted = Script("start") == 0;
  }
  ~TOwnCluster() {
    if (!fFolder.empty()) (void)Script("stop");
  }
  bool Started() const { return fStarted; }
  std::string Connection() const { return "host=" + fFolder + " port=5432 user=postgres dbname=postgres"; }
  int Script(const std::string& action) const {
    const std::string command =
        std::string(VELMARIN_SOURCE_DIR) + "/scripts/pg-cluster " + action + " '" + fFolder + "' >/dev/null";
    return std::system(command.c_str());
  }

 private:
  std::string fFolder;
  bool fStarted = false;
};

rest::TRestURIParams Call(server::TORMServer& server, std::string method, std::string url, std::string body = {}) {
  return testing_support::RouterCall(server, std::move(method), std::move(url), std::move(body));
}

wire::TReply Get(uint16_t port, const std::string& path) {
  return wire::Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The readiness reply once it has the status `status` (the watch asks once
// a second), or the last one after a few seconds.
wire::TReply AwaitReadiness(uint16_t port, int status) {
  wire::TReply reply;
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply = Get(port, "/health/ready");
    if (reply.fStatus == status) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return reply;
}

// The endpoints that need no table answer as ever.
void ExpectOtherEndpointsServe(uint16_t port, const std::string& when) {
  const wire::TReply faceva = wire::Exchange(port, wire::Post("/root/FaCeva", wire::kFaCevaRequest));
  EXPECT_EQ(faceva.fStatus, 200) << when;
  EXPECT_EQ(faceva.fBody, wire::kFaCevaReply) << when;
  EXPECT_EQ(Get(port, "/root/Stat").fStatus, 200) << when;
  const wire::TReply timestamp = Get(port, "/root/Timestamp");
  EXPECT_EQ(timestamp.fStatus, 200) << when;
  EXPECT_FALSE(timestamp.fBody.empty()) << when;
}

TEST(LostDatabaseTest, TableRequestsGet503UntilTheDatabaseIsBack) {
  VELMARIN_NEED_TEST_CLUSTER(shared_cluster);
  TOwnCluster cluster;
  ASSERT_TRUE(cluster.Started());
  testing_support::TTempFolder folder;
  server::TORMServerOptions options;
  options.fStore.fKind = pg::TStoreKind::kPostgres;
  options.fStore.fPg.fConnection = cluster.Connection() + " connect_timeout=2";
  options.fStore.fPg.fReaders = 1;
  server::TORMServer server((folder.Path() / "data").string(), "root", options);
  rest::TRestHttpServer listener(0, server, 2, http::kDefaultMaxBody);
  ops_site::InstallOperations(
      listener, server, {server.RootFolder(), &server.Model(), [&server] { return server.Store().Unreachable(); }, {}});
  listener.Start();
  ASSERT_EQ(Call(server, "POST", "root/QXV", R"({"Ident":"kept"})").OutStatus, 201);
  EXPECT_EQ(AwaitReadiness(listener.Port(), 200).fStatus, 200);

  ASSERT_EQ(cluster.Script("pause"), 0);
  const wire::TReply away = AwaitReadiness(listener.Port(), 503);
  EXPECT_EQ(away.fStatus, 503) << away.fBody;
  EXPECT_EQ(away.fBody.rfind("{\"status\":\"not ready\",\"reason\":\"the database is out of reach: PostgreSQL: ", 0),
            0U)
      << away.fBody;
  ExpectOtherEndpointsServe(listener.Port(), "while the database is away");
  for (const auto& [method, url, body] : {std::tuple<std::string, std::string, std::string>{"GET", "root/QXV/1", ""},
                                          {"POST", "root/QXV", R"({"Ident":"lost"})"},
                                          {"GET", "root/QXV/1", ""}}) {
    const rest::TRestURIParams call = Call(server, method, url, body);
    EXPECT_EQ(call.OutStatus, 503) << method << " " << url << ": " << call.OutBody;
    EXPECT_EQ(call.OutHead, "Retry-After: 5") << method << " " << url;
  }

  ASSERT_EQ(cluster.Script("resume"), 0);
  const wire::TReply back = AwaitReadiness(listener.Port(), 200);
  EXPECT_EQ(back.fStatus, 200) << back.fBody;
  EXPECT_EQ(back.fBody, "{\"status\":\"ready\"}");
  const rest::TRestURIParams row = Call(server, "GET", "root/QXV/1");
  EXPECT_EQ(row.OutStatus, 200) << row.OutBody;
  EXPECT_NE(row.OutBody.find("\"Ident\":\"kept\""), std::string::npos) << row.OutBody;
  const rest::TRestURIParams added = Call(server, "POST", "root/QXV", R"({"Ident":"after"})");
  EXPECT_EQ(added.OutStatus, 201) << added.OutBody;
  EXPECT_EQ(added.OutHead, "Location: QXV/2");
}

}  // namespace
