// -INSTALL and -UNINSTALL of the built executable against a temporary unit
// folder, with a stub systemctl on PATH that records its calls; the unit
// file's text for awkward paths; and systemd's own check of the unit.
#include "host/unit_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace host {
namespace {

using testing_support::ReadWholeFile;
using testing_support::RunToEnd;
using testing_support::TTempFolder;

TEST(UnitFileTextTest, QuotesBlanksAndEscapesWhatSystemdWouldExpand) {
  const struct {
    const char* fPath;
    const char* fExecStart;
  } cases[] = {
      {"/opt/velmarin/velmarin", "ExecStart=/opt/velmarin/velmarin\n"},
      {"/opt/my service/velmarin", "ExecStart=\"/opt/my service/velmarin\"\n"},
      {"/opt/100%/v$HOME", "ExecStart=/opt/100%%/v$$HOME\n"},
      {"/opt/a\\b \"c\"/v", "ExecStart=\"/opt/a\\\\b \\\"c\\\"/v\"\n"},
  };
  for (const auto& test : cases) {
    const std::string text = UnitFileText(test.fPath);
    EXPECT_EQ(text, std::string("[Unit]\nDescription=QXV ORM Service\n"
                                "Documentation=http://127.0.0.1:8085/health/live http://127.0.0.1:8085/health/ready\n"
                                "\n[Service]\nType=notify\n") +
                        test.fExecStart +
                        "Restart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n");
  }
}

// The built executable in a folder whose name holds a blank, a unit folder,
// and a stub systemctl that appends its arguments to a file and exits with
// $STUB_EXIT.
class TInstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fExecutableFolder);
    std::filesystem::copy_file(VELMARIN_BINARY, fExecutable);
    std::filesystem::create_directory(fUnitFolder);
    std::filesystem::create_directory(fStubFolder);
    std::filesystem::create_directory(fOutput);
    const std::string stub = (fStubFolder / "systemctl").string();
    std::ofstream(stub) << "#!/bin/sh\necho \"$@\" >> \"$STUB_CALLS\"\nexit \"${STUB_EXIT:-0}\"\n";
    ::chmod(stub.c_str(), 0755);
  }
  // Runs the executable with `switches`; returns its exit status.
  // `changes` apply after the fixture's own environment.
  int Run(std::vector<std::string> switches, const std::vector<std::string>& changes = {}) {
    std::vector<std::string> environment{"VELMARIN_UNIT_DIR=" + fUnitFolder.string(),
                                         "PATH=" + fStubFolder.string() + ":/usr/bin:/bin",
                                         "STUB_CALLS=" + fFolder.File("calls"), "-JOURNAL_STREAM"};
    environment.insert(environment.end(), changes.begin(), changes.end());
    return RunToEnd(fExecutable, switches, environment, fOutput.string(), &fStdout, &fStderr);
  }
  std::string Calls() {
    std::string calls = ReadWholeFile(fFolder.File("calls"));
    std::filesystem::remove(fFolder.File("calls"));
    return calls;
  }
  std::string UnitFile() const { return (fUnitFolder / "quorvex.service").string(); }

  TTempFolder fFolder{"velmarin-install"};
  std::filesystem::path fExecutableFolder = fFolder.Path() / "my service";
  std::string fExecutable = (fExecutableFolder / "velmarin").string();
  std::filesystem::path fUnitFolder = fFolder.Path() / "units";
  std::filesystem::path fStubFolder = fFolder.Path() / "stub";
  std::filesystem::path fOutput = fFolder.Path() / "output";
  std::string fStdout, fStderr;
};

TEST_F(TInstallFixture, InstallThenUninstallWithTheirCallsMessagesAndErrors) {
  ASSERT_EQ(Run({"/Install"}), 0) << fStderr;
  EXPECT_EQ(fStdout, "Service installed successfully\n");
  EXPECT_EQ(ReadWholeFile(UnitFile()), UnitFileText(fExecutable));
  EXPECT_NE(ReadWholeFile(UnitFile()).find("ExecStart=\"" + fExecutable + "\"\n"), std::string::npos);
  EXPECT_EQ(Calls(), "daemon-reload\nenable quorvex.service\n");
  EXPECT_FALSE(std::filesystem::exists(fExecutableFolder / "data")) << "installing starts nothing";

  // A second install, silent or not, fails and leaves the unit as it was.
  std::ofstream(UnitFile(), std::ios::app) << "# edited by the operator\n";
  const std::string edited = ReadWholeFile(UnitFile());
  ASSERT_EQ(Run({"-INSTALL", "-SILENT"}), 1);
  EXPECT_EQ(fStdout, "");
  EXPECT_NE(fStderr.find("Service \"QXV ORM Service\" failed to install with error: \"The unit file " + UnitFile() +
                         " already exists\"\n"),
            std::string::npos)
      << fStderr;
  EXPECT_EQ(ReadWholeFile(UnitFile()), edited);
  EXPECT_EQ(Calls(), "");

  ASSERT_EQ(Run({"-uninstall", "-silent"}), 0) << fStderr;
  EXPECT_EQ(fStdout, "");
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Calls(), "disable quorvex.service\ndaemon-reload\n");

  ASSERT_EQ(Run({"-UNINSTALL"}), 1);
  EXPECT_NE(fStderr.find("Service \"QXV ORM Service\" failed to uninstall with error: \"The unit file " + UnitFile() +
                         " does not exist\"\n"),
            std::string::npos)
      << fStderr;
  EXPECT_EQ(Calls(), "");
}

TEST_F(TInstallFixture, FailingSystemctlFailsTheInstallAndLeavesNoUnit) {
  ASSERT_EQ(Run({"-INSTALL"}, {"STUB_EXIT=3"}), 1);
  EXPECT_EQ(fStdout, "");
  EXPECT_NE(fStderr.find("failed to install with error: \"systemctl daemon-reload exited with status 3\""),
            std::string::npos)
      << fStderr;
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Calls(), "daemon-reload\n");

  // Without systemctl on PATH the unit file alone is written.
  ASSERT_EQ(Run({"-INSTALL"}, {"PATH=/nonexistent"}), 0) << fStderr;
  EXPECT_TRUE(std::filesystem::exists(UnitFile()));
  EXPECT_EQ(Calls(), "");
  ASSERT_EQ(Run({"-UNINSTALL"}, {"STUB_EXIT=1"}), 1);
  EXPECT_TRUE(std::filesystem::exists(UnitFile())) << "a unit that could not be disabled stays";

  // A unit folder that is not absolute would depend on the current directory.
  ASSERT_EQ(Run({"-UNINSTALL"}, {"VELMARIN_UNIT_DIR=units"}), 1);
  EXPECT_NE(fStderr.find("failed to uninstall with error: \"VELMARIN_UNIT_DIR=\"units\": not an absolute folder\""),
            std::string::npos)
      << fStderr;
  EXPECT_TRUE(std::filesystem::exists(UnitFile()));
}

TEST_F(TInstallFixture, SystemdAcceptsTheWrittenUnit) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  ASSERT_EQ(Run({"-INSTALL"}), 0) << fStderr;
  std::string out, err;
  const int status = RunToEnd("/usr/bin/systemd-analyze", {"verify", UnitFile()}, {}, fOutput.string(), &out, &err);
  EXPECT_EQ(status, 0) << out << err;
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace host
