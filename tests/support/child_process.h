// TChildProcess: a program run as a real child process for tests, with its
// standard output and error captured in files, an environment of the
// test's choosing, signals, and a bounded wait. The destructor kills and
// reaps a child that is still running.
#ifndef VELMARIN_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VELMARIN_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class TChildProcess {
 public:
  // Runs `program` with `arguments`. The environment is the test's own,
  // changed by `environment`: "NAME=value" sets, "-NAME" removes. Standard
  // output and error go to files in `output_folder`, which must outlive
  // the child.
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const std::string& output_folder);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return fPid > 0; }
  void Signal(int signal_number);
  // Waits at most `timeout_ms` for the end; true when it ended.
  bool Wait(int timeout_ms = 20000);
  // The exit code, or 128 + the signal that ended it (after Wait).
  int ExitStatus() const { return fExitStatus; }
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t fPid = -1;
  bool fEnded = false;
  int fExitStatus = -1;
  std::string fStdoutPath, fStderrPath;
};

// Runs `program` to its end (at most 20 s); returns its exit status and
// fills the outputs.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::string& output_folder, std::string* out,
             std::string* err);

// A TCP port that was free a moment ago on 127.0.0.1, for a child that
// must be given its port.
int FreePort();

// Runs a shell `command` and returns its standard output (empty when it
// cannot start).
std::string CaptureOutput(const std::string& command);

}  // namespace testing_support

#endif  // VELMARIN_TESTS_SUPPORT_CHILD_PROCESS_H_
