/*
 * Reads the running program's path from /proc/self/exe and splits it after the last slash.
 */
#include "base/exe_path.h"

#include <unistd.h>

#include <climits>

namespace base {
namespace {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "./velmarin";
  // readlink writes no terminating zero, so the length comes from n.
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

std::string ExecutableName() {
  std::string path = ExecutablePath();
  return path.substr(path.rfind('/') + 1);
}

}  // namespace base
