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

#include "server/setting_table.h"
#include "transport/constants.h"

extern char** environ;

namespace host {
namespace {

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
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return base::TStatus::FromErrno("wait for", command, errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return base::TStatus::Ok();
  const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                            : "ended by signal " + std::to_string(WTERMSIG(status));
  return base::TStatus::IoError(command + " " + how);
}

// Writes `text` as a new file at `path`; fails when it exists.
base::TStatus WriteNewFile(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return base::TStatus::Invalid("The unit file " + path + " already exists");
    return base::TStatus::FromErrno("create", path, errno);
  }
  base::TStatus status;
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
  if (::close(fd) != 0 && status.IsOk()) status = base::TStatus::FromErrno("close", path, errno);
  if (!status.IsOk()) ::unlink(path.c_str());
  return status;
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

std::string UnitFileText(std::string_view executable_path) {
  bool blank = false;
  std::string escaped;
  for (char c : executable_path) {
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
  std::string text;
  text.append("[Unit]\nDescription=QXV ORM Service\n");
  // The probes an operator (or a load balancer) asks, on the port the
  // service listens on without a VELMARIN_PORT drop-in.
  const std::string origin = "http://127.0.0.1:" + std::to_string(rest::transport::kDefaultPort);
  text.append("Documentation=").append(origin).append("/health/live ").append(origin).append("/health/ready\n\n");
  text.append("[Service]\nType=notify\nExecStart=").append(escaped).append("\nRestart=on-failure\n\n");
  text.append("[Install]\nWantedBy=multi-user.target\n");
  return text;
}

base::TStatus InstallUnit(const std::string& unit_folder, const std::string& executable_path) {
  if (executable_path.find_first_of("\n\r") != std::string::npos) {
    return base::TStatus::Invalid("The executable's path holds a line break: " + executable_path);
  }
  const std::string path = UnitPath(unit_folder);
  base::TStatus status = WriteNewFile(path, UnitFileText(executable_path));
  if (!status.IsOk()) return status;
  const std::string systemctl = FindSystemctl();
  if (systemctl.empty()) return status;
  status = RunSystemctl(systemctl, {"daemon-reload"});
  if (status.IsOk()) status = RunSystemctl(systemctl, {"enable", std::string(kUnitFileName)});
  // Leave nothing half-installed: a second attempt starts from scratch.
  if (!status.IsOk()) ::unlink(path.c_str());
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
  if (!systemctl.empty()) return RunSystemctl(systemctl, {"daemon-reload"});
  return base::TStatus::Ok();
}

}  // namespace host
