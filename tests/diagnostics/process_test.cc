// The built executable with its real log: start-up, request and stop lines
// in order after SIGTERM; a log folder that cannot be created, and a full
// log file system, both leave the service serving.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

// Starts the built service as a child process and checks it from outside, by its replies, its exit
// status and the log files it leaves. Each test takes a temporary folder and a port, constructs a
// TServiceProcess, polls WaitServing and exchanges requests over the wire. It then calls Stop, and
// the log is read only after that, when the process has ended and can add nothing more. The
// service is declared after its folder, so the child is killed and reaped before the folder's
// destructor runs.
extern char** environ;

namespace {

using testing_support::ReadWholeFile;
using testing_support::TTempFolder;

// The body is exactly 48 bytes, matching its Content-Length, and the first test looks for the same
// number in the log as "in=48 B"; change all three together.
constexpr std::string_view kFaCeva =
    "POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 48\r\n"
    "Connection: close\r\n\r\n{\"TipDocument\":\"F\",\"Documente\":[{\"Items\":[{}]}]}";

// Binds to port 0, so the kernel picks an unused loopback port, and getsockname reads the number
// back. The socket is closed because the service has to bind that port itself.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The executable copied into a folder of its own (its data and log folders
// land beside it), run with VELMARIN_PORT set; stopped with SIGTERM.
class TServiceProcess {
 public:
  TServiceProcess(const std::filesystem::path& folder, uint16_t port, std::vector<std::string> extra = {})
      : fPort(port) {
    const std::filesystem::path executable = folder / "velmarin";
    std::filesystem::copy_file(VELMARIN_BINARY, executable, std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> environment = {"VELMARIN_PORT=" + std::to_string(port), "VELMARIN_LOG_LEVEL=verbose"};
    environment.insert(environment.end(), extra.begin(), extra.end());
    // Inherited VELMARIN_ variables are dropped, so settings in the shell that runs the tests
    // cannot compete with the port and log level given here.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("VELMARIN_", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    // The pointers are taken only once the list is complete: a later insertion could move the
    // strings and leave envp dangling.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = executable.string();
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&fPid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) fPid = -1;
  }
  // Ends a child that Stop did not reap, for example when a failed assertion left the test early.
  // The guard matters because kill with -1 would signal every process the test may signal. The
  // waitpid keeps a killed child from staying as a zombie.
  ~TServiceProcess() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, nullptr, 0);
    }
  }

  // True once the service answers, within `seconds`.
  bool WaitServing(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A failed spawn leaves fPid at -1, so the wait gives up at once. The time is checked between
    // exchanges only, so a slow exchange can overrun the deadline. Each probe is a real request
    // that the service may log.
    while (fPid > 0 && std::chrono::steady_clock::now() < deadline) {
      if (wire::Exchange(fPort, kFaCeva).fStatus == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // SIGTERM, then the exit status (-1 when it did not end within 10 s).
  int Stop() {
    kill(fPid, SIGTERM);
    // 200 polls of 50 ms make the 10 s. On a timeout fPid is kept, so the destructor still kills
    // the child.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        // Once reaped, the number may be reused by another process, so it is forgotten before the
        // destructor can signal it.
        fPid = -1;
        // Death by signal is reported as 128 plus the signal: an unhandled SIGTERM (15) gives 143,
        // which cannot pass for the clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  uint16_t fPort;
  pid_t fPid = -1;
};

// A missing folder, or a plain file in its place, gives an empty list instead of an exception. The
// order is unspecified, so callers first require exactly one file.
std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

TEST(ProcessLogTest, HoldsStartRequestAndStopLinesInOrder) {
  TTempFolder folder("velmarin-process");
  const uint16_t port = FreePort();
  TServiceProcess service(folder.Path(), port);
  ASSERT_TRUE(service.WaitServing(20));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wire::Exchange(port, kFaCeva).fStatus, 200);
  // A client that names its own address is not believed: the line shows the
  // connection's (none for 127.0.0.1).
  wire::Exchange(port,
                 "POST /root/FaCeva HTTP/1.1\r\nHost: x\r\nRemoteIP: 10.9.8.7\r\nContent-Length: 2\r\n"
                 "Connection: close\r\n\r\n{}");
  // Credentials in the query, the body and the Authorization header.
  wire::Exchange(port,
                 "POST /root/FaCeva?AuthKey=query-s3cret&x=1 HTTP/1.1\r\nHost: x\r\n"
                 "Authorization: Bearer header-s3cret\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 22\r\nConnection: close\r\n\r\nAuthKey=body-s3cret&y=");
  ASSERT_EQ(service.Stop(), 0);

  const std::vector<std::filesystem::path> files = LogFiles(folder.Path() / "log");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("velmarin 2", 0), 0u) << files[0];
  EXPECT_EQ(files[0].extension(), ".log");
  const std::string log = ReadWholeFile(files[0].string());
  size_t at = 0;
  for (std::string_view line :
       {"\nTDiagLog 1.0.0 ", "  +    Create TRestHttpServer (root) on port ",
        " http  \tTHttpSocketServer initialized for root", " info  SetThreadName ",
        "  +    URI POST root/FaCeva in=48 B", " srvr  \t  POST root/FaCeva Method=200 out=75 B in ",
        " ret   \t[{\"Mama\":\"Ondrela\"", " info  Stop on signal TERM"}) {
    // Each search begins where the previous match ended, so a line that is present but too early
    // counts as missing. The assertion leaves the test before npos could enter the offset sum.
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n" << log;
    at = found + line.size();
  }
  EXPECT_NE(log.find("URI POST root/FaCeva?AuthKey=***&x=1 in=22 B"), std::string::npos);
  // The query, body and header credentials share the ending "s3cret", so this one search covers
  // all three.
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("10.9.8.7"), std::string::npos) << log;
}

