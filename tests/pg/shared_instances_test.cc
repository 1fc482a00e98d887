// Two instances on one schema are one service: the LOCK marks, the
// BEGIN/END/ABORT mark and the internal state counter are the database's,
// one gate serves every write of both (a session holding it longer than a
// write waits gives each instance its 408 after the router's 5000 ms), and
// writes that share a transaction still get each its own answer. A reader
// pool that stays busy answers 503 and fails readiness meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ops/ops_counters.h"
#include "pg/pg_server.h"
#include "pg/schema.h"
#include "pg_fixture.h"
#include "rest/call_record.h"
#include "server/orm_server.h"
#include "support/router_call.h"
#include "support/temp_folder.h"

namespace {

class SharedInstancesTest : public pg_test::PgFixture {
 protected:
  static rest::TRestURIParams Call(server::TORMServer& server, std::string method, std::string url,
                                   std::string body = {}) {
    return testing_support::RouterCall(server, std::move(method), std::move(url), std::move(body));
  }
  testing_support::TTempFolder fFolderA;
  testing_support::TTempFolder fFolderB;
};

TEST_F(SharedInstancesTest, MarksAndTheCounterAreTheDatabasesSoBothInstancesSeeTheSame) {
  server::TORMServer a((fFolderA.Path() / "data").string(), "root", PostgresOptions());
  server::TORMServer b((fFolderB.Path() / "data").string(), "root", PostgresOptions());
  // The default rows were added once, by the first start.
  EXPECT_EQ(Call(b, "GET", "root?sql=SELECT%20COUNT(*)%20FROM%20QXVKind").OutBody, "[{\"Count(*)\":2}]\n");

  ASSERT_EQ(Call(a, "POST", "root/QXV", R"({"Ident":"row"})").OutStatus, 201);
  // A row locked through one is locked for the other; either unlocks it.
  EXPECT_EQ(Call(a, "LOCK", "root/QXV/1").OutStatus, 200);
  EXPECT_EQ(Call(b, "LOCK", "root/QXV/1").OutStatus, 400);
  EXPECT_EQ(Call(b, "UNLOCK", "root/QXV/1").OutStatus, 200);
  EXPECT_EQ(Call(a, "UNLOCK", "root/QXV/1").OutStatus, 400);
  EXPECT_EQ(Call(a, "LOCK", "root/QXV/1").OutStatus, 200);

  // One session's transaction mark, whichever instance sets it.
  EXPECT_EQ(Call(a, "BEGIN", "root").OutStatus, 200);
  EXPECT_EQ(Call(b, "BEGIN", "root").OutStatus, 400);
  EXPECT_EQ(Call(b, "ABORT", "root").OutStatus, 200);
  EXPECT_EQ(Call(a, "BEGIN", "root").OutStatus, 200);
  EXPECT_EQ(Call(b, "END", "root").OutStatus, 200);

  // The counter: a write through one moves it for both, by the steps of
  // one instance; a read changes nothing.
  const rest::TRestURIParams added = Call(a, "POST", "root/QXV", R"({"Ident":"two"})");
  const rest::TRestURIParams read = Call(b, "GET", "root/QXV/2");
  EXPECT_EQ(read.OutStatus, 200);
  EXPECT_EQ(read.OutInternalState, added.OutInternalState);
  const rest::TRestURIParams changed = Call(b, "PUT", "root/QXV/2", R"({"Ident":"changed"})");
  EXPECT_EQ(changed.OutInternalState, added.OutInternalState + 1);
  const rest::TRestURIParams listed = Call(a, "GET", "root/QXV?select=Ident");
  EXPECT_EQ(listed.OutInternalState, changed.OutInternalState);
  EXPECT_NE(listed.OutBody.find("changed"), std::string::npos) << listed.OutBody;
}

TEST_F(SharedInstancesTest, ASessionHoldingTheGateGivesEachInstanceItsTimeOut) {
  server::TORMServer a((fFolderA.Path() / "data").string(), "root", PostgresOptions());
  server::TORMServer b((fFolderB.Path() / "data").string(), "root", PostgresOptions());
  const std::string hold = "SELECT pg_advisory_lock(" + std::to_string(pg::AdvisoryLockKey(fSchema)) + ")";
  ASSERT_TRUE(fConnection.Exec(hold.c_str()).Ok());
  const uint64_t gate_timeouts = ops::Counters().fDatabase.GateTimeouts();
  const auto started = std::chrono::steady_clock::now();
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ASSERT_TRUE(fConnection.Exec("SELECT pg_advisory_unlock_all()").Ok());
  });
  std::map<char, rest::TRestURIParams> replies;
  std::map<char, std::chrono::steady_clock::duration> waited;
  std::thread through_b([&] {
    replies['b'] = Call(b, "POST", "root/QXV", R"({"Ident":"waits"})");
    waited['b'] = std::chrono::steady_clock::now() - started;
  });
  rest::TRestURIParams through_a = Call(a, "DELETE", "root/QXVKind/1");
  const auto waited_a = std::chrono::steady_clock::now() - started;
  through_b.join();
  releaser.join();

  for (const auto& [name, reply, wait] :
       {std::tuple{'a', through_a, waited_a}, std::tuple{'b', replies['b'], waited['b']}}) {
    EXPECT_EQ(reply.OutStatus, 408) << name << ": " << reply.OutBody;
    EXPECT_EQ(reply.OutBody, "{\r\n\"errorCode\":408,\r\n\"errorText\":\"Request Timeout\"\r\n}") << name;
    // The router's wait, not the holder's 6 s.
    EXPECT_GE(wait, std::chrono::milliseconds(4900)) << name;
    EXPECT_LT(wait, std::chrono::seconds(6)) << name;
  }
  EXPECT_EQ(ops::Counters().fDatabase.GateTimeouts(), gate_timeouts + 2);
  // Nothing of either refused write happened; both write again.
  EXPECT_EQ(Call(a, "GET", "root?sql=SELECT%20COUNT(*)%20FROM%20QXVKind").OutBody, "[{\"Count(*)\":2}]\n");
  EXPECT_EQ(Call(b, "POST", "root/QXV", R"({"Ident":"runs"})").OutStatus, 201);
  EXPECT_EQ(Call(a, "DELETE", "root/QXV/1").OutStatus, 200);
}

