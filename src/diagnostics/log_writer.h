// TDiagLog: the service's diagnostic log file behind the TLogSink seam, and
// TDiagLogFamily, the one process log that the service starts for its log
// folder.
//
// Each line is "YYYYMMDD HHMMSSmm" (UTC, mm = milliseconds / 16), three
// thread characters, the seven-character level tag, one tab per open enter
// scope (one fewer on enter and leave lines), the text with control
// characters as blanks and, for the error levels, a stack trace; then LF.
// Lines collect in a 4096-byte buffer handed to the file when full; the
// header and every exception line reach the file at once; there is no timed
// flush. The file is created at the first line (see log_file.h), so a log
// that never writes leaves no file.
//
// Thread-safety: every member may be called from any thread. One lock
// serialises the lines: a line is formatted and stamped before it, in the
// writing thread's own scratch, and under it is only copied into the
// current block of the buffer, so lines appear in the order their writers
// took the lock. A request's lines take it once (see TLogNextLineKept). A
// block that reaches 4096 bytes joins a queue of full blocks under that
// lock and an empty one takes its place (a double buffer with room for a
// queue); one thread at a time (the one that queued while nobody was
// writing) writes the queue to the file in order, what queued meanwhile in
// one system call, taking the lock only to take the next blocks, never
// while it writes. So no thread waits on the disk while it holds the lock,
// and the others go on adding lines meanwhile. Only when the disk falls
// kMaxQueuedBuffers behind does a writer of a line wait, with the lock let
// go.
#ifndef VELMARIN_DIAGNOSTICS_LOG_WRITER_H_
#define VELMARIN_DIAGNOSTICS_LOG_WRITER_H_

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "diagnostics/exception_hook.h"
#include "diagnostics/log_file.h"
#include "diagnostics/log_interface.h"
#include "diagnostics/log_settings.h"
#include "diagnostics/thread_state.h"

namespace diagnostics {

inline constexpr size_t kLogBufferSize = 4096;
// Full buffers waiting for the file at most (4 MiB) before writers of
// lines wait for the disk. Seven cores' requests log about 150 MB/s, and a
// single write can stall for milliseconds (the kernel throttling dirty
// pages, a rotation): 256 KiB of room made every worker wait about 650
// times in 5 s, 3 ms each, where this much made none wait.
inline constexpr size_t kMaxQueuedBuffers = 1024;
// Queued buffers one write takes at most (256 KiB).
inline constexpr size_t kMaxBuffersPerWrite = 64;

struct TDiagLogOptions {
  // Where the file goes, with a trailing '/'.
  std::string fFolder;
  // The file name's stem: the executable's name without extension.
  std::string fExecutableName;
  TLogLevels fLevels = kLogVerbose;
  TLogFileOptions fFile;
  // The wall clock (UTC); empty: the system's. Tests set it to fix the
  // file name and the stamps.
  std::function<timespec()> fClock;
};

class TDiagLog final : public TLogSink, public TExceptionLineSink {
 public:
  explicit TDiagLog(TDiagLogOptions options);
  // Flushes and closes.
  ~TDiagLog() override;
  TDiagLog(const TDiagLog&) = delete;
  TDiagLog& operator=(const TDiagLog&) = delete;

  bool IsEnabled(TLogLevel level) const override {
    return (fLevels.load(std::memory_order_relaxed) & LevelBit(level)) != 0;
  }
  // sllEnter opens a scope of the calling thread; sllLeave closes the
  // innermost one and writes its elapsed time in place of `text`.
  void Write(TLogLevel level, std::string_view text) override;
  void WriteFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args) override;
  void WriteFormatAt(TLogLevel level, uint64_t line_clock_us, std::string_view format,
                     std::initializer_list<std::string_view> args) override;
  void HoldLines() override;
  void ReleaseLines() override;
  void KeepNextLine() override;
  void ReleaseKeptLine() override;
  // A complete exception line content (class, message, thread, location
  // and stack trace); handed to the file at once.
  void WriteException(TLogLevel level, std::string_view content) override;

  // Hands the buffer to the file.
  void Flush();
  // Flushes, syncs and closes the file; later lines are discarded.
  void Close();

  // The file's name once created, else empty.
  std::string FileName();
  // Lines lost to failed writes.
  uint64_t DroppedLines();

  // For the fatal-signal handler only: writes what the buffer holds and
  // `line` straight to the file, without allocating. The lock is only
  // tried: the crashing thread may hold it.
  // Outside the analysis: the crashing thread may hold either lock, so the
  // line lock is only tried and the file's descriptor read without its lock.
  void WriteFatal(const char* line, size_t length) override NO_THREAD_SAFETY_ANALYSIS;

 private:
  enum class TState : uint8_t { kNotOpened, kOpen, kFailed, kClosed };

  // Lines on their way to the file, copied in under fLock.
  struct TLineBlock {
    explicit TLineBlock(size_t capacity);
    std::unique_ptr<char[]> fBytes;
    size_t fCapacity;
    // Set under fLock when the block leaves fCurrent: its bytes and lines.
    size_t fSize = 0;
    uint64_t fLines = 0;
  };

