// Paths derived from the executable's own folder, never from the current
// directory. Thread-safe.
#ifndef VELMARIN_BASE_EXE_PATH_H_
#define VELMARIN_BASE_EXE_PATH_H_

#include <string>

namespace base {

// The folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// The executable's file name without folder.
std::string ExecutableName();

}  // namespace base

#endif  // VELMARIN_BASE_EXE_PATH_H_
