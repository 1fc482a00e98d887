// Replacing a file so that it always holds either the old or the new content
// in full: write a temporary file in the same folder, flush it to disk, rename
// it over the target, then sync the folder. A failure before the rename
// leaves the target untouched and removes the temporary file; a failed
// folder sync after it is reported (the new content is in place but may not
// survive a power cut).
//
// The temporary file is named "<target>.tmp-<pid>-<n>" and its writer holds
// an exclusive flock on it, so a later start can tell the leftovers of a
// killed writer (RemoveStaleTempFiles) from a file being written.
//
// TAtomicFileWriter is not thread-safe; callers serialise writes of the same
// target themselves.
#ifndef VELMARIN_BASE_ATOMIC_FILE_H_
#define VELMARIN_BASE_ATOMIC_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace base {

// The system calls the writer makes, so tests can make one of them fail
// (running as root, permissions alone cannot).
struct TFileOps {
  ssize_t (*fWrite)(int fd, const void* data, size_t size);
  int (*fFsync)(int fd);
  int (*fRename)(const char* from, const char* to);
  int (*fFsyncFolder)(int fd);  // the folder after the rename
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
  TUniqueFd fFd;
  bool fCommitted = false;
  std::string fBuffer;
  // Bytes written, and how far their write-back was started and waited for.
  static constexpr uint64_t kWriteBackStep = 2u << 20;
  void PaceWriteBack();
  // Gives back the blocks of the file the rename replaced (open as `fd`,
  // -1 for none) in slices, unless another name still holds it.
  static void FreeReplaced(int fd);
  uint64_t fWritten = 0;
  uint64_t fWriteBackStarted = 0;
  uint64_t fWriteBackDone = 0;
};

// Writes `bytes` as the new content of `path` through a TAtomicFileWriter.
[[nodiscard]] TStatus ReplaceFileAtomically(const std::string& path, std::string_view bytes,
                                            const TFileOps& ops = SystemFileOps());

// Removes the temporary files a TAtomicFileWriter of `target` left behind
// when its process died: those of its naming that no live writer holds.
// Appends the paths removed to `removed`; the status tells why the folder
// could not be read or a file not removed (the others are removed still).
[[nodiscard]] TStatus RemoveStaleTempFiles(const std::string& target, std::vector<std::string>& removed);

// Keeps the current content of `path` under the new name `copy` (a hard
// link; a byte copy where the file system has none). Never replaces an
// existing file: when `copy` exists, "-2", "-3"... are tried after it.
// `kept_as` receives the name used; it stays empty, with an OK status, when
// `path` does not exist.
[[nodiscard]] TStatus KeepFileCopy(const std::string& path, const std::string& copy, std::string& kept_as);

}  // namespace base

#endif  // VELMARIN_BASE_ATOMIC_FILE_H_