  timespec Now() const;
  // Writes a line whose content `append_content(line)` adds; an enter or
  // leave line takes `line_clock_us` as its moment (0: reads the clock).
  template <typename TAppendContent>
  void WriteLine(TLogLevel level, uint64_t line_clock_us, TAppendContent&& append_content);
  // Starts a line of the calling thread in its scratch: a blank stamp,
  // the thread characters, the tag and the tabs.
  static std::string& BeginLine(TThreadState& thread, TLogLevel level, size_t tabs);
  // Adds the thread's lines to the buffer, each with its stamp, unless they
  // are held; hands the block to the file when it is full or `at_once`
  // (then returns once it is in the file).
  void Commit(TThreadState& thread, bool at_once) EXCLUDES(fLock);
  // Opens the file and writes its header at the first line; false when the
  // line must be dropped.
  bool EnsureFileLocked(const timespec& now) REQUIRES(fLock) EXCLUDES(fFileLock);
  // Takes fLock, trying a few times before sleeping on it.
  void TakeLines() ACQUIRE(fLock);
  // Lets go of fLock taken by TakeLines.
  void GiveBackLines() RELEASE(fLock);
  // Queues the current block (when it holds lines) and gives an empty one
  // its place; returns the count of blocks queued so far.
  uint64_t SealLocked() REQUIRES(fLock);
  // An empty block of the usual size: a spare one, or a new one.
  std::unique_ptr<TLineBlock> TakeBlockLocked() REQUIRES(fLock);
  // Queues the current block (when it holds lines) and, unless another
  // thread is writing, writes the queue; returns once the block is in the
  // file.
  void HandOff() EXCLUDES(fLock);
  // Writes queued blocks, in order, until the queue is empty, for the
  // thread that set fWriterActive; fLock is let go during each write.
  void WriteQueued() EXCLUDES(fLock);
  // Waits, with fLock let go, until a queued block is written or the
  // writer stops (or a spurious wake-up).
  void AwaitWriteLocked() REQUIRES(fLock);
  // Waits until the first `count` queued blocks are in the file.
  void AwaitWrittenLocked(uint64_t count) REQUIRES(fLock);
  // Writes the stamp of `moment` at the start of each of the thread's lines.
  static void StampLines(TThreadState& thread, const timespec& moment);
  // A stamp's moment as one count: seconds times 64 plus the 16 ms units.
  static uint64_t StampUnits(const timespec& moment);
  // Writes `bytes` holding fFileLock; rotates when due.
  void AppendToFileLocked(std::string_view bytes, uint64_t lines) REQUIRES(fFileLock);
  void AppendToFileLocked(const std::string_view* pieces, size_t count, uint64_t lines) REQUIRES(fFileLock);

  const TDiagLogOptions fOptions;
  std::atomic<TLogLevels> fLevels;

  // The line lock on a cache line of its own, with the hint its waiters
  // spin on; what a line's copy touches follows on the next.
  alignas(64) base::TMutex fLock;
  // True while a line is being copied under fLock (a hint only: the lock
  // decides).
  std::atomic<bool> fLockHeld{false};
  // Every line's copy reads and writes these, and nothing else of the log
  // but the block's bytes: they fit one cache line.
  alignas(64) std::unique_ptr<TLineBlock> fCurrent GUARDED_BY(fLock);
  size_t fReserved GUARDED_BY(fLock) = 0;         // bytes in fCurrent
  uint64_t fReservedLines GUARDED_BY(fLock) = 0;  // lines in fCurrent
  // The latest stamp a line took (StampUnits): stamps never go back in the
  // file, though each writer reads the clock before it takes the lock.
  uint64_t fLastStampUnits GUARDED_BY(fLock) = 0;
  TState fState GUARDED_BY(fLock) = TState::kNotOpened;
  bool fWriterActive GUARDED_BY(fLock) = false;    // a thread is writing fFull; never false while it is not empty
  uint64_t fQueuedBuffers GUARDED_BY(fLock) = 0;   // blocks queued so far
  uint64_t fWrittenBuffers GUARDED_BY(fLock) = 0;  // of them, written
  alignas(64) std::deque<std::unique_ptr<TLineBlock>> fFull GUARDED_BY(fLock);  // oldest first
  std::vector<std::unique_ptr<TLineBlock>> fSpare GUARDED_BY(fLock);            // written blocks, kept for reuse
  base::TCondVar fWritten;  // with fLock: a queued block was written, or the writer stopped

  // Taken while holding fLock, or alone; fLock is never taken while
  // holding it.
  base::TMutex fFileLock;
  TLogFile fFile GUARDED_BY(fFileLock);
};

// The process log. Built once and never destroyed (exceptions and signals
// may come while static objects are destroyed).
class TDiagLogFamily {
 public:
  static TDiagLogFamily& Instance();

  // Starts the process log for `folder` (created when missing; the file
  // name takes the executable's name) with `settings`: installs it as the
  // Log() sink, as the target of the exception hook and of the fatal-signal
  // handlers, and closes it at process end. The file is created at the
  // first line; when it cannot be, the run goes on without a log. Called
  // once, at start-up.
  void Start(const std::string& folder, const TLogSettings& settings);
  // Writes the buffer, syncs and closes the file. Idempotent.
  void Close();
  // The started log, or nullptr.
  TDiagLog* Current() { return fLog.get(); }

 private:
  TDiagLogFamily() = default;
  std::unique_ptr<TDiagLog> fLog;
};

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_LOG_WRITER_H_
