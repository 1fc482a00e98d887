// Installing and removing the service as a systemd unit. -INSTALL writes
// "quorvex.service" and, beside it, "quorvex.env" (mode 0600: a setting may
// hold a secret, and the unit file is world-readable) with the VELMARIN_*
// settings in force but VELMARIN_UNIT_DIR, creates the data and log folders
// beside the executable (the unit keeps the rest of the system read-only,
// so the service could not create them), and, when systemctl is found on
// PATH, runs "systemctl daemon-reload" and "systemctl enable
// quorvex.service". -UNINSTALL runs "systemctl disable quorvex.service",
// removes both files and runs "systemctl daemon-reload". The service is not
// stopped first: systemd keeps a running one until it stops.
//
// systemctl is run directly (no shell), with the fixed arguments above.
// Failures are status values whose message is the error text that the
// caller shows. Not thread-safe (one install or uninstall per process).
#ifndef VELMARIN_HOST_UNIT_INSTALLER_H_
#define VELMARIN_HOST_UNIT_INSTALLER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace host {

inline constexpr std::string_view kUnitFileName = "quorvex.service";
inline constexpr std::string_view kDefaultUnitFolder = "/etc/systemd/system";

// VELMARIN_UNIT_DIR, or the default: an absolute folder.
base::TStatus ReadUnitFolder(std::string& folder);

inline constexpr std::string_view kEnvironmentFileName = "quorvex.env";

// What the unit file says beyond the executable.
struct TUnitOptions {
  // Absolute; quoted when it holds a blank, with the characters systemd
  // would read as specifiers, variables or escapes escaped, so that
  // ExecStart names exactly this file.
  std::string fExecutablePath;
  // EnvironmentFile=; none when empty.
  std::string fEnvironmentFile;
  // Folders the service writes (ReadWritePaths=); everything else is
  // read-only to it (ProtectSystem=strict). "/" among them (the default
  // upload target lies there) turns that into ProtectSystem=full.
  std::vector<std::string> fWritableFolders;
  // The service binds a port below 1024: it keeps CAP_NET_BIND_SERVICE.
  bool fPrivilegedPort = false;
};

// The unit file: Type=notify, restarted on failure, after and wanting
// network-online.target, wanted by multi-user.target, and hardened
// (NoNewPrivileges, ProtectSystem, ProtectHome, PrivateTmp, PrivateDevices,
// no capabilities, the system-service system calls, ...).
std::string UnitFileText(const TUnitOptions& options);

// The environment file's text: NAME="value" per setting of
// `environment` (a null-ended array of NAME=value) that the settings table
// lists, but VELMARIN_UNIT_DIR. Fails on a value with a line break.
base::TStatus EnvironmentFileText(const char* const* environment, std::string& text);

// Writes the unit file (an existing one is an error and stays untouched),
// then reloads and enables it. When a systemctl call fails the file is
// removed again.
base::TStatus InstallUnit(const std::string& unit_folder, const std::string& executable_path);
// Disables the unit, removes the file and reloads. A missing file is an
// error.
base::TStatus UninstallUnit(const std::string& unit_folder);

}  // namespace host

#endif  // VELMARIN_HOST_UNIT_INSTALLER_H_
