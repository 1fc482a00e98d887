// The service's server on the PostgreSQL engine: it serves the tables from
// the database, and a start that cannot use the database fails saying why.
#include "server/orm_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pg/pg_server.h"
#include "pg/schema.h"
#include "pg_fixture.h"
#include "rest/call_record.h"
#include "support/capturing_log.h"
#include "support/router_call.h"
#include "support/temp_folder.h"

namespace {

// The tests call the server's router directly, without sockets. Options aims a server at the
// fixture's schema but takes the connection string from the caller, so that a test can pass one
// that cannot work. The fixture's own fConnection acts as the outsider: it changes the stored
// table version, and it holds the advisory lock that a server's write has to wait for.
class OrmServerOnPostgresTest : public pg_test::PgFixture {
 protected:
  server::TORMServerOptions Options(std::string connection) const {
    server::TORMServerOptions options;
    options.fStore.fKind = pg::TStoreKind::kPostgres;
    options.fStore.fPg.fConnection = std::move(connection);
    options.fStore.fPg.fSchema = fSchema;
    options.fStore.fPg.fReaders = 1;
    return options;
  }
  static rest::TRestURIParams Call(server::TORMServer& server, std::string method, std::string url,
                                   std::string body = {}) {
    return testing_support::RouterCall(server, std::move(method), std::move(url), std::move(body));
  }
  testing_support::TTempFolder fFolder;
};

TEST_F(OrmServerOnPostgresTest, ServesTheTablesFromTheDatabaseAcrossRestarts) {
  {
    // The enclosing block destroys this server before the next one starts, so the row read later
    // must have come from the schema.
    server::TORMServer server((fFolder.Path() / "data").string(), "root", Options(fConnectionString));
    // The default rows are there, in the database.
    EXPECT_NE(Call(server, "GET", "root/QXVKind/2").OutBody.find("\"Name\":\"Todo\""), std::string::npos);
    rest::TRestURIParams added = Call(server, "POST", "root/QXV", R"({"Ident":"first"})");
    EXPECT_EQ(added.OutStatus, 201);
    EXPECT_EQ(Call(server, "PUT", "root/Flush").OutStatus, 200);
  }
  server::TORMServer again((fFolder.Path() / "data").string(), "root", Options(fConnectionString));
  const rest::TRestURIParams row = Call(again, "GET", "root/QXV/1");
  EXPECT_EQ(row.OutStatus, 200);
  EXPECT_NE(row.OutBody.find("\"Ident\":\"first\""), std::string::npos) << row.OutBody;
  // The default rows were added once.
  EXPECT_EQ(Call(again, "GET", "root?sql=SELECT%20COUNT(*)%20FROM%20QXVKind").OutBody, "[{\"Count(*)\":2}]\n");
  // With the tables in the database, no data file may appear in the data folder.
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "data" / "data.json"));
}

