// Small fixtures shared by the model tests: a temporary data folder on disk,
// file helpers, a log sink that keeps lines, and a server over the
// service's model.
#ifndef VELMARIN_TESTS_MODEL_MODEL_FIXTURES_H_
#define VELMARIN_TESTS_MODEL_MODEL_FIXTURES_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "model/data_model.h"
#include "store/rest_server_full_memory.h"

namespace model_test {

// A fresh folder under /tmp, removed with everything in it.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmarin-model-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) fPath = made;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return fPath; }
  std::string File(const std::string& name) const { return fPath + "/" + name; }

 private:
  std::string fPath;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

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

inline size_t CountFiles(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Keeps every line written while installed.
class TCapturingLog : public diagnostics::TLogSink {
 public:
  TCapturingLog() { diagnostics::SetLog(this); }
  ~TCapturingLog() override { diagnostics::SetLog(nullptr); }
  bool IsEnabled(diagnostics::TLogLevel) const override { return true; }
  void Write(diagnostics::TLogLevel level, std::string_view text) override {
    std::lock_guard<std::mutex> lock(fLock);
    fLines.emplace_back(level, std::string(text));
  }
  // Lines at `level` that start with `prefix`.
  std::vector<std::string> Lines(diagnostics::TLogLevel level, std::string_view prefix) {
    std::lock_guard<std::mutex> lock(fLock);
    std::vector<std::string> found;
    for (const auto& [line_level, text] : fLines) {
      if (line_level == level && text.starts_with(prefix)) found.push_back(text);
    }
    return found;
  }

 private:
  std::mutex fLock;
  std::vector<std::pair<diagnostics::TLogLevel, std::string>> fLines;
};

inline std::unique_ptr<model::TRestServerFullMemory> MakeServer(const std::string& data_file,
                                                                const base::TFileOps& ops = base::SystemFileOps()) {
  return std::make_unique<model::TRestServerFullMemory>("TORMServer", model::DataModel("root"), data_file, ops);
}

}  // namespace model_test

#endif  // VELMARIN_TESTS_MODEL_MODEL_FIXTURES_H_
