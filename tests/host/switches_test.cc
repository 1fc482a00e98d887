// The command line: which arguments are switches, and which mode wins.
#include "host/switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Runs ParseSwitches over a table of command lines and compares one short text per result, so that
// a mismatch shows the mode, the silence and the file together. Describe builds that text:
// {"-install", "-uninstall", "/silent"} gives "install+silent", and {"--import", "data.json"}
// gives "import data.json".
std::string Describe(const TSwitches& switches) {
  // Indexed by the numeric value of fMode, so the names must stand in the order of the
  // enumerators.
  static constexpr const char* kModes[] = {"service", "install", "uninstall", "help", "version", "import", "export"};
  return std::string(kModes[static_cast<int>(switches.fMode)]) + (switches.fSilent ? "+silent" : "") +
         (switches.fFile.empty() ? "" : " " + switches.fFile);
}

// The mixed cases fix the precedence: help before version and import, import or export before
// install, install before uninstall. Position does not matter between install and uninstall, but
// of --import and --export the first given counts.
TEST(SwitchesTest, ParsesPrefixCasePositionAndPrecedence) {
  const struct {
    std::vector<std::string_view> fArguments;
    const char* fExpected;
  } cases[] = {
      {{}, "service"},
      {{"-INSTALL"}, "install"},
      {{"/install"}, "install"},
      {{"-InStAlL"}, "install"},
      {{"install"}, "service"},  // no prefix: no switch
      {{"--install"}, "service"},
      {{"-install:yes"}, "service"},
      {{"/install=1"}, "service"},
      {{"-"}, "service"},
      {{"x", "y", "/UNINSTALL"}, "uninstall"},
      {{"-uninstall", "-install"}, "install"},  // INSTALL wins
      {{"-install", "-uninstall", "/silent"}, "install+silent"},
      {{"-SILENT", "-uninstall"}, "uninstall+silent"},
      {{"-silent"}, "service+silent"},
      {{"--help", "-install"}, "help"},
      {{"--version"}, "version"},
      {{"-help"}, "help"},
      {{"/HELP", "-version"}, "help"},
      {{"/VERSION", "-install"}, "version"},
      {{"-Version"}, "version"},
      {{"--HELP"}, "service"},  // two dashes: exactly "--help" only
      {{"help"}, "service"},
      {{"-help:yes"}, "service"},
      {{"--import", "data.json"}, "import data.json"},
      {{"-install", "--export", "/tmp/x.json"}, "export /tmp/x.json"},  // the file wins over INSTALL
      {{"--import", "a", "--export", "b"}, "import a"},
      {{"--import"}, "import"},  // the file missing: the mode says so
      {{"--help", "--import", "a"}, "help"},
      {{"--IMPORT", "a"}, "service"},
      {{"-import", "a"}, "service"},
  };
  for (const auto& test : cases) {
    // Joins the arguments so that a failure names its command line.
    std::string shown;
    for (std::string_view argument : test.fArguments) shown.append(argument).append(" ");
    EXPECT_EQ(Describe(ParseSwitches(test.fArguments)), test.fExpected) << shown;
  }
}

}  // namespace
}  // namespace host
