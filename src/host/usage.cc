/*
 * Builds the help and version texts as strings and leaves the output to the caller. The settings
 * part is made from a table, one line per entry, while the switches and signals are one fixed
 * literal.
 */
#include "host/usage.h"

namespace host {
namespace {

// Both members point at string literals, so the table owns nothing and can be constexpr.
struct TSettingLine {
  const char* fName;
  const char* fMeaning;
};

// One line per environment variable; a new setting adds its line here.
constexpr TSettingLine kSettings[] = {
    {"VELMARIN_PORT", "listening TCP port (default 8085)"},
    {"VELMARIN_MAX_BODY", "largest request body in bytes (default 268435456)"},
    {"VELMARIN_UPLOAD_PATH", "the file that uploads replace (default /tarno.pdf)"},
    {"VELMARIN_UNIT_DIR", "where -INSTALL writes quorvex.service (default /etc/systemd/system)"},
    {"VELMARIN_DURABILITY", "journal (default: a write is answered once on disk) or flush"},
    {"VELMARIN_JOURNAL_CHECKPOINT_MB", "journal size that rewrites data.json (default 64; 0: never)"},
};

}  // namespace

std::string UsageText(std::string_view program) {
  std::string text;
  text.append("Usage: ").append(program).append(" [-INSTALL | -UNINSTALL] [-SILENT]\n");
  text.append(
      "Without a switch the service runs in the foreground, under systemd or started by hand\n"
      "(SIGTERM or Ctrl-C stops it, SIGUSR1 pauses, SIGUSR2 continues, SIGHUP reports the status).\n\n"
      "Switches (a leading '-' or '/', any case):\n"
      "  -INSTALL     write the systemd unit quorvex.service and enable it\n"
      "  -UNINSTALL   disable the unit and remove it\n"
      "  -SILENT      no message when -INSTALL or -UNINSTALL succeeds\n"
      "  --help       this text\n"
      "  --version    the version\n\n"
      "Settings (environment variables):\n");
  // Lines come out in table order. The defaults shown are plain words, tied to no constant: a
  // changed default must be changed in the table too.
  for (const TSettingLine& line : kSettings) {
    std::string name = line.fName;
    name.resize(24, ' ');
    text.append("  ").append(name).append(line.fMeaning).append("\n");
  }
  return text;
}

// VELMARIN_VERSION must be a string literal: the compiler joins it to the literals beside it.
std::string VersionText(std::string_view program) { return std::string(program) + " " VELMARIN_VERSION "\n"; }

}  // namespace host
