/*
 * Builds the help and version texts as strings and leaves the output to the caller. The help is a
 * fixed block on the switches, then one line per entry of the settings table, so a new setting
 * appears by itself while a new switch needs the block edited.
 */
#include "host/usage.h"

#include <algorithm>

#include "server/setting_table.h"

namespace host {

std::string UsageText(std::string_view program) {
  std::string text;
  text.append("Usage: ").append(program).append(
      " [-INSTALL | -UNINSTALL] [-SILENT] | -HELP | -VERSION | --import FILE | --export FILE\n");
  text.append(
      "Without a switch the service runs in the foreground, under systemd or started by hand\n"
      "(SIGTERM or Ctrl-C stops it, SIGUSR1 pauses, SIGUSR2 continues, SIGHUP reports the status).\n\n"
      "Switches (a leading '-' or '/', any case):\n"
      "  -INSTALL     write the systemd unit quorvex.service with the settings in force, and enable it\n"
      "  -UNINSTALL   disable the unit and remove it\n"
      "  -SILENT      no message when -INSTALL or -UNINSTALL succeeds\n"
      "  -HELP        this text (also --help)\n"
      "  -VERSION     the version (also --version)\n"
      "  --import FILE  replace the tables of VELMARIN_STORE=postgres with the rows of the data file FILE\n"
      "  --export FILE  write the tables of VELMARIN_STORE=postgres to the data file FILE, replacing it\n\n"
      "Settings (environment variables):\n");
  // Every setting the service reads, from the table it reads them through.
  size_t width = 0;
  // The longest name must be known first: the padding below is an unsigned subtraction and would
  // wrap for a longer name.
  for (const server::TSetting& setting : server::SettingTable()) width = std::max(width, setting.fName.size());
  for (const server::TSetting& setting : server::SettingTable()) {
    // With a width of 14, a name of 10 characters gets 14 + 2 - 10 = 6 blanks.
    text.append("  ").append(setting.fName).append(width + 2 - setting.fName.size(), ' ');
    text.append(setting.fMeaning).append(" (default: ").append(setting.fDefault).append(")\n");
  }
  return text;
}

std::string VersionText(std::string_view program) { return std::string(program) + " " VELMARIN_VERSION "\n"; }

}  // namespace host
