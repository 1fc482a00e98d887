// Process entry: the switches, then install, uninstall or service mode.
// Service mode is the same under systemd and started by hand: the service
// runs in the foreground until a stop signal, and the exit status says
// whether the start and the final save succeeded.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exe_path.h"
#include "diagnostics/log_writer.h"
#include "host/quorvex.h"
#include "host/switches.h"
#include "host/syslog_event_log.h"
#include "host/systemd_service_control_manager.h"
#include "host/unit_installer.h"
#include "host/usage.h"
#include "model/data_model.h"
#include "pg/data_transfer.h"
#include "pg/settings.h"

extern char** environ;

namespace {

// -INSTALL and -UNINSTALL: one line on standard output on success (unless
// silent), on standard error on failure; 0 or 1.
int InstallOrUninstall(const host::TSwitches& switches) {
  const bool install = switches.fMode == host::TRunMode::rmInstall;
  std::string unit_folder;
  base::TStatus status = host::ReadUnitFolder(unit_folder);
  if (status.IsOk()) {
    status = install ? host::InstallUnit(unit_folder, base::ExecutableFolder() + base::ExecutableName())
                     : host::UninstallUnit(unit_folder);
  }
  if (!status.IsOk()) {
    std::fprintf(stderr, "Service \"%s\" failed to %s with error: \"%s\"\n", std::string(host::kDisplayName).c_str(),
                 install ? "install" : "uninstall", status.Message().c_str());
    return 1;
  }
  if (!switches.fSilent) {
    std::puts(install ? "Service installed successfully" : "Service uninstalled successfully");
  }
  return 0;
}

// --import FILE and --export FILE: the settings from the environment as in
// service mode, the PostgreSQL engine only; 0, or 1 with the reason on
// standard error.
int ImportOrExport(const host::TSwitches& switches) {
  const bool import = switches.fMode == host::TRunMode::rmImport;
  const char* option = import ? "--import" : "--export";
  pg::TStoreSettings settings;
  base::TStatus status = pg::ReadStoreSettings(settings);
  if (status.IsOk() && switches.fFile.empty()) status = base::TStatus::Invalid(std::string(option) + " needs a FILE");
  if (status.IsOk() && settings.fKind != pg::TStoreKind::kPostgres) {
    status = base::TStatus::Invalid(std::string(option) + " needs VELMARIN_STORE=postgres");
  }
  if (status.IsOk()) {
    const std::unique_ptr<model::TSQLModel> model = model::DataModel("root");
    status = import ? pg::ImportDataFile(*model, settings.fPg, switches.fFile)
                    : pg::ExportDataFile(*model, settings.fPg, switches.fFile);
  }
  if (!status.IsOk()) {
    std::fprintf(stderr, "velmarin: %s failed: %s\n", option, status.Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : argc), argv + argc);
  const host::TSwitches switches = host::ParseSwitches(arguments);
  const std::string program = base::ExecutableName();
  if (switches.fMode == host::TRunMode::rmHelp) {
    std::fputs(host::UsageText(program).c_str(), stdout);
    return 0;
  }
  if (switches.fMode == host::TRunMode::rmVersion) {
    std::fputs(host::VersionText(program).c_str(), stdout);
    return 0;
  }

  if (switches.fMode == host::TRunMode::rmImport || switches.fMode == host::TRunMode::rmExport) {
    try {
      return ImportOrExport(switches);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "velmarin: %s\n", error.what());
      return 1;
    }
  }

  // First, before any thread exists, so that every thread inherits the
  // blocked control signals.
  host::TSystemdServiceControlManager manager(std::getenv("NOTIFY_SOCKET"));
  signal(SIGPIPE, SIG_IGN);
  host::TSyslogEventLog application_log(program);
  try {
    host::TSyslogEventLog service_log{std::string(host::kServiceName)};
    int exit_status = 0;
    bool abandoned = false;
    {
      host::TQuorvexOptions options;
      options.fExecutableFolder = base::ExecutableFolder();
      options.fEnvironment = environ;
      host::TQuorvex service(manager, service_log, std::move(options));
      if (switches.fMode == host::TRunMode::rmService) {
        exit_status = service.Run();
        abandoned = service.Abandoned();
      } else {
        exit_status = InstallOrUninstall(switches);
      }
    }
    // The log's buffer is written and its file closed before the process
    // ends, whichever way it ends.
    diagnostics::TDiagLogFamily::Instance().Close();
    if (abandoned) {
      // Requests still run on the listener's threads: end without the
      // static destructors that they may still need.
      std::fflush(nullptr);
      std::_Exit(exit_status);
    }
    return exit_status;
  } catch (const std::exception& error) {
    application_log.Write(host::TEventType::etError, error.what());
    return 1;
  }
}
