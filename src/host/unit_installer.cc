#include "host/unit_installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "server/setting_table.h"
#include "server/settings.h"
#include "transport/constants.h"

extern char** environ;

namespace host {
namespace {

// "/a" and "/a/" both give "/a/quorvex.service"; an empty folder gives "/quorvex.service".
std::string UnitPath(const std::string& unit_folder) {
  std::string path = unit_folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path.append(kUnitFileName);
}

// The first executable "systemctl" on PATH, or "" when there is none.
std::string FindSystemctl() {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    // substr with npos takes the rest, so the last folder needs no colon after it. Empty entries,
    // as in "/bin::/sbin", are skipped rather than read as the current folder.
    const size_t colon = folders.find(':');
    std::string candidate(folders.substr(0, colon));
    if (!candidate.empty()) {
      candidate.append("/systemctl");
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    folders.remove_prefix(colon + 1);
  }
}

// Runs `systemctl <arguments>` and waits for it.
base::TStatus RunSystemctl(const std::string& systemctl, std::vector<std::string> arguments) {
  std::string name = "systemctl";
  std::string command = name;
  // argv points into name and arguments, so neither may change or go away until posix_spawn has
  // returned; arguments is taken by value to give writable strings.
  std::vector<char*> argv{name.data()};
  for (std::string& argument : arguments) {
    command.append(" ").append(argument);
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, systemctl.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) return base::TStatus::FromErrno("run", command, spawned);
  int status = 0;
  // A signal may interrupt the wait; trying again keeps the child from being left unreaped.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return base::TStatus::FromErrno("wait for", command, errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return base::TStatus::Ok();
  const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                            : "ended by signal " + std::to_string(WTERMSIG(status));
  return base::TStatus::IoError(command + " " + how);
}

// Writes `text` into the open `fd` of `path`, syncs and closes it; on
// failure the file is removed.
base::TStatus WriteAndClose(base::TUniqueFd file, const std::string& path, std::string_view text,
                            base::TStatus status) {
  const int fd = file.Fd();
  while (!text.empty() && status.IsOk()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      status = base::TStatus::FromErrno("write", path, errno);
    } else {
      text.remove_prefix(static_cast<size_t>(written));
    }
  }
  if (status.IsOk() && ::fsync(fd) != 0) status = base::TStatus::FromErrno("fsync", path, errno);
  if (base::TStatus closed = file.Close(path); !closed.IsOk() && status.IsOk()) status = closed;
  if (!status.IsOk()) ::unlink(path.c_str());
  return status;
}

// Writes `text` as a new file at `path`; fails when it exists.
base::TStatus WriteNewFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return base::TStatus::Invalid("The unit file " + path + " already exists");
    return base::TStatus::FromErrno("create", path, errno);
  }
  return WriteAndClose(base::TUniqueFd(fd), path, text, base::TStatus::Ok());
}

}  // namespace

base::TStatus ReadUnitFolder(std::string& folder) {
  const char* value = server::LookupSetting("VELMARIN_UNIT_DIR");
  if (value == nullptr) {
    folder = kDefaultUnitFolder;
    return base::TStatus::Ok();
  }
  if (*value != '/') {
    return base::TStatus::Invalid("VELMARIN_UNIT_DIR=\"" + std::string(value) + "\": not an absolute folder");
  }
  folder = value;
  return base::TStatus::Ok();
}

namespace {

// `text` as one word of a unit file line: quoted when it holds a blank,
// with specifiers, variables and escapes escaped.
std::string UnitWord(std::string_view text) {
  bool blank = false;
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '%':
        escaped += "%%";  // a specifier otherwise
        break;
      case '$':
        escaped += "$$";  // an environment variable otherwise
        break;
      case '\\':
      case '"':
        escaped += '\\';
        escaped += c;
        break;
      case ' ':
      case '\t':
        blank = true;
        escaped += c;
        break;
      default:
        escaped += c;
    }
  }
  if (blank) escaped = "\"" + escaped + "\"";
  return escaped;
}

