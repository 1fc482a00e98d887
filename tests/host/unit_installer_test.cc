// -INSTALL and -UNINSTALL of the built executable against a temporary unit
// folder, with a stub systemctl on PATH that records its calls; the unit
// file's text for awkward paths; and systemd's own check of the unit.
#include "host/unit_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace host {
namespace {

using testing_support::ReadWholeFile;
using testing_support::RunToEnd;
using testing_support::TTempFolder;

// Checks the installation as a systemd unit at two levels. UnitFileText and EnvironmentFileText
// are called directly and their text compared; then the built executable runs with -INSTALL and
// -UNINSTALL. The fixture steers those runs through the environment: VELMARIN_UNIT_DIR names a
// temporary unit folder, and PATH leads to a stub systemctl that records its arguments. Reading
// the record also clears it, so a check sees the calls made since the last reading. At the end the
// real systemd-analyze judges the written unit, where it is installed.
TEST(UnitFileTextTest, QuotesBlanksAndEscapesWhatSystemdWouldExpand) {
  const struct {
    const char* fPath;
    const char* fExecStart;
  } cases[] = {
      {"/opt/velmarin/velmarin", "\nExecStart=/opt/velmarin/velmarin\n"},
      {"/opt/my service/velmarin", "\nExecStart=\"/opt/my service/velmarin\"\n"},
      {"/opt/100%/v$HOME", "\nExecStart=/opt/100%%/v$$HOME\n"},
      {"/opt/a\\b \"c\"/v", "\nExecStart=\"/opt/a\\\\b \\\"c\\\"/v\"\n"},
  };
  // In ExecStart systemd reads % as the start of a specifier and $ as a variable, so both are
  // doubled: /opt/100%/v$HOME becomes /opt/100%%/v$$HOME. Quotes appear just for paths with a
  // blank, and inside them backslashes and quotes are escaped.
  for (const auto& test : cases) {
    TUnitOptions options;
    options.fExecutablePath = test.fPath;
    const std::string text = UnitFileText(options);
    EXPECT_NE(text.find(test.fExecStart), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Unit]\nDescription=QXV ORM Service\n")) << text;
    EXPECT_TRUE(text.ends_with("\n[Install]\nWantedBy=multi-user.target\n")) << text;
  }
}

TEST(UnitFileTextTest, HardeningKeepsTheServicesOwnFoldersWritable) {
  const struct {
    // In order: the executable, the environment file ("" for none), the folders to keep writable,
    // and whether the service needs the capability to bind low ports. In the expected
    // ReadWritePaths the leading "-" tells systemd to ignore a folder that does not exist; it goes
    // inside the quotes when the path needs them.
    TUnitOptions fOptions;
    std::vector<std::string> fLines;  // each present, whole
  } cases[] = {
      {{"/opt/v/velmarin", "/etc/systemd/system/quorvex.env", {"/opt/v/data", "/opt/v/log", "/srv/up 100%"}, false},
       {"Wants=network-online.target", "After=network-online.target", "Type=notify",
        "EnvironmentFile=/etc/systemd/system/quorvex.env", "ProtectSystem=strict",
        "ReadWritePaths=-/opt/v/data -/opt/v/log \"-/srv/up 100%%\"", "ProtectHome=yes", "NoNewPrivileges=yes",
        "PrivateTmp=yes", "SystemCallFilter=@system-service", "CapabilityBoundingSet="}},
      // The default upload target lies in /: strict would refuse every upload.
      {{"/opt/v/velmarin", "", {"/opt/v/data", "/opt/v/log", "/"}, true},
       {"ProtectSystem=full", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
        "AmbientCapabilities=CAP_NET_BIND_SERVICE"}},
      // An executable under /root must stay reachable.
      {{"/root/v/velmarin", "", {"/root/v/data"}, false}, {"ProtectHome=read-only", "ReadWritePaths=-/root/v/data"}},
  };
  for (const auto& test : cases) {
    const std::string text = UnitFileText(test.fOptions);
    // The newlines on both sides demand a whole line. Without them "CapabilityBoundingSet=" would
    // also match a unit that grants a capability, while here it must stand for the empty set.
    for (const std::string& line : test.fLines) EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
    // Both or neither: the list of writable folders matters under strict, which makes the whole
    // file system read-only, and is left out with full.
    EXPECT_EQ(text.find("ReadWritePaths") != std::string::npos, text.find("ProtectSystem=strict") != std::string::npos);
    EXPECT_EQ(text.find("EnvironmentFile") != std::string::npos, !test.fOptions.fEnvironmentFile.empty());
  }
}

TEST(UnitFileTextTest, EnvironmentFileHoldsTheListedSettingsButTheUnitFolder) {
  // Shaped like environ, with a null pointer at the end. Just two entries may come through: the
  // unit folder matters to the installer alone, VELMARIN_PROT is not a setting, and HOME is not
  // the service's own.
  const char* environment[] = {"VELMARIN_PORT=9000",
                               "VELMARIN_UNIT_DIR=/tmp/u",
                               "VELMARIN_PROT=1",
                               "HOME=/root",
                               "VELMARIN_PG=postgres://app:pw@db/x?a=\"b\"\\c $HOME",
                               nullptr};
  std::string text;
  ASSERT_TRUE(EnvironmentFileText(environment, text).IsOk());
  // Values are quoted, with inner quotes and backslashes escaped. The $ stays single, unlike in
  // ExecStart, because systemd expands no variables in an environment file. The value of
  // VELMARIN_PG contains a further "=", so a name ends at the first one.
  EXPECT_EQ(text,
            "# The settings in force when -INSTALL ran; read by quorvex.service.\n"
            "VELMARIN_PORT=\"9000\"\nVELMARIN_PG=\"postgres://app:pw@db/x?a=\\\"b\\\"\\\\c $HOME\"\n");
  // A line break inside a value is refused instead of being written into the line-based file.
  const char* broken[] = {"VELMARIN_PG=a\nb", nullptr};
  EXPECT_FALSE(EnvironmentFileText(broken, text).IsOk());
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
    // Each call adds one line with its arguments. The exit status is 0 unless a test passes
    // STUB_EXIT.
    std::ofstream(stub) << "#!/bin/sh\necho \"$@\" >> \"$STUB_CALLS\"\nexit \"${STUB_EXIT:-0}\"\n";
    ::chmod(stub.c_str(), 0755);
  }
  // Runs the executable with `switches`; returns its exit status.
  // `changes` apply after the fixture's own environment.
  int Run(std::vector<std::string> switches, const std::vector<std::string>& changes = {}) {
    // The stub's folder stands first on PATH, so it hides a real systemctl; the system folders
    // stay for what else the child may need.
    std::vector<std::string> environment{"VELMARIN_UNIT_DIR=" + fUnitFolder.string(),
                                         "PATH=" + fStubFolder.string() + ":/usr/bin:/bin",
                                         "STUB_CALLS=" + fFolder.File("calls"), "-JOURNAL_STREAM"};
    // Placed last so that a test can replace an entry of the fixture, as PATH=/nonexistent does.
    environment.insert(environment.end(), changes.begin(), changes.end());
    return RunToEnd(fExecutable, switches, environment, fOutput.string(), &fStdout, &fStderr);
  }
  // Reads the record and deletes it, so the next check starts from nothing. With no call made
  // there is no file; the result is then "", and remove does not throw.
  std::string Calls() {
    std::string calls = ReadWholeFile(fFolder.File("calls"));
    std::filesystem::remove(fFolder.File("calls"));
    return calls;
  }
  std::string UnitFile() const { return (fUnitFolder / "quorvex.service").string(); }
  std::string EnvironmentFile() const { return (fUnitFolder / "quorvex.env").string(); }

