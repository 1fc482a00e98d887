// The command line. A switch is an argument after the program path, in any
// position, whose first character is '-' or '/' and whose rest equals the
// switch name without regard to case: "-install", "/INSTALL" and "-Install"
// count; "install", "--install" and "-install:x" do not. HELP ("-help",
// "/HELP", or exactly "--help") wins over VERSION (likewise, "--version"),
// which wins over "--import FILE", which wins over "--export FILE" (both
// exactly so, FILE the next argument), which win over INSTALL, which wins
// over UNINSTALL; SILENT only quiets their success message. Other arguments
// are ignored (service mode).
#ifndef VELMARIN_HOST_SWITCHES_H_
#define VELMARIN_HOST_SWITCHES_H_

#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class TRunMode { rmService, rmInstall, rmUninstall, rmHelp, rmVersion, rmImport, rmExport };

struct TSwitches {
  TRunMode fMode = TRunMode::rmService;
  bool fSilent = false;
  // The FILE of --import or --export; empty when it is missing.
  std::string fFile;
};

// `arguments` excludes the program path.
TSwitches ParseSwitches(const std::vector<std::string_view>& arguments);

}  // namespace host

#endif  // VELMARIN_HOST_SWITCHES_H_
