// The built executable as a real process in a temporary folder: readiness
// and status over a fake NOTIFY_SOCKET, signals as control requests, the
// data saved at SIGTERM and served again after a restart, a failed start,
// a failed save at stop, and --help / --version.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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

#include "server/setting_table.h"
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
  explicit TNotifyListener(std::string path) : fPath(std::move(path)) {
    // Close-on-exec keeps the launched child from inheriting this socket; it must reach it through
    // the path in NOTIFY_SOCKET.
    fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most size - 1 bytes are copied, so a terminating null
    // remains.
    std::strncpy(address.sun_path, fPath.c_str(), sizeof(address.sun_path) - 1);
    // A constructor cannot use ASSERT, so the result is kept for the test to check through
    // Bound(). Once bound, the socket queues messages, so those sent before the first Next() are
    // not lost.
    fBound = ::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~TNotifyListener() { ::close(fFd); }
  bool Bound() const { return fBound; }
  const std::string& Path() const { return fPath; }
  // The next message, or "" after `timeout_ms` without one.
  std::string Next(int timeout_ms = 20000) {
    pollfd ready{fFd, POLLIN, 0};
    // poll gives 0 at the timeout and -1 on an error; both end as "".
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[4096];
    // One recv takes one whole datagram, so two quick messages never run together.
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
  // The service puts its data and log folders beside its executable, so each test gets its own
  // copy and starts without earlier data. The output folder is separate from both.
  void SetUp() override {
    std::filesystem::copy_file(VELMARIN_BINARY, fExecutable);
    std::filesystem::create_directory(fOutput);
  }
  std::unique_ptr<TChildProcess> Launch(std::vector<std::string> environment, int port) {
    environment.push_back("VELMARIN_PORT=" + std::to_string(port));
    // systemd sets JOURNAL_STREAM for services that log to the journal. Taking it out gives the
    // child the same environment whether or not the tests themselves run under systemd.
    environment.push_back("-JOURNAL_STREAM");
    return std::make_unique<TChildProcess>(fExecutable, std::vector<std::string>{}, environment, fOutput.string());
  }
  // Waits until the port accepts (a child started without a notify socket).
  static bool WaitAccepting(int port) {
    // 400 attempts with 50 ms between them give a slow start about 20 seconds, the same limit as
    // the default of Next().
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (wire::TWireClient(static_cast<uint16_t>(port)).Connected()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string DataFile() { return testing_support::ReadWholeFile(fFolder.File("data/data.json")); }

  // Declared first because members are initialised in order of declaration and both paths below
  // are built from it.
  TTempFolder fFolder{"velmarin-process"};
  std::string fExecutable = fFolder.File("velmarin");
  std::filesystem::path fOutput = fFolder.Path() / "output";
};

TEST_F(TProcessFixture, NotifiesSignalsAndSavesAtSigterm) {
  TNotifyListener notify(fFolder.File("notify"));
  ASSERT_TRUE(notify.Bound());
  const int port = testing_support::FreePort();
  auto service = Launch({"NOTIFY_SOCKET=" + notify.Path()}, port);
  ASSERT_TRUE(service->Started());
  // Each Next() takes one message off the queue, so these calls check the order too: a missing or
  // additional message would shift all that follow.
  EXPECT_EQ(notify.Next(), "STATUS=Start pending");
  EXPECT_EQ(notify.Next(), "STATUS=Start pending");
  ASSERT_EQ(notify.Next(), "READY=1\nSTATUS=Running") << service->Stderr();
  // Ready means accepting: no retry needed.
  const wire::TReply added =
      wire::Exchange(static_cast<uint16_t>(port), wire::Post("/root/QXV", "{\"Ident\":\"saved at stop\"}"));
  ASSERT_EQ(added.fStatus, 201);
  // The location is relative to the root, with no leading "/root/"; the request after the restart
  // puts that in front.
  const std::string location = added.Header("Location");

  // SIGUSR1 pauses, SIGUSR2 continues, and SIGHUP asks for the current state. SIGHUP appears once
  // in each state, to show that it repeats the report and changes nothing.
  const struct {
    int fSignal;
    std::vector<std::string> fMessages;
  } controls[] = {
      {SIGUSR1, {"STATUS=Pause pending", "STATUS=Paused"}},
      {SIGHUP, {"STATUS=Paused"}},
      {SIGUSR2, {"STATUS=Continue pending", "READY=1\nSTATUS=Running"}},
      {SIGHUP, {"READY=1\nSTATUS=Running"}},
  };
  // The next signal goes out only after the messages of the one before have been read, so two
  // control requests are not pending together and the expected order stays fixed.
  for (const auto& control : controls) {
    service->Signal(control.fSignal);
    for (const std::string& message : control.fMessages) EXPECT_EQ(notify.Next(), message) << control.fSignal;
  }
  service->Signal(SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stop pending");
  EXPECT_EQ(notify.Next(), "STATUS=Stopped");
  ASSERT_TRUE(service->Wait());
  EXPECT_EQ(service->ExitStatus(), 0) << service->Stderr();
  // Read after the process has ended, so the file is complete. The row arrived over HTTP alone, so
  // finding it here shows that it was written out.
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
  // SIGINT must end the service as cleanly as SIGTERM did above, with status 0.
  again->Signal(SIGINT);
  ASSERT_TRUE(again->Wait());
  EXPECT_EQ(again->ExitStatus(), 0);
}

TEST_F(TProcessFixture, FailedStartsEndWithStatusOneAndTheirMessage) {
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // first launch. It stays there for both cases: the second still reports its settings, which
  // shows that they are checked before the folder is created. That case also has two bad settings,
  // and both appear in one message, joined by "; ".
  std::ofstream(fFolder.File("data")) << "a file where the folder should be";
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
    // The added newline makes the message end its line, so additional text after it would fail the
    // test.
    EXPECT_NE(service->Stderr().find(test.fMessage + "\n"), std::string::npos) << service->Stderr();
  }
}

TEST_F(TProcessFixture, StopWhoseSaveFailsSaysSoAndExitsNonZero) {
  const int port = testing_support::FreePort();
  auto service = Launch({"-NOTIFY_SOCKET"}, port);
  ASSERT_TRUE(WaitAccepting(port)) << service->Stderr();
  ASSERT_EQ(wire::Exchange(static_cast<uint16_t>(port), wire::Post("/root/QXV", "{\"Ident\":\"x\"}")).fStatus, 201);
  // Removed while the service runs, so the start has succeeded and just the save at SIGTERM can
  // fail.
  std::filesystem::remove_all(fFolder.Path() / "data");
  service->Signal(SIGTERM);
  ASSERT_TRUE(service->Wait());
  EXPECT_EQ(service->ExitStatus(), 1);
  // The match ends at the colon, since the cause that follows is not fixed here.
  EXPECT_NE(service->Stderr().find("Quorvex: Service failed on stop: the data could not be saved: "), std::string::npos)
      << service->Stderr();
}

TEST_F(TProcessFixture, HelpAndVersionInEveryFormPrintAndEnd) {
  for (const char* form : {"--version", "-version", "/VERSION", "-Version"}) {
    std::string out;
    ASSERT_EQ(testing_support::RunToEnd(fExecutable, {form}, {}, fOutput.string(), &out, nullptr), 0) << form;
    EXPECT_EQ(out, "velmarin 1.0.0\n") << form;
  }
  for (const char* form : {"--help", "/help", "-HELP", "/Help"}) {
    std::string out;
    // The added -install must lose to the help form: the output is the help text and the status is
    // 0.
    ASSERT_EQ(testing_support::RunToEnd(fExecutable, {form, "-install"}, {}, fOutput.string(), &out, nullptr), 0)
        << form;
    for (const char* expected : {"-INSTALL", "-UNINSTALL", "-SILENT", "-HELP", "-VERSION"}) {
      EXPECT_NE(out.find(expected), std::string::npos) << expected;
    }
    // Every setting on one whole line, with its default.
    for (const server::TSetting& setting : server::SettingTable()) {
      // The blanks on both sides keep a name from matching inside a longer one that starts the
      // same way.
      const size_t at = out.find("  " + setting.fName + " ");
      ASSERT_NE(at, std::string::npos) << setting.fName;
      // From the name to the end of its line. On a last line without a newline, find gives npos,
      // and substr then stops at the end of the text.
      const std::string line = out.substr(at, out.find('\n', at) - at);
      EXPECT_NE(line.find(setting.fMeaning + " (default: " + setting.fDefault + ")"), std::string::npos) << line;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "data")) << "none starts the service or locks the folder";
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "log"));
}

TEST_F(TProcessFixture, ASecondInstanceOnTheSameFolderIsRefused) {
  // The first also shows the warning for a variable that no setting reads.
  const int port = testing_support::FreePort();
  // The misspelt name is only warned about: the service still starts, and on the port from Launch.
  auto first = Launch({"-NOTIFY_SOCKET", "VELMARIN_PROT=9000"}, port);
  ASSERT_TRUE(WaitAccepting(port)) << first->Stderr();
  EXPECT_NE(first->Stderr().find("Quorvex: VELMARIN_PROT is set, but no setting of this name exists: ignored\n"),
            std::string::npos)
      << first->Stderr();
  const std::string holder = testing_support::ReadWholeFile(fFolder.File("data/velmarin.lock"));
  // Must not be empty, because the size() - 1 below would wrap around at zero.
  ASSERT_FALSE(holder.empty());

  // Given a port of its own, so that the refusal comes from the shared folder and not from a port
  // already taken.
  auto second = Launch({"-NOTIFY_SOCKET"}, testing_support::FreePort());
  ASSERT_TRUE(second->Wait());
  EXPECT_EQ(second->ExitStatus(), 1);
  // The lock file holds the PID and one final character, which substr drops: "4242\n" becomes
  // "4242".
  EXPECT_NE(second->Stderr().find("Quorvex: Service failed on start: the data folder " + fFolder.File("data") +
                                  " is in use by another instance (PID " + holder.substr(0, holder.size() - 1) + ")\n"),
            std::string::npos)
      << second->Stderr();
  // The first goes on serving, and once it has stopped the folder is free.
  EXPECT_EQ(wire::Exchange(static_cast<uint16_t>(port), wire::Post("/root/QXV", "{\"Ident\":\"x\"}")).fStatus, 201);
  first->Signal(SIGTERM);
  ASSERT_TRUE(first->Wait());
  EXPECT_EQ(first->ExitStatus(), 0);
  const int third_port = testing_support::FreePort();
  // Same folder, after the first instance has ended: the start succeeds, so the lock does not
  // outlive its holder.
  auto third = Launch({"-NOTIFY_SOCKET"}, third_port);
  ASSERT_TRUE(WaitAccepting(third_port)) << third->Stderr();
  third->Signal(SIGTERM);
  ASSERT_TRUE(third->Wait());
}

// True when a TCP connection to `address`:`port` is accepted.
bool Connects(int family, const char* address, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Large and aligned enough for either address family; zeroing it also clears the fields not set
  // below, such as the IPv6 scope.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &v4->sin_addr);
    length = sizeof(*v4);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address, &v6->sin6_addr);
    length = sizeof(*v6);
  }
  // The length is that of the structure really filled in, not of the larger storage.
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  ::close(fd);
  return connected;
}

