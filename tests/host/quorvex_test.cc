// The service object against the test doubles: the status reports of a
// start, a stop, a pause and its continuation, the notes, a failed start,
// and the release of the server at stop (the data file written, or a
// failure when it cannot be).
#include "host/quorvex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_service_host.h"
#include "support/temp_folder.h"
#include "support/wire_client.h"
#include "support/wire_server.h"

namespace host {
namespace {

using testing_support::ReadWholeFile;
using testing_support::TFakeEventLog;
using testing_support::TFakeServiceControlManager;
using testing_support::TTempFolder;

// A service object whose executable folder is a temporary one and whose
// listener takes a free port.
class TQuorvexFixture : public ::testing::Test {
 protected:
  TQuorvexOptions Options() {
    TQuorvexOptions options;
    options.fExecutableFolder = fFolder.Path().string() + "/";
    options.fReadSettings = [](server::TAssemblySettings& settings) {
      settings.fTransport.fPort = 0;
      return base::TStatus::Ok();
    };
    options.fWorkerThreads = 4;
    return options;
  }
  // Runs the service on a thread of its own; returns once it reports running.
  void Start(TQuorvex& service) {
    fRunner = std::thread([this, &service] { fExitStatus = service.Run(); });
    ASSERT_TRUE(fManager.WaitReports(3)) << fManager.Reports();
    ASSERT_EQ(service.Status(), TCurrentStatus::csRunning);
  }
  // Asks for a stop and waits for the service's end.
  void Stop(uint32_t code = SERVICE_CONTROL_STOP) {
    fManager.Inject(code);
    fRunner.join();
  }
  std::string DataFile() { return ReadWholeFile(fFolder.File("data/data.json")); }

