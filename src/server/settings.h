// The service methods' settings from the environment: VELMARIN_UPLOAD_PATH,
// the file that uploads replace (default /tarno.pdf; a relative path is
// taken from the executable's folder, never the current directory). An
// empty value is an error, never a silent fallback.
#ifndef VELMARIN_SERVER_SETTINGS_H_
#define VELMARIN_SERVER_SETTINGS_H_

#include <string>

#include "base/status.h"

namespace server {

inline constexpr const char* kDefaultUploadPath = "/tarno.pdf";

struct TServerSettings {
  std::string fUploadPath = kDefaultUploadPath;
};

base::TStatus ReadServerSettings(TServerSettings& settings);

}  // namespace server

#endif  // VELMARIN_SERVER_SETTINGS_H_
