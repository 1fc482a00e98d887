// The service started on a role that logs in with a password (scripts/
// pg-cluster's velmarin_password, scram-sha-256): with a wrong password,
// wherever it is given, the start fails with libpq's reason; with the right
// one it serves. Neither password ever shows on standard output or error or
// in the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pg_fixture.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"

namespace {

constexpr const char* kWrong = "wrong-pw-5Zq81Kd";
constexpr const char* kRight = "right-pw-Hb27xMv";
constexpr const char* kRefused = "password authentication failed for user \"velmarin_password\"";
// The same as the log's exception line quotes it.
constexpr const char* kRefusedInLog = "password authentication failed for user \\\"velmarin_password\\\"";

// Every file of the log folder, one after the other.
std::string LogText(const std::filesystem::path& folder) {
  std::string text;
  if (!std::filesystem::is_directory(folder)) return text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) text += testing_support::ReadWholeFile(entry.path().string());
  }
  return text;
}

class WrongPasswordTest : public pg_test::PgFixture {
 protected:
  void SetUp() override {
    PgFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string set = std::string("ALTER ROLE velmarin_password PASSWORD '") + kRight + "'";
    // The cases run as parallel tests: two ALTER ROLE of the one role at
    // once may refuse one ("tuple concurrently updated"), so it is tried again.
    pg::TPgResult result = fConnection.Exec(set.c_str());
    for (int attempt = 0; !result.Ok() && attempt < 50; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      result = fConnection.Exec(set.c_str());
    }
    ASSERT_TRUE(result.Ok()) << "scripts/pg-cluster makes the role: " << result.ErrorText();
    std::filesystem::copy_file(VELMARIN_BINARY, fExecutable);
    std::filesystem::create_directory(fOutput);
    std::ofstream(fPassFile) << "*:*:*:velmarin_password:" << kWrong << "\n";
    ::chmod(fPassFile.c_str(), 0600);
  }

  // The service's environment on the password role; `extra` adds to it.
  std::vector<std::string> Environment(const std::string& connection_tail, std::vector<std::string> extra, int port) {
    extra.insert(extra.end(), {"VELMARIN_STORE=postgres",
                               "VELMARIN_PG=" + fConnectionString + " user=velmarin_password" + connection_tail,
                               "VELMARIN_PG_SCHEMA=" + fSchema, "VELMARIN_PORT=" + std::to_string(port),
                               "-NOTIFY_SOCKET", "-JOURNAL_STREAM"});
    return extra;
  }

  testing_support::TTempFolder fFolder{"velmarin-password"};
  std::string fExecutable = fFolder.File("velmarin");
  std::string fOutput = fFolder.File("output");
  std::string fPassFile = fFolder.File("pgpass");
};

TEST_F(WrongPasswordTest, AWrongPasswordFailsTheStartWithLibpqsReasonAndShowsNowhere) {
  const struct {
    const char* fName;
    std::string fConnectionTail;
    std::vector<std::string> fEnvironment;
  } cases[] = {
      {"PGPASSWORD", "", {std::string("PGPASSWORD=") + kWrong, "-PGPASSFILE"}},
      {"in the connection string", std::string(" password=") + kWrong, {"-PGPASSWORD", "-PGPASSFILE"}},
      {"PGPASSFILE", "", {"-PGPASSWORD", "PGPASSFILE=" + fPassFile}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fName);
    std::string out, err;
    const int status = testing_support::RunToEnd(
        fExecutable, {}, Environment(c.fConnectionTail, c.fEnvironment, testing_support::FreePort()), fOutput, &out,
        &err);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(kRefused), std::string::npos) << err;
    EXPECT_EQ(out.find(kWrong), std::string::npos) << out;
    EXPECT_EQ(err.find(kWrong), std::string::npos) << err;
  }
  const std::string log = LogText(fFolder.Path() / "log");
  EXPECT_NE(log.find(kRefusedInLog), std::string::npos) << log;
  EXPECT_EQ(log.find(kWrong), std::string::npos) << log;
}

TEST_F(WrongPasswordTest, TheRightPasswordServesAndShowsNowhere) {
  const int port = testing_support::FreePort();
  testing_support::TChildProcess service(
      fExecutable, {}, Environment("", {std::string("PGPASSWORD=") + kRight, "-PGPASSFILE"}, port), fOutput);
  ASSERT_TRUE(service.Started());
  wire::TReply kind;
  for (int attempt = 0; attempt < 400 && kind.fStatus != 200; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kind = wire::Exchange(static_cast<uint16_t>(port), "GET /root/QXVKind/2 HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  EXPECT_EQ(kind.fStatus, 200) << service.Stderr();
  EXPECT_NE(kind.fBody.find("\"Name\":\"Todo\""), std::string::npos) << kind.fBody;
  service.Signal(SIGTERM);
  ASSERT_TRUE(service.Wait());
  EXPECT_EQ(service.ExitStatus(), 0) << service.Stderr();
  EXPECT_EQ(service.Stdout().find(kRight), std::string::npos);
  EXPECT_EQ(service.Stderr().find(kRight), std::string::npos) << service.Stderr();
  const std::string log = LogText(fFolder.Path() / "log");
  EXPECT_NE(log.find("PGPASSWORD="), std::string::npos) << "the environment line";
  EXPECT_EQ(log.find(kRight), std::string::npos) << log;
}

}  // namespace
