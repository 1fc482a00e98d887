/*
 * Runs programs as child processes for the tests and hands back their output and exit status.
 * Constructing a TChildProcess starts the program with its output going to two files, so the child
 * cannot stall on a full pipe and Stdout and Stderr can be read at any time. Wait reaps the child
 * and sets fEnded, on which Signal and the destructor rely to leave a reaped process id alone.
 * RunToEnd joins these steps; FreePort and CaptureOutput stand by themselves.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "support/temp_folder.h"

extern char** environ;

namespace testing_support {
namespace {

// Starts from the test's own environment and applies the changes in order: NAME=value sets or
// replaces, -NAME removes. Comparing with the = included keeps a change to PATH from also removing
// PATHS=x.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  for (const std::string& change : changes) {
    const bool remove = change.starts_with("-");
    const std::string name = remove ? change.substr(1) : change.substr(0, change.find('='));
    std::erase_if(result, [&](const std::string& entry) { return entry.starts_with(name + "="); });
    if (!remove) result.push_back(change);
  }
  return result;
}

std::atomic<int> gOutputCounter{0};

}  // namespace

TChildProcess::TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const std::string& output_folder) {
  const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(gOutputCounter++);
  fStdoutPath = output_folder + "/child-" + suffix + ".out";
  fStderrPath = output_folder + "/child-" + suffix + ".err";
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into argv_text, which must not change or go away before the spawn; envp and
  // env_text are paired the same way.
  for (std::string& argument : argv_text) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = ChildEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, fStdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, fStderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with no signal blocked, whatever the test's threads do.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // If the spawn fails, fPid is left as it was; the other methods take a value that is not
  // positive as no child.
  if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) fPid = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

TChildProcess::~TChildProcess() {
  if (fPid > 0 && !fEnded) {
    ::kill(fPid, SIGKILL);
    int status = 0;
    ::waitpid(fPid, &status, 0);
  }
}

void TChildProcess::Signal(int signal_number) {
  if (fPid > 0 && !fEnded) ::kill(fPid, signal_number);
}

bool TChildProcess::Wait(int timeout_ms) {
  if (fPid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!fEnded) {
    int status = 0;
    const pid_t ended = ::waitpid(fPid, &status, WNOHANG);
    if (ended == fPid) {
      fEnded = true;
      // The shell's rule: death by a signal gives 128 plus its number, so SIGKILL (9) becomes 137.
      fExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after waitpid, so even a time-out of 0 looks at the child once. After false the
    // child still runs, and Wait may be called again.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string TChildProcess::Stdout() const { return ReadWholeFile(fStdoutPath); }
std::string TChildProcess::Stderr() const { return ReadWholeFile(fStderrPath); }

int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::string& output_folder, std::string* out,
             std::string* err) {
  TChildProcess child(program, arguments, environment, output_folder);
  // On a time-out or a failed start, out and err stay untouched, and the destructor kills a child
  // that still runs.
  if (!child.Wait()) return -1;
  if (out != nullptr) *out = child.Stdout();
  if (err != nullptr) *err = child.Stderr();
  return child.ExitStatus();
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  // Port 0 in address asks the kernel to pick one, which getsockname then reads. Nothing stays
  // reserved once the socket closes; a result of 0 means failure.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

std::string CaptureOutput(const std::string& command) {
  std::string output;
  // pclose runs as the deleter and its status is dropped, so a command that fails without output
  // looks like one that had nothing to print.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) output.append(buffer.data(), count);
  return output;
}

}  // namespace testing_support
