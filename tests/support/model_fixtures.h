// Small fixtures shared by the model tests: a temporary data folder on disk,
// file helpers, a log sink that keeps lines (tests/support), and a server
// over the service's model.
#ifndef VELMARIN_TESTS_MODEL_MODEL_FIXTURES_H_
#define VELMARIN_TESTS_MODEL_MODEL_FIXTURES_H_

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "diagnostics/log_interface.h"
#include "model/data_model.h"
#include "server/memory_rest_server.h"
#include "support/capturing_log.h"
#include "support/temp_folder.h"

namespace model_test {

using testing_support::ReadWholeFile;
// A fresh folder under /tmp, removed with everything in it.
using TTempDir = testing_support::TTempFolder;

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The inode changes whenever the file is replaced by a rename, so an equal
// inode means "not written".
inline ino_t Inode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_ino;
}

inline size_t CountFiles(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

using testing_support::TCapturingLog;

inline std::unique_ptr<server::TMemoryRestServer> MakeServer(const std::string& data_file,
                                                             const base::TFileOps& ops = base::SystemFileOps()) {
  return std::make_unique<server::TMemoryRestServer>("TORMServer", model::DataModel("root"), data_file, ops);
}

}  // namespace model_test

#endif  // VELMARIN_TESTS_MODEL_MODEL_FIXTURES_H_