// Paths in ReadWritePaths= and EnvironmentFile= take no variables; only
// specifiers are expanded there. A path with a '"' or '\\' is refused
// before it gets here.
std::string UnitPathWord(std::string_view path) {
  std::string escaped;
  for (char c : path) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

bool UnderHome(std::string_view path) {
  for (std::string_view home : {"/home", "/root", "/run/user"}) {
    if (path == home || (path.starts_with(home) && path[home.size()] == '/')) return true;
  }
  return false;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

base::TStatus EnsureFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return base::TStatus::Ok();
  return base::TStatus::FromErrno("create", folder, errno);
}

// Writes `text` to `path` readable by its owner only, replacing a file
// left there earlier.
base::TStatus WritePrivateFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::TStatus::FromErrno("create", path, errno);
  // An earlier file keeps its mode through O_TRUNC.
  const base::TStatus mode =
      ::fchmod(fd, 0600) == 0 ? base::TStatus::Ok() : base::TStatus::FromErrno("chmod", path, errno);
  return WriteAndClose(base::TUniqueFd(fd), path, text, mode);
}

std::string EnvironmentFilePath(const std::string& unit_folder) {
  std::string path = unit_folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path.append(kEnvironmentFileName);
}

}  // namespace

std::string UnitFileText(const TUnitOptions& options) {
  std::string text;
  text.append("[Unit]\nDescription=QXV ORM Service\n");
  // The probes an operator (or a load balancer) asks, on the port the
  // service listens on without a VELMARIN_PORT setting.
  const std::string origin = "http://127.0.0.1:" + std::to_string(transport::kDefaultPort);
  text.append("Documentation=").append(origin).append("/health/live ").append(origin).append("/health/ready\n");
  // The gateways are reached over the network: start once it is up.
  text.append("Wants=network-online.target\nAfter=network-online.target\n\n");
  text.append("[Service]\nType=notify\nExecStart=").append(UnitWord(options.fExecutablePath));
  text.append("\nRestart=on-failure\n");
  if (!options.fEnvironmentFile.empty()) {
    text.append("EnvironmentFile=").append(UnitPathWord(options.fEnvironmentFile)).append("\n");
  }
  // Hardening: the service reads its executable, writes its data, log and
  // upload folders, talks TCP and to the service manager, and needs
  // nothing else of the system.
  bool root_writable = false;
  bool home = UnderHome(options.fExecutablePath);
  for (const std::string& folder : options.fWritableFolders) {
    root_writable = root_writable || folder == "/";
    home = home || UnderHome(folder);
  }
  text.append(root_writable ? "ProtectSystem=full\n" : "ProtectSystem=strict\n");
  if (!root_writable && !options.fWritableFolders.empty()) {
    text.append("ReadWritePaths=");
    for (size_t i = 0; i < options.fWritableFolders.size(); ++i) {
      if (i > 0) text.push_back(' ');
      // '-': a folder missing at start is no reason to refuse the start.
      // The list splits at blanks: a path holding one is quoted.
      const std::string word = "-" + UnitPathWord(options.fWritableFolders[i]);
      const bool blank = word.find_first_of(" \t") != std::string::npos;
      text.append(blank ? "\"" + word + "\"" : word);
    }
    text.push_back('\n');
  }
  text.append(home ? "ProtectHome=read-only\n" : "ProtectHome=yes\n");
  text.append(
      "NoNewPrivileges=yes\n"
      "PrivateTmp=yes\n"
      "PrivateDevices=yes\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RemoveIPC=yes\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      // A call outside the filter fails instead of killing the service.
      "SystemCallErrorNumber=EPERM\n"
      "UMask=0027\n");
  text.append(options.fPrivilegedPort ? "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                                        "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                                      : "CapabilityBoundingSet=\n");
  text.append("\n[Install]\nWantedBy=multi-user.target\n");
  return text;
}

