// Adds over real sockets on the PostgreSQL engine: a unique text far longer
// than an ordinary index takes is accepted and still unique, and clients
// adding to one table at once, through two instances sharing the database,
// never get the same ID.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pg_fixture.h"
#include "server/orm_server.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace {

// Each test puts TORMServer instances that use the fixture's schema behind a TWireServer and talks
// to them through TWireClient sockets, so a request travels from HTTP text to a table row and
// back. Send serves the single-client test and records a missing reply as a failure. The
// concurrent test gathers the Location headers per thread, compares them only after the threads
// have joined, and finally asks the database itself how many distinct ids it holds.
class ConcurrentAddsTest : public pg_test::PgFixture {
 protected:
  static wire::TReply Send(wire::TWireClient& client, const std::string& request) {
    wire::TReply reply;
    // The request is cut to 40 characters because one that carries the 3072-byte name would flood
    // the message. The failure does not end the test, so the caller's own checks on the reply
    // still run.
    if (!client.Send(request) || !client.ReadReply(reply)) ADD_FAILURE() << "no reply to " << request.substr(0, 40);
    return reply;
  }
  testing_support::TTempFolder fFolder;
};

TEST_F(ConcurrentAddsTest, AUniqueTextOfThreeKilobytesIsAddedAndStaysUnique) {
  server::TORMServer server((fFolder.Path() / "data").string(), "root", PostgresOptions());
  wire::TWireServer wire(server);
  wire::TWireClient client(wire.Port());
  ASSERT_TRUE(client.Connected());
  const std::string name(3072, 'n');
  const wire::TReply added = Send(client, wire::Post("/root/QXVKind", "{\"Name\":\"" + name + "\"}"));
  EXPECT_EQ(added.fStatus, 201) << added.fBody;
  const std::string location = added.Header("Location");
  ASSERT_FALSE(location.empty());
  // Location comes without the root, in the form QXV/2, so the root is put before it.
  const wire::TReply row = Send(client, "GET /root/" + location + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(row.fStatus, 200);
  EXPECT_NE(row.fBody.find("\"Name\":\"" + name + "\""), std::string::npos);
  // The same text in other case is the same name: refused.
  const wire::TReply again = Send(client, wire::Post("/root/QXVKind", "{\"Name\":\"" + std::string(3072, 'N') + "\"}"));
  EXPECT_NE(again.fStatus, 201) << again.fBody;
}

TEST_F(ConcurrentAddsTest, ClientsAddingAtOnceThroughTwoInstancesNeverShareAnID) {
  constexpr int kClients = 20;
  constexpr int kAddsEach = 10;
  testing_support::TTempFolder other_folder;
  server::TORMServer first((fFolder.Path() / "data").string(), "root", PostgresOptions());
  server::TORMServer second((other_folder.Path() / "data").string(), "root", PostgresOptions());
  wire::TWireServer first_wire(first);
  wire::TWireServer second_wire(second);
  // Sized before the threads start: each thread writes only the slot of its own number, so no lock
  // is needed.
  std::vector<std::vector<std::string>> locations(kClients);
  std::vector<int> refused(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    const uint16_t port = (c % 2 == 0 ? first_wire : second_wire).Port();
    clients.emplace_back([&, c, port] {
      wire::TWireClient client(port);
      for (int i = 0; i < kAddsEach && client.Connected(); ++i) {
        const std::string body = "{\"Ident\":\"c" + std::to_string(c) + "-" + std::to_string(i) + "\"}";
        wire::TReply reply;
        // A client that breaks off here counts nothing as refused; the total of 200 expected below
        // is what exposes its missing adds.
        if (!client.Send(wire::Post("/root/QXV", body)) || !client.ReadReply(reply, false, 30000)) break;
        if (reply.fStatus == 201) {
          locations[static_cast<size_t>(c)].push_back(reply.Header("Location"));
        } else {
          ++refused[static_cast<size_t>(c)];
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  std::set<std::string> distinct;
  size_t added = 0;
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(refused[static_cast<size_t>(c)], 0) << "client " << c;
    added += locations[static_cast<size_t>(c)].size();
    distinct.insert(locations[static_cast<size_t>(c)].begin(), locations[static_cast<size_t>(c)].end());
  }
  EXPECT_EQ(added, static_cast<size_t>(kClients * kAddsEach));
  // The set drops duplicates, so one ID given out twice would leave 199 against 200.
  EXPECT_EQ(distinct.size(), added);
  EXPECT_EQ(Value("SELECT count(DISTINCT id) FROM " + pg::QuoteIdentifier(fSchema) + ".qxv"),
            std::to_string(kClients * kAddsEach));
}

}  // namespace
