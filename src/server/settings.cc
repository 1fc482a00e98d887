#include "server/settings.h"

#include <cstdlib>

#include "base/exe_path.h"

namespace server {

base::TStatus ReadServerSettings(TServerSettings& settings) {
  const char* upload = std::getenv("VELMARIN_UPLOAD_PATH");
  if (upload != nullptr) {
    std::string path = upload;
    if (path.empty()) return base::TStatus::Invalid("VELMARIN_UPLOAD_PATH=\"\": an empty path");
    if (path.front() != '/') path = base::ExecutableFolder() + path;
    settings.fUploadPath = std::move(path);
  }
  return base::TStatus::Ok();
}

}  // namespace server