base::TStatus EnvironmentFileText(const char* const* environment, std::string& text) {
  text = "# The settings in force when -INSTALL ran; read by quorvex.service.\n";
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view line = *entry;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, equals);
    if (name == "VELMARIN_UNIT_DIR" || !server::IsKnownSetting(name)) continue;
    const std::string_view value = line.substr(equals + 1);
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return base::TStatus::Invalid(std::string(name) + " holds a line break, which an environment file cannot");
    }
    // Double quotes: the value is taken whole, with \ and " escaped.
    text.append(name).append("=\"");
    for (char c : value) {
      if (c == '\\' || c == '"') text.push_back('\\');
      text.push_back(c);
    }
    text.append("\"\n");
  }
  return base::TStatus::Ok();
}

base::TStatus InstallUnit(const std::string& unit_folder, const std::string& executable_path) {
  if (executable_path.find_first_of("\n\r") != std::string::npos) {
    return base::TStatus::Invalid("The executable's path holds a line break: " + executable_path);
  }
  server::TAssemblySettings settings;
  if (base::TStatus read = server::ReadAssemblySettings(settings); !read.IsOk()) return read;
  std::string environment;
  if (base::TStatus built = EnvironmentFileText(environ, environment); !built.IsOk()) return built;

  const std::string executable_folder = FolderOf(executable_path);
  TUnitOptions options;
  options.fExecutablePath = executable_path;
  options.fEnvironmentFile = EnvironmentFilePath(unit_folder);
  options.fWritableFolders = {executable_folder + "/data", executable_folder + "/log",
                              FolderOf(settings.fServer.fUploadPath)};
  options.fPrivilegedPort = settings.fTransport.fPort < 1024;
  for (const std::string& folder : options.fWritableFolders) {
    if (folder.find_first_of("\n\r\"\\") != std::string::npos) {
      return base::TStatus::Invalid("A folder the service writes holds a line break, a quote or a backslash: " +
                                    folder);
    }
  }

  const std::string path = UnitPath(unit_folder);
  base::TStatus status = WriteNewFile(path, UnitFileText(options));
  if (!status.IsOk()) return status;
  status = WritePrivateFile(options.fEnvironmentFile, environment);
  // The folders beside the executable, which the unit keeps read-only.
  if (status.IsOk()) status = EnsureFolder(options.fWritableFolders[0]);
  if (status.IsOk()) status = EnsureFolder(options.fWritableFolders[1]);
  const std::string systemctl = FindSystemctl();
  if (status.IsOk() && !systemctl.empty()) {
    status = RunSystemctl(systemctl, {"daemon-reload"});
    if (status.IsOk()) status = RunSystemctl(systemctl, {"enable", std::string(kUnitFileName)});
  }
  // Leave nothing half-installed: a second attempt starts from scratch.
  if (!status.IsOk()) {
    ::unlink(path.c_str());
    ::unlink(options.fEnvironmentFile.c_str());
  }
  return status;
}

base::TStatus UninstallUnit(const std::string& unit_folder) {
  const std::string path = UnitPath(unit_folder);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return base::TStatus::NotFound("The unit file " + path + " does not exist");
    return base::TStatus::FromErrno("stat", path, errno);
  }
  const std::string systemctl = FindSystemctl();
  if (!systemctl.empty()) {
    base::TStatus status = RunSystemctl(systemctl, {"disable", std::string(kUnitFileName)});
    if (!status.IsOk()) return status;
  }
  if (::unlink(path.c_str()) != 0) return base::TStatus::FromErrno("remove", path, errno);
  const std::string environment = EnvironmentFilePath(unit_folder);
  if (::unlink(environment.c_str()) != 0 && errno != ENOENT) {
    return base::TStatus::FromErrno("remove", environment, errno);
  }
  if (!systemctl.empty()) return RunSystemctl(systemctl, {"daemon-reload"});
  return base::TStatus::Ok();
}

}  // namespace host
