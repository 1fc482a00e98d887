// No request value ever becomes SQL text: with every statement logged, a
// marker sent in request values shows only among a statement's parameters
// (hex-encoded, as binary parameters are logged), never in its text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "pg_fixture.h"
#include "rest/call_record.h"
#include "server/orm_server.h"
#include "support/router_call.h"
#include "support/temp_folder.h"

namespace {

// The test sends a marker through adds, selects and updates to a server whose connections log
// every statement, then reads the cluster's server.log line by line. The plain marker may stand on
// no line, and its hex form only on a line that lists parameters.
class NoSplicingTest : public pg_test::PgFixture {};

// Writes the high half of each byte first, so "s" (0x73) becomes "73". The unsigned char keeps
// bytes above 127 from giving a negative index.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST_F(NoSplicingTest, RequestValuesReachTheDatabaseOnlyAsParameters) {
  const char* socket_folder = std::getenv("PGHOST");
  ASSERT_NE(socket_folder, nullptr) << "the test cluster's folder (PGHOST) holds its server.log";
  const std::string log_path = std::string(socket_folder) + "/server.log";
  const std::string marker = "splice0marker";
  // Spliced into a quoted literal, the quote would end it and the rest would run as SQL; the
  // marker at the end makes the value findable in the log.
  const std::string hostile = "x'); DROP TABLE qxv; --" + marker;

  testing_support::TTempFolder folder;
  server::TORMServerOptions options;
  options.fStore.fKind = pg::TStoreKind::kPostgres;
  // The setting travels with the connection string, so it holds for this server's sessions and
  // leaves the cluster's configuration alone.
  options.fStore.fPg.fConnection = fConnectionString + " options='-c log_statement=all'";
  options.fStore.fPg.fSchema = fSchema;
  options.fStore.fPg.fReaders = 1;
  server::TORMServer server((folder.Path() / "data").string(), "root", options);
  const auto call = [&](std::string method, std::string url, std::string body) {
    return testing_support::RouterCall(server, std::move(method), std::move(url), std::move(body)).OutStatus;
  };
  EXPECT_EQ(call("POST", "root/QXV", "{\"Ident\":\"" + hostile + "\",\"MetaData\":\"" + hostile + "\"}"), 201);
  EXPECT_EQ(call("POST", "root/QXVKind", "{\"Name\":\"" + hostile + "\"}"), 201);
  EXPECT_EQ(call("GET", "root", "SELECT * FROM QXV WHERE Ident = '" + marker + "'"), 200);
  EXPECT_EQ(call("GET", "root", "SELECT * FROM QXVKind WHERE Name = '" + marker + "'"), 200);
  // This update and the next are refused with 400, and their values must stay out of the SQL text
  // all the same.
  EXPECT_EQ(call("PUT", "root/QXV?setname=Ident&set=" + marker + "&wherename=Ident&where=" + marker, ""), 400);
  EXPECT_EQ(call("PUT", "root/User/1/Data", hostile), 400);

  std::ifstream log(log_path);
  ASSERT_TRUE(log.is_open()) << log_path;
  std::string line;
  int as_parameters = 0;
  while (std::getline(log, line)) {
    EXPECT_EQ(line.find(marker), std::string::npos) << line;
    if (line.find(Hex(marker)) != std::string::npos) {
      EXPECT_NE(line.find("parameters:"), std::string::npos) << line;
      ++as_parameters;
    }
  }
  // Without a minimum, a log that recorded nothing would pass the loop above.
  EXPECT_GT(as_parameters, 4);
}

}  // namespace