TEST_F(OrmServerOnPostgresTest, AStartThatCannotUseTheDatabaseFailsSayingWhy) {
  try {
    server::TORMServer server((fFolder.Path() / "data").string(), "root",
                              Options("host=/nonexistent-velmarin user=x password=s3cr3t-marker connect_timeout=2"));
    // Reached only when the constructor does not throw; an exception of another type would leave
    // the test and fail it as well.
    ADD_FAILURE() << "started without a database";
  } catch (const pg::EPgError& error) {
    const std::string message = error.what();
    // The message has to name the host that was tried, yet must not repeat the password from the
    // connection string.
    EXPECT_NE(message.find("/nonexistent-velmarin"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cr3t-marker"), std::string::npos) << message;
  }
  // No server has got as far as creating tables in this schema, so they are made here; the update
  // that follows needs the version row.
  ASSERT_TRUE(pg::EnsureSchema(fConnection, fSchema, *model::DataModel("root")).IsOk());
  ASSERT_TRUE(fConnection.Exec(("UPDATE \"" + fSchema + "\".velmarin_version SET version = 0").c_str()).Ok());
  try {
    server::TORMServer server((fFolder.Path() / "data").string(), "root", Options(fConnectionString));
    ADD_FAILURE() << "started on another version of the tables";
  } catch (const pg::EPgError& error) {
    EXPECT_NE(std::string(error.what()).find("holds version 0 of the tables"), std::string::npos) << error.what();
  }
}

TEST_F(OrmServerOnPostgresTest, AWriteWhoseLockWaitRunsOutGetsTheMemoryEnginesTimeOut) {
  // Longer than the 5000 ms a write waits, so both writes give up while their locks are still
  // held.
  constexpr auto kHeld = std::chrono::seconds(6);
  testing_support::TTempFolder memory_folder;
  server::TORMServer memory((memory_folder.Path() / "data").string(), "root", server::TORMServerOptions{});
  server::TORMServer postgres((fFolder.Path() / "data").string(), "root", Options(fConnectionString));
  testing_support::TCapturingLog log;
  // Another instance holds the database's write gate, another request the
  // memory engine's write lock, for longer than a write waits.
  const std::string hold = "SELECT pg_advisory_lock(" + std::to_string(pg::AdvisoryLockKey(fSchema)) + ")";
  // A session-level lock: it stays with fConnection across statements until the unlock below. Its
  // key is derived from the schema name, as the server's is.
  ASSERT_TRUE(fConnection.Exec(hold.c_str()).Ok());
  std::thread memory_holder([&memory, kHeld] {
    memory.WriteLock().Lock();
    std::this_thread::sleep_for(kHeld);
    memory.WriteLock().Unlock();
  });
  // Gives the holder thread time to take the memory engine's lock before the writer asks for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rest::TRestURIParams memory_reply;
  // Runs beside the PostgreSQL write, so that the two waits overlap instead of adding up.
  std::thread memory_writer([&] { memory_reply = Call(memory, "POST", "root/QXV", R"({"Ident":"waits"})"); });
  const auto started = std::chrono::steady_clock::now();
  const rest::TRestURIParams reply = Call(postgres, "POST", "root/QXV", R"({"Ident":"waits"})");
  // Checked below against 4900 ms, which leaves 100 ms of slack under the full wait.
  const auto waited = std::chrono::steady_clock::now() - started;
  // The reply is written by that thread, so it may be read only after the join.
  memory_writer.join();
  memory_holder.join();
  ASSERT_TRUE(fConnection.Exec("SELECT pg_advisory_unlock_all()").Ok());

  EXPECT_EQ(memory_reply.OutStatus, 408);
  // The memory engine's reply is the reference: status, headers and body must all be the same.
  EXPECT_EQ(reply.OutStatus, memory_reply.OutStatus) << reply.OutBody;
  EXPECT_EQ(reply.OutHead, memory_reply.OutHead);
  EXPECT_EQ(reply.OutBody, memory_reply.OutBody);
  // It waited the router's whole wait, and not for the holder.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  const std::vector<std::string> lines = log.Lines(diagnostics::TLogLevel::sllServer, "TimeOut ");
  // One line from each server; as both must read the same, it does not matter which gave up first.
  ASSERT_EQ(lines.size(), 2U) << log.Text();
  EXPECT_EQ(lines[0], "TimeOut TRestServerURIContext.Execute(execORMWrite) after 5000 ms");
  EXPECT_EQ(lines[1], lines[0]);
  // Nothing of the refused write reached the database; the next one runs.
  EXPECT_EQ(Call(postgres, "GET", "root?sql=SELECT%20COUNT(*)%20FROM%20QXV").OutBody, "[{\"Count(*)\":0}]\n");
  // With the advisory lock released above, the same add that timed out now succeeds.
  EXPECT_EQ(Call(postgres, "POST", "root/QXV", R"({"Ident":"waits"})").OutStatus, 201);
}

}  // namespace
