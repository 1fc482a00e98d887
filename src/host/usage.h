// What --help and --version print.
#ifndef VELMARIN_HOST_USAGE_H_
#define VELMARIN_HOST_USAGE_H_

#include <string>

namespace host {

// The switches and the settings read from the environment, with defaults.
std::string UsageText(std::string_view program);
// "<program> <version>".
std::string VersionText(std::string_view program);

}  // namespace host

#endif  // VELMARIN_HOST_USAGE_H_