TEST(ProcessLogTest, NoSecretReachesTheLogFile) {
  TTempFolder folder("velmarin-process");
  const uint16_t port = FreePort();
  TServiceProcess service(folder.Path(), port,
                          {"MY_DSN=postgres://app:dsn-s3cret@db/x", "PG_CONN=host=db password=conn-s3cret dbname=x"});
  ASSERT_TRUE(service.WaitServing(20));
  const wire::TReply added = wire::Exchange(
      port, wire::Post("/root/User", R"({"LogonName":"ion","PasswordHashHexa":"hash-s3cret","DisplayName":"Ion"})"));
  ASSERT_EQ(added.fStatus, 201);
  const std::string location = added.Header("Location");
  for (const std::string& target : {"/root/" + location, std::string("/root/User?select=*")}) {
    const wire::TReply row = wire::Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(row.fStatus, 200);
    // The hash must really be in the reply; otherwise its absence from the log would prove nothing
    // about masking.
    EXPECT_NE(row.fBody.find("hash-s3cret"), std::string::npos) << "the reply itself is not masked: " << row.fBody;
  }
  ASSERT_EQ(service.Stop(), 0);

  const std::vector<std::filesystem::path> files = LogFiles(folder.Path() / "log");
  ASSERT_EQ(files.size(), 1u);
  const std::string log = ReadWholeFile(files[0].string());
  EXPECT_NE(log.find("MY_DSN=postgres://app:***@db/x"), std::string::npos);
  EXPECT_NE(log.find("PG_CONN=host=db password=*** dbname=x"), std::string::npos);
  EXPECT_NE(log.find("\"DisplayName\":\"Ion\""), std::string::npos) << "the row's reply line is logged";
  EXPECT_NE(log.find("\"PasswordHashHexa\":\"***\""), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(ProcessLogTest, ALogFolderThatCannotBeCreatedLeavesTheServiceServing) {
  TTempFolder folder("velmarin-process");
  // A file where the folder should be.
  std::FILE* blocker = std::fopen(folder.File("log").c_str(), "w");
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);
  const uint16_t port = FreePort();
  TServiceProcess service(folder.Path(), port);
  // The first line waits for the 30 attempts of about three seconds.
  ASSERT_TRUE(service.WaitServing(30));
  EXPECT_EQ(wire::Exchange(port, kFaCeva).fStatus, 200);
  EXPECT_EQ(service.Stop(), 0);
  // The blocker is still a plain file, so the service neither replaced it nor made a folder there.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("log")));
}

TEST(ProcessLogTest, AFullLogFileSystemLeavesTheServiceServing) {
  TTempFolder folder("velmarin-process");
  const std::filesystem::path log_folder = folder.Path() / "log";
  std::filesystem::create_directory(log_folder);
  // Mounting needs privileges, so the test is skipped without them. The 32 KiB limit is under 82
  // bytes for each of the 400 requests below. The two request lines expected by the first test
  // already hold 85 bytes of matched text, or 34000 in total, so the log outgrows the space.
  if (mount("tmpfs", log_folder.c_str(), "tmpfs", 0, "size=32k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  {
    const uint16_t port = FreePort();
    TServiceProcess service(folder.Path(), port);
    EXPECT_TRUE(service.WaitServing(20));
    int served = 0;
    for (int i = 0; i < 400; ++i) served += wire::Exchange(port, kFaCeva).fStatus == 200;
    EXPECT_EQ(served, 400);
    EXPECT_EQ(service.Stop(), 0);
    const std::vector<std::filesystem::path> files = LogFiles(log_folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_LE(std::filesystem::file_size(files[0]), 32u * 1024);
  }
  // Comes after the inner block, whose end destroys the service, and before the temporary folder's
  // destructor. MNT_DETACH detaches the mount even if something still holds it busy.
  umount2(log_folder.c_str(), MNT_DETACH);
}

}  // namespace
