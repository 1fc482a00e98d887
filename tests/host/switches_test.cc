// The command line: which arguments are switches, and which mode wins.
#include "host/switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

std::string Describe(const TSwitches& switches) {
  static constexpr const char* kModes[] = {"service", "install", "uninstall", "help", "version"};
  return std::string(kModes[static_cast<int>(switches.fMode)]) + (switches.fSilent ? "+silent" : "");
}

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
  };
  for (const auto& test : cases) {
    std::string shown;
    for (std::string_view argument : test.fArguments) shown.append(argument).append(" ");
    EXPECT_EQ(Describe(ParseSwitches(test.fArguments)), test.fExpected) << shown;
  }
}

}  // namespace
}  // namespace host
