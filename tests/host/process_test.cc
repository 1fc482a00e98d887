// The built executable as a real process in a temporary folder: readiness
// and status over a fake NOTIFY_SOCKET, signals as control requests, the
// data saved at SIGTERM and served again after a restart, a failed start,
// a failed save at stop, and --help / --version.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace host {
namespace {

using testing_support::TChildProcess;
using testing_support::TTempFolder;

// A datagram socket standing in for the service manager's notify socket.
class TNotifyListener {
 public:
  // Binds at once, so a child launched afterwards finds the socket and its first message waits in
  // the queue. A failure is only recorded; the caller asks Bound() before going on.
  explicit TNotifyListener(std::string path) : fPath(std::move(path)) {
    // Datagrams keep their borders, so one recv yields one message. SOCK_CLOEXEC keeps the
    // descriptor out of the launched service.
    fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left alone, so the path stays terminated; a
    // longer one would be cut.
    std::strncpy(address.sun_path, fPath.c_str(), sizeof(address.sun_path) - 1);
    fBound = ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~TNotifyListener() { ::close(fFd); }
  bool Bound() const { return fBound; }
  const std::string& Path() const { return fPath; }
  // The next message, or "" after `timeout_ms` without one.
  std::string Next(int timeout_ms = 20000) {
    pollfd ready{fFd, POLLIN, 0};
    // Both a timeout (0) and an error (-1) end as "", which matches none of the messages the tests
    // expect.
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[4096];
    const ssize_t size = ::recv(fFd, buffer, sizeof(buffer), 0);
    return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : "";
  }

 private:
  std::string fPath;
  int fFd = -1;
  bool fBound = false;
};

// A copy of the built executable in a fresh folder: its data and log
// folders appear beside it.
class TProcessFixture : public ::testing::Test {
 protected:
  // The service creates its folders beside its executable, so running a copy keeps each test's
  // data apart from the build folder and from other tests.
  void SetUp() override {
    std::filesystem::copy_file(VELMARIN_BINARY, fExecutable);
    std::filesystem::create_directory(fOutput);
  }
  std::unique_ptr<TChildProcess> Launch(std::vector<std::string> environment, int port) {
    environment.push_back("VELMARIN_PORT=" + std::to_string(port));
    // A leading minus marks a variable the child runs without. systemd sets JOURNAL_STREAM for
    // output that goes to its journal; the tests read the service's notes from stderr, so a value
    // inherited from the test run must not reach it.
    environment.push_back("-JOURNAL_STREAM");
    return std::make_unique<TChildProcess>(fExecutable, std::vector<std::string>{}, environment, fOutput.string());
  }
  // Waits until the port accepts (a child started without a notify socket).
  static bool WaitAccepting(int port) {
    // 400 attempts with 50 ms between them allow about 20 seconds, the same patience as Next().
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (wire::TWireClient(static_cast<uint16_t>(port)).Connected()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string DataFile() { return testing_support::ReadWholeFile(fFolder.File("data/data.json")); }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order of their declaration.
  TTempFolder fFolder{"velmarin-process"};
  std::string fExecutable = fFolder.File("velmarin");
  std::filesystem::path fOutput = fFolder.Path() / "output";
};

// Follows one life of the service through its messages, then starts a second process on the same
// folder to show that the row came from disk.
TEST_F(TProcessFixture, NotifiesSignalsAndSavesAtSigterm) {
  TNotifyListener notify(fFolder.File("notify"));
  ASSERT_TRUE(notify.Bound());
  const int port = testing_support::FreePort();
  auto service = Launch({"NOTIFY_SOCKET=" + notify.Path()}, port);
  ASSERT_TRUE(service->Started());
  // The start reports its pending state twice, and the message text carries no checkpoint, so the
  // two look alike.
  EXPECT_EQ(notify.Next(), "STATUS=Start pending");
  EXPECT_EQ(notify.Next(), "STATUS=Start pending");
  // ASSERT, because the request below is sent once and relies on the port being open.
  ASSERT_EQ(notify.Next(), "READY=1\nSTATUS=Running") << service->Stderr();
  // Ready means accepting: no retry needed.
  const wire::TReply added =
      wire::Exchange(static_cast<uint16_t>(port), wire::Post("/root/QXV", "{\"Ident\":\"saved at stop\"}"));
  ASSERT_EQ(added.fStatus, 201);
  // Kept for the second process, which must serve the row under the same relative address.
  const std::string location = added.Header("Location");

  // Pause and continue announce a pending state first. SIGHUP only asks for the current state, so
  // the same signal gives Paused the first time and Running the second.
  const struct {
    int fSignal;
    std::vector<std::string> fMessages;
  } controls[] = {
      {SIGUSR1, {"STATUS=Pause pending", "STATUS=Paused"}},
      {SIGHUP, {"STATUS=Paused"}},
      {SIGUSR2, {"STATUS=Continue pending", "READY=1\nSTATUS=Running"}},
      {SIGHUP, {"READY=1\nSTATUS=Running"}},
  };
  // All messages of one signal are read before the next is sent. Signals have no order among
  // themselves while pending, so sending them together would make the sequence uncertain.
  for (const auto& control : controls) {
    service->Signal(control.fSignal);
    for (const std::string& message : control.fMessages) EXPECT_EQ(notify.Next(), message) << control.fSignal;
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stop pending");
  EXPECT_EQ(notify.Next(), "STATUS=Stopped");
  ASSERT_TRUE(service->Wait());
  EXPECT_EQ(service->ExitStatus(), 0) << service->Stderr();
  // Read only after the process has ended, when the save at stop is complete.
  EXPECT_NE(DataFile().find("saved at stop"), std::string::npos);
  const std::string notes = service->Stderr();
  EXPECT_NE(notes.find("Quorvex: Service create ... "), std::string::npos) << notes;
  EXPECT_NE(notes.find("Quorvex: Service destroy ... "), std::string::npos) << notes;
  EXPECT_TRUE(std::filesystem::is_directory(fFolder.Path() / "log"));

  // Started again, by hand this time (no notify socket): the row is served.
  const int second_port = testing_support::FreePort();
  auto again = Launch({"-NOTIFY_SOCKET"}, second_port);
  ASSERT_TRUE(WaitAccepting(second_port)) << again->Stderr();
  const wire::TReply row =
      wire::Exchange(static_cast<uint16_t>(second_port), "GET /root/" + location + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(row.fStatus, 200);
  EXPECT_NE(row.fBody.find("saved at stop"), std::string::npos) << row.fBody;
  // SIGINT, as from Ctrl+C, must end in the same orderly stop as SIGTERM, with status 0.
  again->Signal(SIGINT);
  ASSERT_TRUE(again->Wait());
  EXPECT_EQ(again->ExitStatus(), 0);
}

TEST_F(TProcessFixture, FailedStartsEndWithStatusOneAndTheirMessage) {
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // first launch. It stays for both cases.
  std::ofstream(fFolder.File("data")) << "a file where the folder should be";
  // The blocking file is still there in the second case, yet the settings are what is reported:
  // they are checked before the folder is created. Both bad settings appear in one message, joined
  // by "; ", so neither hides the other.
  const struct {
    std::vector<std::string> fEnvironment;
    std::string fMessage;
  } cases[] = {
      {{}, "Quorvex: Service failed on start: Impossible to create folder " + fFolder.File("data/")},
      {{"VELMARIN_MAX_BODY=1MB", "VELMARIN_UPLOAD_PATH="},
       "Quorvex: Service failed on start: VELMARIN_MAX_BODY=\"1MB\": not a size in bytes (a decimal number); "
       "VELMARIN_UPLOAD_PATH=\"\": an empty path"},
  };
  for (const auto& test : cases) {
    auto service = Launch(test.fEnvironment, testing_support::FreePort());
    ASSERT_TRUE(service->Wait());
    EXPECT_EQ(service->ExitStatus(), 1);
    // The added newline pins the end of the message, so further text on that line would fail.
    EXPECT_NE(service->Stderr().find(test.fMessage + "\n"), std::string::npos) << service->Stderr();
  }
}

TEST_F(TProcessFixture, StopWhoseSaveFailsSaysSoAndExitsNonZero) {
  const int port = testing_support::FreePort();
  auto service = Launch({"-NOTIFY_SOCKET"}, port);
  ASSERT_TRUE(WaitAccepting(port)) << service->Stderr();
  // Gives the service a row to save at stop; the 201 shows that it was accepted into memory.
  ASSERT_EQ(wire::Exchange(static_cast<uint16_t>(port), wire::Post("/root/QXV", "{\"Ident\":\"x\"}")).fStatus, 201);
  // Removed while the service runs, so the start succeeds and only the save at stop meets the
  // missing folder.
  std::filesystem::remove_all(fFolder.Path() / "data");
  service->Signal(SIGTERM);
  ASSERT_TRUE(service->Wait());
  EXPECT_EQ(service->ExitStatus(), 1);
  // Only the fixed beginning is compared; the cause that follows is left open.
  EXPECT_NE(service->Stderr().find("Quorvex: Service failed on stop: the data could not be saved: "), std::string::npos)
      << service->Stderr();
}

TEST_F(TProcessFixture, HelpAndVersion) {
  std::string out;
  ASSERT_EQ(testing_support::RunToEnd(fExecutable, {"--version"}, {}, fOutput.string(), &out, nullptr), 0);
  EXPECT_EQ(out, "velmarin 1.0.0\n");
  ASSERT_EQ(testing_support::RunToEnd(fExecutable, {"--help"}, {}, fOutput.string(), &out, nullptr), 0);
  for (const char* expected : {"-INSTALL", "-UNINSTALL", "-SILENT", "VELMARIN_PORT", "VELMARIN_UNIT_DIR"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected;
  }
  // Starting the service would have created this folder beside the executable.
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "data")) << "neither starts the service";
}

}  // namespace
}  // namespace host