TEST_F(TProcessFixture, ListensOnTheConfiguredAddressOnly) {
  const int port = testing_support::FreePort();
  auto service = Launch({"-NOTIFY_SOCKET", "VELMARIN_LISTEN_ADDRESS=127.0.0.2"}, port);
  bool up = false;
  // WaitAccepting takes a port but no address, so the wait is written out here with the same limit
  // of about 20 seconds.
  for (int attempt = 0; attempt < 400 && !up; ++attempt) {
    up = Connects(AF_INET, "127.0.0.2", port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up) << service->Stderr();
  // Tried only once the service is known to be up, so a refusal means that this address is not
  // listened on, not that the start is still going on.
  EXPECT_FALSE(Connects(AF_INET, "127.0.0.1", port));
  service->Signal(SIGTERM);
  ASSERT_TRUE(service->Wait());
  EXPECT_EQ(service->ExitStatus(), 0);

  // IPv6, where this machine has it.
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  // Creating an IPv6 socket can succeed on a machine where ::1 is not configured, so the probe
  // binds to it as well. The port is left at 0, which lets the kernel choose a free one.
  const bool has_ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)) == 0;
  if (probe >= 0) ::close(probe);
  // The skip leaves the test here; the IPv4 checks above have already run.
  if (!has_ipv6) GTEST_SKIP() << "no IPv6 loopback here";
  const int v6_port = testing_support::FreePort();
  auto v6 = Launch({"-NOTIFY_SOCKET", "VELMARIN_LISTEN_ADDRESS=::1"}, v6_port);
  // Still true from the IPv4 wait; without the reset the loop below would not run at all.
  up = false;
  for (int attempt = 0; attempt < 400 && !up; ++attempt) {
    up = Connects(AF_INET6, "::1", v6_port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(up) << v6->Stderr();
  EXPECT_FALSE(Connects(AF_INET, "127.0.0.1", v6_port));
  v6->Signal(SIGTERM);
  ASSERT_TRUE(v6->Wait());
}

}  // namespace
}  // namespace host