  TTempFolder fFolder{"quorvex"};
  TFakeServiceControlManager fManager;
  TFakeEventLog fEventLog;
  std::thread fRunner;
  int fExitStatus = -1;
};

bool IsTimeNote(const std::string& note, std::string_view prefix) {
  // "<prefix>hh:nn:ss"
  if (note.size() != prefix.size() + 8 || note.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string time = note.substr(prefix.size());
  return time[2] == ':' && time[5] == ':' && isdigit(time[0]) && isdigit(time[7]);
}

TEST_F(TQuorvexFixture, StartServesAndStopSavesTheRowsBeforeReportingStopped) {
  {
    TQuorvex service(fManager, fEventLog, Options());
    Start(service);
    const uint16_t port = service.HTTPServer->Port();
    const wire::TReply added = wire::Exchange(port, wire::Post("/root/QXVKind", "{\"Name\":\"Urgent\"}"));
    EXPECT_EQ(added.fStatus, 201);
    EXPECT_EQ(added.Header("Location"), "QXVKind/3");
    EXPECT_EQ(DataFile().find("Urgent"), std::string::npos) << "not yet written";
    Stop();
    EXPECT_EQ(fExitStatus, 0);
    // Written before the service reported stopped, and the port is closed.
    EXPECT_NE(DataFile().find("Urgent"), std::string::npos);
    EXPECT_FALSE(wire::TWireClient(port).Connected());
  }
  // start-pending twice (checkpoints 1 and 2, no controls), running,
  // stop-pending, stopped; wait hint 5000 in every report.
  EXPECT_EQ(fManager.Reports(), "2/0/1/5000 2/0/2/5000 4/7/0/5000 3/7/0/5000 1/7/0/5000");
  const std::vector<std::string> notes = fEventLog.Notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(IsTimeNote(notes[0], "S Service create ... ")) << notes[0];
  EXPECT_TRUE(IsTimeNote(notes[1], "S Service destroy ... ")) << notes[1];
  EXPECT_TRUE(std::filesystem::is_directory(fFolder.Path() / "data/blob"));
  EXPECT_TRUE(std::filesystem::is_directory(fFolder.Path() / "log"));
}

TEST_F(TQuorvexFixture, PauseLeavesTheListenerAnsweringAndContinueResumes) {
  TQuorvex service(fManager, fEventLog, Options());
  Start(service);
  const uint16_t port = service.HTTPServer->Port();
  fManager.Inject(SERVICE_CONTROL_PAUSE);
  ASSERT_TRUE(fManager.WaitReports(5));
  EXPECT_EQ(service.Status(), TCurrentStatus::csPaused);
  EXPECT_EQ(wire::Exchange(port, wire::Post("/root/FaCeva", wire::kFaCevaRequest)).fBody, wire::kFaCevaReply);
  fManager.Inject(SERVICE_CONTROL_INTERROGATE);
  ASSERT_TRUE(fManager.WaitReports(6));
  fManager.Inject(200);  // a code of the service's own: accepted, no report
  fManager.Inject(SERVICE_CONTROL_CONTINUE);
  ASSERT_TRUE(fManager.WaitReports(8));
  EXPECT_EQ(service.Status(), TCurrentStatus::csRunning);
  Stop(SERVICE_CONTROL_SHUTDOWN);
  EXPECT_EQ(fExitStatus, 0);
  EXPECT_EQ(fManager.Reports(),
            "2/0/1/5000 2/0/2/5000 4/7/0/5000 "
            "6/7/0/5000 7/7/0/5000 7/7/0/5000 "  // pause-pending, paused, paused again (interrogate)
            "5/7/0/5000 4/7/0/5000 "             // continue-pending, running
            "3/7/0/5000 1/7/0/5000");
}

TEST_F(TQuorvexFixture, StopWhilePausedStillStopsAndSaves) {
  TQuorvex service(fManager, fEventLog, Options());
  Start(service);
  EXPECT_EQ(wire::Exchange(service.HTTPServer->Port(), wire::Post("/root/QXV", "{\"Ident\":\"kept\"}")).fStatus, 201);
  fManager.Inject(SERVICE_CONTROL_PAUSE);
  ASSERT_TRUE(fManager.WaitReports(5));
  Stop();
  EXPECT_EQ(fExitStatus, 0);
  EXPECT_NE(DataFile().find("kept"), std::string::npos);
}

TEST_F(TQuorvexFixture, StopLetsARequestInProgressFinishFirst) {
  TQuorvex service(fManager, fEventLog, Options());
  Start(service);
  std::atomic<bool> entered{false};
  service.ORMServer->ServiceMethodRegister("Slow", [&entered](rest::TRestServerURIContext& ctxt) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ctxt.Returns("\"done\"");
  });
  wire::TReply reply;
  std::thread client(
      [&reply, port = service.HTTPServer->Port()] { reply = wire::Exchange(port, wire::Post("/root/Slow", "{}")); });
  for (int wait = 0; wait < 1000 && !entered; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(entered);
  Stop();
  client.join();
  EXPECT_EQ(reply.fStatus, 200);
  EXPECT_EQ(reply.fBody, "\"done\"");
  EXPECT_EQ(fExitStatus, 0);
  EXPECT_FALSE(service.Abandoned());
}

TEST_F(TQuorvexFixture, StartFailsOnAnUncreatableDataFolder) {
  std::ofstream(fFolder.File("data")) << "a file where the folder should be";
  {
    TQuorvex service(fManager, fEventLog, Options());
    EXPECT_EQ(service.Run(), 1);
    EXPECT_EQ(service.Status(), TCurrentStatus::csStopped);
    EXPECT_EQ(service.HTTPServer, nullptr);
  }
  EXPECT_EQ(fManager.Reports(), "2/0/1/5000 2/0/2/5000 1/7/0/5000");
  const std::vector<std::string> notes = fEventLog.Notes();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1], "E Service failed on start: Impossible to create folder " + fFolder.File("data/"));
}

TEST_F(TQuorvexFixture, StartFailsOnABadSettingWithItsMessage) {
  TQuorvexOptions options = Options();
  options.fReadSettings = [](server::TAssemblySettings&) {
    return base::TStatus::Invalid("VELMARIN_PORT=\"80a\": not a port number (1..65535)");
  };
  TQuorvex service(fManager, fEventLog, std::move(options));
  EXPECT_EQ(service.Run(), 1);
  EXPECT_EQ(fEventLog.Notes().at(1), "E Service failed on start: VELMARIN_PORT=\"80a\": not a port number (1..65535)");
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "data")) << "settings are checked before anything is built";
}

TEST_F(TQuorvexFixture, StopWhoseSaveFailsEndsWithAFailure) {
  TQuorvex service(fManager, fEventLog, Options());
  Start(service);
  EXPECT_EQ(wire::Exchange(service.HTTPServer->Port(), wire::Post("/root/QXV", "{\"Ident\":\"lost\"}")).fStatus, 201);
  // The data folder vanishes under the running service (a disk unmounted,
  // a careless clean-up): the save at stop cannot create its file.
  std::filesystem::remove_all(fFolder.Path() / "data");
  Stop();
  EXPECT_EQ(fExitStatus, 1);
  EXPECT_EQ(fManager.Reports(), "2/0/1/5000 2/0/2/5000 4/7/0/5000 3/7/0/5000 1/7/0/5000");
  const std::vector<std::string> notes = fEventLog.Notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[1].starts_with("E Service failed on stop: the data could not be saved: ")) << notes[1];
  EXPECT_NE(notes[1].find(fFolder.File("data/")), std::string::npos) << notes[1];
}

}  // namespace
}  // namespace host
