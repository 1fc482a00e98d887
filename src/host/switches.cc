/*
 * Turns the argument list into one run mode, a quiet flag and a file name. The list is scanned
 * afresh for each candidate in an if/else chain, so the order of the tests decides, not the order
 * of the arguments.
 */
#include "host/switches.h"

#include "base/text.h"

namespace host {
namespace {

bool IsSwitch(std::string_view argument, std::string_view name) {
  // The size test comes first because front() on an empty view is undefined; it also rules out a
  // lone "-".
  return argument.size() > 1 && (argument.front() == '-' || argument.front() == '/') &&
         base::EqualsIgnoreCase(argument.substr(1), name);
}

bool HasSwitch(const std::vector<std::string_view>& arguments, std::string_view name) {
  for (std::string_view argument : arguments) {
    if (IsSwitch(argument, name)) return true;
  }
  return false;
}

bool HasArgument(const std::vector<std::string_view>& arguments, std::string_view exact) {
  for (std::string_view argument : arguments) {
    if (argument == exact) return true;
  }
  return false;
}

// True when `name` is an argument; `value` gets the argument after it.
bool FindOption(const std::vector<std::string_view>& arguments, std::string_view name, std::string& value) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    // The first match decides. As the last argument it leaves `value` untouched and still returns
    // true, so "--import" alone gives rmImport with an empty fFile.
    if (i + 1 < arguments.size()) value = std::string(arguments[i + 1]);
    return true;
  }
  return false;
}

}  // namespace

TSwitches ParseSwitches(const std::vector<std::string_view>& arguments) {
  TSwitches switches;
  switches.fSilent = HasSwitch(arguments, "SILENT");
  if (HasArgument(arguments, "--help") || HasSwitch(arguments, "HELP")) {
    switches.fMode = TRunMode::rmHelp;
  } else if (HasArgument(arguments, "--version") || HasSwitch(arguments, "VERSION")) {
    switches.fMode = TRunMode::rmVersion;
  } else if (FindOption(arguments, "--import", switches.fFile)) {
    switches.fMode = TRunMode::rmImport;
  } else if (FindOption(arguments, "--export", switches.fFile)) {
    switches.fMode = TRunMode::rmExport;
  } else if (HasSwitch(arguments, "INSTALL")) {
    switches.fMode = TRunMode::rmInstall;
  } else if (HasSwitch(arguments, "UNINSTALL")) {
    switches.fMode = TRunMode::rmUninstall;
  }
  return switches;
}

}  // namespace host
