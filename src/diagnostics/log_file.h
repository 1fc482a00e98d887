// The log's file on disk: its name, its opening with retries, appends with
// failures counted instead of reported, and size-based rotation.
//
// The name is <folder><executable name> YYYYMMDD HHMMSS.log from the local
// time of the first line (the date alone at exactly midnight). An existing
// file of that name is replaced. Opening is tried 10 times 100 ms apart,
// then with one and with two hyphens before ".log"; when all fail the run
// has no log file. Files are created with mode 0640 and opened with
// O_APPEND, so an operator's `copytruncate` rotation keeps working.
//
// Thread-compatible: the log calls it under its file lock.
#ifndef VELMARIN_DIAGNOSTICS_LOG_FILE_H_
#define VELMARIN_DIAGNOSTICS_LOG_FILE_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace diagnostics {

// The file name for a run whose first line came at local time `local`.
std::string LogFileName(std::string_view folder, std::string_view executable_name, const tm& local);

struct TLogFileOptions {
  int fAttempts = 10;
  std::chrono::milliseconds fAttemptDelay{100};
  // 0: never rotated. Otherwise, once the file holds this many bytes it is
  // renamed "<name>.1" (older ones move up to ".2" and so on, ".<keep>" at
  // most) and a new file of the same name begins.
  uint64_t fRotateBytes = 0;
  uint64_t fKeep = 9;
};

class TLogFile {
 public:
  explicit TLogFile(TLogFileOptions options) : fOptions(options) {}
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Creates the file from `name` (the hyphen variants included). False when
  // every attempt failed.
  bool Open(const std::string& name);
  bool IsOpen() const { return fFd.IsOpen(); }
  // The name actually opened.
  const std::string& Name() const { return fName; }
  int Fd() const { return fFd.Fd(); }

  // Appends `bytes` whole, or counts `lines` as dropped when the write
  // fails (disk full, I/O error): serving never waits on the log.
  void Append(std::string_view bytes, uint64_t lines);
  // Appends `count` pieces one after the other, in one system call where
  // the kernel takes them whole; `lines` counts the lines of them all.
  void Append(const std::string_view* pieces, size_t count, uint64_t lines);
  // True once the file has reached the rotation size.
  bool NeedsRotation() const { return fOptions.fRotateBytes != 0 && fSize >= fOptions.fRotateBytes; }
  // Moves the file to its first numbered sibling and opens a new one under
  // the same name; false (the current file kept) when that fails.
  bool Rotate();
  // fsync and close; idempotent.
  void Close();

  uint64_t DroppedLines() const { return fDropped; }

 private:
  bool TryCreate(const std::string& name);

  TLogFileOptions fOptions;
  base::TUniqueFd fFd;
  std::string fName;
  uint64_t fSize = 0;
  uint64_t fDropped = 0;
};

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_LOG_FILE_H_
