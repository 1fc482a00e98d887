// Replacing a file so that it always holds either the old or the new content
// in full: write a temporary file in the same folder, flush it to disk, rename
// it over the target, then sync the folder. A failure at any step leaves the
// target untouched and removes the temporary file.
//
// TAtomicFileWriter is not thread-safe; callers serialise writes of the same
// target themselves.
#ifndef VELMARIN_BASE_ATOMIC_FILE_H_
#define VELMARIN_BASE_ATOMIC_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/status.h"

namespace base {

// The system calls the writer makes, so tests can make one of them fail
// (running as root, permissions alone cannot).
struct TFileOps {
  ssize_t (*fWrite)(int fd, const void* data, size_t size);
  int (*fFsync)(int fd);
  int (*fRename)(const char* from, const char* to);
};
const TFileOps& SystemFileOps();

class TAtomicFileWriter {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;

  explicit TAtomicFileWriter(std::string target, const TFileOps& ops = SystemFileOps());
  ~TAtomicFileWriter();  // removes the temporary file unless committed
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  // Creates the temporary file beside the target.
  [[nodiscard]] TStatus Open();
  // Buffers `bytes`, writing through when the buffer is full.
  [[nodiscard]] TStatus Append(std::string_view bytes);
  // Writes what is buffered, syncs, closes and renames over the target.
  [[nodiscard]] TStatus Commit();

  const std::string& Target() const { return fTarget; }

 private:
  TStatus WriteAll(std::string_view bytes);
  void Discard();

  std::string fTarget;
  std::string fTempPath;
  const TFileOps& fOps;
  int fFd = -1;
  bool fCommitted = false;
  std::string fBuffer;
};

// Writes `bytes` as the new content of `path` through a TAtomicFileWriter.
[[nodiscard]] TStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                            const TFileOps& ops = SystemFileOps());

}  // namespace base

#endif  // VELMARIN_BASE_ATOMIC_FILE_H_