TEST_F(SharedInstancesTest, WritesSharingATransactionGetEachItsOwnAnswer) {
  server::TORMServer a((fFolderA.Path() / "data").string(), "root", PostgresOptions());
  server::TORMServer b((fFolderB.Path() / "data").string(), "root", PostgresOptions());
  // Every client adds the same names: each name is given once, whichever
  // instance and transaction carried the add, and every ID once.
  constexpr int kClients = 16;
  constexpr int kNames = 25;
  std::vector<std::vector<rest::TRestURIParams>> replies(kClients);
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      server::TORMServer& instance = client % 2 == 0 ? a : b;
      for (int name = 0; name < kNames; ++name) {
        replies[static_cast<size_t>(client)].push_back(
            Call(instance, "POST", "root/QXVKind", "{\"Name\":\"name" + std::to_string(name) + "\"}"));
        replies[static_cast<size_t>(client)].push_back(Call(instance, "POST", "root/QXV", R"({"Ident":"many"})"));
      }
    });
  }
  for (std::thread& client : clients) client.join();
  std::set<std::string> kinds;
  std::set<std::string> rows;
  int refused = 0;
  for (const auto& list : replies) {
    for (const rest::TRestURIParams& reply : list) {
      if (reply.OutHead.starts_with("Location: QXVKind/")) {
        EXPECT_EQ(reply.OutStatus, 201);
        EXPECT_TRUE(kinds.insert(reply.OutHead).second) << reply.OutHead;
      } else if (reply.OutHead.starts_with("Location: QXV/")) {
        EXPECT_EQ(reply.OutStatus, 201);
        EXPECT_TRUE(rows.insert(reply.OutHead).second) << reply.OutHead;
      } else {
        EXPECT_EQ(reply.OutStatus, 400) << reply.OutBody;
        ++refused;
      }
    }
  }
  EXPECT_EQ(kinds.size(), static_cast<size_t>(kNames));
  EXPECT_EQ(refused, kClients * kNames - kNames);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kClients * kNames));
  EXPECT_EQ(Value("SELECT count(*) FROM " + pg::QuoteIdentifier(fSchema) + ".qxv"), std::to_string(kClients * kNames));
  EXPECT_EQ(Value("SELECT max(id) FROM " + pg::QuoteIdentifier(fSchema) + ".qxvkind"), std::to_string(kNames + 2));
}

TEST_F(SharedInstancesTest, AReaderPoolThatStaysBusyAnswers503AndFailsReadiness) {
  server::TORMServer a((fFolderA.Path() / "data").string(), "root", PostgresOptions(1));
  auto& engine = dynamic_cast<pg::TPgServer&>(a.Store());
  const uint64_t timeouts = ops::Counters().fDatabase.PoolTimeouts();
  rest::TRestURIParams reply;
  {
    const pg::TPgServer::TRead held(engine);
    reply = Call(a, "GET", "root/QXVKind/1");
    EXPECT_NE(engine.Unreachable(), "");
  }
  EXPECT_EQ(reply.OutStatus, 503) << reply.OutBody;
  EXPECT_EQ(reply.OutHead, "Retry-After: 1");
  EXPECT_EQ(ops::Counters().fDatabase.PoolTimeouts(), timeouts + 1);
  EXPECT_NE(reply.OutBody.find("no reader connection free within 2000 ms"), std::string::npos) << reply.OutBody;
  // Writes have their own connection meanwhile; reads work once one is back.
  EXPECT_EQ(Call(a, "GET", "root/QXVKind/1").OutStatus, 200);
}

}  // namespace
