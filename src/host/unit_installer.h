// Installing and removing the service as a systemd unit. -INSTALL writes
// "quorvex.service" into the unit folder and, when systemctl is found on
// PATH, runs "systemctl daemon-reload" and "systemctl enable
// quorvex.service". -UNINSTALL runs "systemctl disable quorvex.service",
// removes the file and runs "systemctl daemon-reload". The service is not
// stopped first: systemd keeps a running one until it stops.
//
// systemctl is run directly (no shell), with the fixed arguments above.
// Failures are status values whose message is the error text that the
// caller shows. Not thread-safe (one install or uninstall per process).
#ifndef VELMARIN_HOST_UNIT_INSTALLER_H_
#define VELMARIN_HOST_UNIT_INSTALLER_H_

#include <string>
#include <string_view>

#include "base/status.h"

namespace host {

inline constexpr std::string_view kUnitFileName = "quorvex.service";
inline constexpr std::string_view kDefaultUnitFolder = "/etc/systemd/system";

// VELMARIN_UNIT_DIR, or the default: an absolute folder.
base::TStatus ReadUnitFolder(std::string& folder);

// The unit file's content for the executable at `executable_path`
// (absolute): Type=notify, restarted on failure, wanted by
// multi-user.target. The path is quoted when it holds a blank, and the
// characters systemd would read as specifiers, variables or escapes are
// escaped so that ExecStart names exactly this file.
std::string UnitFileText(std::string_view executable_path);

// Writes the unit file (an existing one is an error and stays untouched),
// then reloads and enables it. When a systemctl call fails the file is
// removed again.
base::TStatus InstallUnit(const std::string& unit_folder, const std::string& executable_path);
// Disables the unit, removes the file and reloads. A missing file is an
// error.
base::TStatus UninstallUnit(const std::string& unit_folder);

}  // namespace host

#endif  // VELMARIN_HOST_UNIT_INSTALLER_H_