  // Must stay the first member: the paths below are built from it in order of declaration.
  TTempFolder fFolder{"velmarin-install"};
  std::filesystem::path fExecutableFolder = fFolder.Path() / "my service";
  std::string fExecutable = (fExecutableFolder / "velmarin").string();
  std::filesystem::path fUnitFolder = fFolder.Path() / "units";
  std::filesystem::path fStubFolder = fFolder.Path() / "stub";
  std::filesystem::path fOutput = fFolder.Path() / "output";
  std::string fStdout, fStderr;
};

TEST_F(TInstallFixture, InstallThenUninstallWithTheirCallsMessagesAndErrors) {
  // A file path, of which the unit must list the folder: ".../uploads", not the file itself.
  const std::string upload = fFolder.File("uploads/tarno.pdf");
  ASSERT_EQ(Run({"/Install"}, {"VELMARIN_PORT=9000", "VELMARIN_PG=host=db password=pw", "VELMARIN_PROT=1",
                               "VELMARIN_UPLOAD_PATH=" + upload}),
            0)
      << fStderr;
  EXPECT_EQ(fStdout, "Service installed successfully\n");
  const std::string unit = ReadWholeFile(UnitFile());
  EXPECT_NE(unit.find("\nExecStart=\"" + fExecutable + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nEnvironmentFile=" + EnvironmentFile() + "\n"), std::string::npos) << unit;
  // The blank in "my service" forces quotes around the data and log folders, with the dash inside
  // them; the uploads folder has no blank and stands bare.
  EXPECT_NE(unit.find("\nReadWritePaths=\"-" + (fExecutableFolder / "data").string() + "\" \"-" +
                      (fExecutableFolder / "log").string() + "\" -" + fFolder.File("uploads") + "\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(unit.find("pw"), std::string::npos) << "no setting in the world-readable unit";
  // The settings in force, readable by the owner alone.
  const std::string settings = ReadWholeFile(EnvironmentFile());
  for (const std::string& line :
       {std::string("VELMARIN_PORT=\"9000\"\n"), std::string("VELMARIN_PG=\"host=db password=pw\"\n"),
        "VELMARIN_UPLOAD_PATH=\"" + upload + "\"\n"}) {
    EXPECT_NE(settings.find(line), std::string::npos) << line << settings;
  }
  EXPECT_EQ(settings.find("VELMARIN_UNIT_DIR"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("VELMARIN_PROT"), std::string::npos) << settings;
  struct stat info {};
  ASSERT_EQ(::stat(EnvironmentFile().c_str(), &info), 0);
  // The mask drops the file type bits, so that only the permissions are compared.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The reload comes first, so that systemd knows the new unit when it is enabled.
  EXPECT_EQ(Calls(), "daemon-reload\nenable quorvex.service\n");
  // The folders the unit keeps writable exist; nothing was started or locked.
  EXPECT_TRUE(std::filesystem::is_directory(fExecutableFolder / "data"));
  EXPECT_TRUE(std::filesystem::is_directory(fExecutableFolder / "log"));
  EXPECT_TRUE(std::filesystem::is_empty(fExecutableFolder / "data")) << "installing starts nothing";

  // A second install, silent or not, fails and leaves the unit as it was.
  std::ofstream(UnitFile(), std::ios::app) << "# edited by the operator\n";
  // The added line is a marker: a second install that wrote the same unit again would remove it,
  // and the comparison below would show that.
  const std::string edited = ReadWholeFile(UnitFile());
  // -SILENT does not hide the failure: stdout stays empty, but the message still goes to stderr
  // and the status is 1.
  ASSERT_EQ(Run({"-INSTALL", "-SILENT"}), 1);
  EXPECT_EQ(fStdout, "");
  EXPECT_NE(fStderr.find("Service \"QXV ORM Service\" failed to install with error: \"The unit file " + UnitFile() +
                         " already exists\"\n"),
            std::string::npos)
      << fStderr;
  EXPECT_EQ(ReadWholeFile(UnitFile()), edited);
  // The existing file is noticed before systemctl is called at all.
  EXPECT_EQ(Calls(), "");

  ASSERT_EQ(Run({"-uninstall", "-silent"}), 0) << fStderr;
  EXPECT_EQ(fStdout, "");
  EXPECT_FALSE(std::filesystem::exists(UnitFile()));
  EXPECT_FALSE(std::filesystem::exists(EnvironmentFile()));
  // The unit is disabled first, and the reload then lets systemd drop it.
  EXPECT_EQ(Calls(), "disable quorvex.service\ndaemon-reload\n");

  ASSERT_EQ(Run({"-UNINSTALL"}), 1);
  EXPECT_NE(fStderr.find("Service \"QXV ORM Service\" failed to uninstall with error: \"The unit file " + UnitFile() +
                         " does not exist\"\n"),
            std::string::npos)
      << fStderr;
  EXPECT_EQ(Calls(), "");
}

TEST_F(TInstallFixture, FailingSystemctlFailsTheInstallAndLeavesNoUnit) {
  // The stub fails every call, so the run ends at the first one: daemon-reload is recorded, enable
  // is not, and the unit already written is taken away again.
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
  // Uses the unit left by the install just above. Here the disable fails, and the file must remain
  // so that the uninstall can be repeated.
  ASSERT_EQ(Run({"-UNINSTALL"}, {"STUB_EXIT=1"}), 1);
  EXPECT_TRUE(std::filesystem::exists(UnitFile())) << "a unit that could not be disabled stays";

  // A unit folder that is not absolute would depend on the current directory.
  ASSERT_EQ(Run({"-UNINSTALL"}, {"VELMARIN_UNIT_DIR=units"}), 1);
  EXPECT_NE(fStderr.find("failed to uninstall with error: \"VELMARIN_UNIT_DIR=\"units\": not an absolute folder\""),
            std::string::npos)
      << fStderr;
  // The unit from the earlier install is still there, so the refused folder setting has removed
  // nothing.
  EXPECT_TRUE(std::filesystem::exists(UnitFile()));
}

TEST_F(TInstallFixture, SystemdAcceptsTheWrittenUnit) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) {
    // Where this variable is set, a missing tool is a failure, so the check cannot drop out
    // unnoticed; elsewhere it is a skip.
    if (std::getenv("VELMARIN_REQUIRE_TOOLS") != nullptr) FAIL() << "systemd-analyze is not installed";
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  // Both forms: the default upload target in /, and one in a folder of its own.
  for (const std::string& upload : {std::string(), "VELMARIN_UPLOAD_PATH=" + fFolder.File("uploads/tarno.pdf")}) {
    std::vector<std::string> changes;
    // The empty string stands for the default upload target and must not be passed on as an
    // environment entry.
    if (!upload.empty()) changes.push_back(upload);
    ASSERT_EQ(Run({"-INSTALL"}, changes), 0) << fStderr;
    std::string out, err;
    const int status = RunToEnd("/usr/bin/systemd-analyze", {"verify", UnitFile()}, {}, fOutput.string(), &out, &err);
    EXPECT_EQ(status, 0) << out << err;
    // The verification can print warnings and still exit with 0, so stderr must be empty as well.
    EXPECT_EQ(err, "") << ReadWholeFile(UnitFile());
    // Needed before the next round, since an install refuses a unit file that already exists.
    ASSERT_EQ(Run({"-UNINSTALL"}), 0) << fStderr;
  }
}

}  // namespace
}  // namespace host
