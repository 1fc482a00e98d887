/*
 * Turns log calls into text lines, gathers them in one buffer shared by the threads, and appends
 * that buffer to a file opened at the first line. Write prepares what belongs to the calling
 * thread (scopes, elapsed time, stack trace) before it takes the lock, then stamps and stores the
 * line. The buffer goes out when it reaches its size limit, after an exception line, or on Flush
 * and Close. The level mask is the gate: a failed open or a Close sets it to zero, so later calls
 * return early. Start creates the log first, then hands its pointer to the helpers and the
 * exception hook.
 */
#include "diagnostics/diag_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/exe_path.h"
#include "diagnostics/exception_hook.h"
#include "diagnostics/line_format.h"
#include "diagnostics/log_header.h"
#include "diagnostics/request_id.h"
#include "diagnostics/stack_trace.h"
#include "diagnostics/thread_state.h"

namespace diagnostics {

namespace {

// Frames of the log itself above a stack trace taken in Write: Write and
// the LogText / LogFormat helper that called it.
constexpr int kWriteFrames = 2;

// Resets the thread's in-log mark on every path.
class TInLogMark {
 public:
  // Callers check fInLog before creating a mark, because the destructor clears it unconditionally:
  // a nested mark would end the outer one's protection early.
  explicit TInLogMark(TThreadState& thread) : fThread(thread) { fThread.fInLog = true; }
  ~TInLogMark() { fThread.fInLog = false; }
  TInLogMark(const TInLogMark&) = delete;
  TInLogMark& operator=(const TInLogMark&) = delete;

 private:
  TThreadState& fThread;
};

class TErrnoRestorer {
 public:
  explicit TErrnoRestorer(int value) : fValue(value) {}
  ~TErrnoRestorer() { errno = fValue; }
  TErrnoRestorer(const TErrnoRestorer&) = delete;
  TErrnoRestorer& operator=(const TErrnoRestorer&) = delete;

 private:
  int fValue;
};

// ' "<system message>" (<code>) ', the message without trailing blanks,
// full stops or control characters.
void AppendSystemError(std::string& out, int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string and leave the buffer untouched, so only its
  // return value is used. ENOENT gives ' "No such file or directory" (2) '.
  std::string_view message = strerror_r(error_number, buffer, sizeof buffer);
  while (!message.empty() && (static_cast<unsigned char>(message.back()) <= 32 || message.back() == '.')) {
    message.remove_suffix(1);
  }
  out += " \"";
  AppendSanitized(out, message);
  out += "\" (";
  out += std::to_string(error_number);
  out += ") ";
}

}  // namespace

TDiagLog::TDiagLog(TDiagLogOptions options)
    : fOptions(std::move(options)), fLevels(fOptions.fLevels), fFile(fOptions.fFile) {
  // A flush is due as soon as a line brings the buffer to kLogBufferSize, so the line that crosses
  // the limit still fits without regrowth if it is no longer than that size.
  fBuffer.reserve(kLogBufferSize * 2);
}

TDiagLog::~TDiagLog() { Close(); }

timespec TDiagLog::Now() const {
  if (fOptions.fClock) return fOptions.fClock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Opens the file once, at the first line, and needs fLock held. A failed or closed log is not
// tried again. The file is named by local time, while the line stamps are UTC.
bool TDiagLog::EnsureFileLocked(const timespec& now) {
  if (fState == TState::kOpen) return true;
  if (fState != TState::kNotOpened) return false;
  tm local{};
  localtime_r(&now.tv_sec, &local);
  if (!fFile.Open(LogFileName(fOptions.fFolder, fOptions.fExecutableName, local))) {
    // No file for this run: every later line is discarded without a word,
    // and without the cost of formatting it.
    fState = TState::kFailed;
    fLevels.store(0, std::memory_order_relaxed);
    return false;
  }
  fState = TState::kOpen;
  const std::string header = LogHeader(now);
  fFile.Append(header, 0);
  return true;
}

void TDiagLog::AppendPrefixLocked(const timespec& now, uint32_t thread, TLogLevel level, size_t tabs) {
  // Lines within the same second reuse the 15 characters "YYYYMMDD HHMMSS"; only a change of
  // second formats them again. The stamp's last two digits are left out of the cache.
  if (now.tv_sec != fStampSecond) {
    std::string stamp;
    AppendStamp(stamp, timespec{now.tv_sec, 0});
    stamp.copy(fStampText, 15);
    fStampSecond = now.tv_sec;
  }
  fBuffer.append(fStampText, 15);
  // Milliseconds in steps of 16 always fit two digits: 437 ms gives 27, and 999 ms gives 62.
  const unsigned sixteenths = static_cast<unsigned>(now.tv_nsec / 1000000 / 16);
  fBuffer += static_cast<char>('0' + sixteenths / 10);
  fBuffer += static_cast<char>('0' + sixteenths % 10);
  AppendThreadChars(fBuffer, thread);
  fBuffer += LevelTag(level);
  fBuffer.append(tabs, '\t');
}

void TDiagLog::Write(TLogLevel level, std::string_view text) {
  if (!IsEnabled(level)) return;
  // The system error as it stood when the line was asked for; given back
  // to the caller afterwards.
  const int saved_errno = errno;
  TErrnoRestorer restore(saved_errno);
  TThreadState& thread = CurrentThread();
  // A log call made while this thread is already writing is dropped; going on would lock fLock,
  // which is not recursive, a second time.
  if (thread.fInLog) return;
  TInLogMark mark(thread);

  // An enter line takes its indent before the push and a leave line after the pop, so both match:
  // at depth 1 both get one tab, and the lines between them two.
  size_t tabs = thread.fScopes.size();
  char elapsed[16];
  if (level == TLogLevel::sllEnter) {
    thread.fScopes.push_back(MonotonicMicroseconds());
  } else if (level == TLogLevel::sllLeave) {
    uint64_t micro = 0;
    // A leave without an enter is still written, with no tabs and an elapsed time of zero.
    if (!thread.fScopes.empty()) {
      micro = MonotonicMicroseconds() - thread.fScopes.back();
      thread.fScopes.pop_back();
      tabs = thread.fScopes.size();
    }
    std::string text10;
    AppendElapsed(text10, micro);
    text10.copy(elapsed, 10);
    // The caller's text is replaced by the elapsed time, 1234567 microseconds becoming
    // "01.234.567". The view points into `elapsed`, which is declared outside this block because
    // the text is read further down.
    text = std::string_view(elapsed, 10);
  }
  std::string stack;
  if (level == TLogLevel::sllLastError) AppendSystemError(stack, saved_errno);
  if (HasStackTrace(level)) AppendStackTrace(stack, kWriteFrames);
  const uint32_t number = thread.Number();

  std::lock_guard<std::mutex> guard(fLock);
  // The time is read under the lock, so lines enter the buffer in the order in which their times
  // were taken.
  const timespec now = Now();
  if (!EnsureFileLocked(now)) return;
  AppendPrefixLocked(now, number, level, tabs);
  AppendSanitized(fBuffer, text);
  if (const TRequestId* id = CurrentRequestId(); id != nullptr && !id->Empty()) {
    fBuffer += " rid=";
    fBuffer.append(id->View());
  }
  fBuffer += stack;
  fBuffer += '\n';
  ++fBufferedLines;
  if (fBuffer.size() >= kLogBufferSize) FlushLocked();
}

// The content arrives with its stack trace, so none is added here. The hook has to clear fInLog
// before calling, or the line would be dropped.
void TDiagLog::WriteException(TLogLevel level, std::string_view content) {
  if (!IsEnabled(level)) return;
  TThreadState& thread = CurrentThread();
  if (thread.fInLog) return;
  TInLogMark mark(thread);
  const size_t tabs = thread.fScopes.size();
  const uint32_t number = thread.Number();

  std::lock_guard<std::mutex> guard(fLock);
  const timespec now = Now();
  if (!EnsureFileLocked(now)) return;
  AppendPrefixLocked(now, number, level, tabs);
  AppendSanitized(fBuffer, content);
  fBuffer += '\n';
  ++fBufferedLines;
  FlushLocked();
}

void TDiagLog::FlushLocked() {
  if (fBuffer.empty()) return;
  fFile.Append(fBuffer, fBufferedLines);
  fBuffer.clear();
  fBufferedLines = 0;
  // Rotation is checked only after the whole buffer is appended, so a line is not split between
  // two files. The new file then starts with a header of its own.
  if (fFile.NeedsRotation() && fFile.Rotate()) {
    const timespec now = Now();
    fFile.Append(LogHeader(now), 0);
  }
}

void TDiagLog::Flush() {
  std::lock_guard<std::mutex> guard(fLock);
  FlushLocked();
}

void TDiagLog::Close() {
  std::lock_guard<std::mutex> guard(fLock);
  FlushLocked();
  fFile.Close();
  // A writer that passed the level check before this point may still be waiting for the lock; this
  // state makes EnsureFileLocked refuse it instead of opening a file again.
  fState = TState::kClosed;
  fLevels.store(0, std::memory_order_relaxed);
}

std::string TDiagLog::FileName() {
  std::lock_guard<std::mutex> guard(fLock);
  return fFile.IsOpen() ? fFile.Name() : std::string();
}

uint64_t TDiagLog::DroppedLines() {
  std::lock_guard<std::mutex> guard(fLock);
  return fFile.DroppedLines();
}

// Does not wait for the lock: without it the buffer is left alone, and `line` goes straight to the
// descriptor.
void TDiagLog::WriteFatal(const char* line, size_t length) {
  const bool locked = fLock.try_lock();
  const int fd = fFile.Fd();
  if (fd >= 0) {
    // The buffer's lines come first, unless another thread is changing it
    // right now (then they are skipped rather than torn).
    if (locked && !fBuffer.empty()) {
      [[maybe_unused]] ssize_t ignored = write(fd, fBuffer.data(), fBuffer.size());
      fBuffer.clear();
    }
    [[maybe_unused]] ssize_t ignored = write(fd, line, length);
  }
  if (locked) fLock.unlock();
}

TDiagLogFamily& TDiagLogFamily::Instance() {
  // Never destroyed: see the class comment.
  static TDiagLogFamily* family = new TDiagLogFamily;
  return *family;
}

// Only the first call has an effect; later settings are ignored. The log stays alive with the
// family, so the raw pointers handed out below remain valid.
void TDiagLogFamily::Start(const std::string& folder, const TLogSettings& settings) {
  if (fLog) return;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  // A folder that cannot be made shows when the file is opened: the run
  // then has no log, and serves all the same.
  mkdir(path.c_str(), 0750);

  TDiagLogOptions options;
  options.fFolder = path;
  std::string name = base::ExecutableName();
  // Drops the last extension only: "server.bin" becomes "server", while a name whose only dot
  // comes first, such as ".server", is kept.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  options.fExecutableName = name;
  options.fLevels = settings.fLevels;
  options.fFile.fRotateBytes = settings.fRotateBytes;
  options.fFile.fKeep = settings.fKeep;
  fLog = std::make_unique<TDiagLog>(std::move(options));

  SetLog(fLog.get());
  SetExceptionLog(fLog.get());
  InstallFatalSignalHandlers();
  // Writes out the lines still buffered when the process exits normally.
  std::atexit([] { TDiagLogFamily::Instance().Close(); });
}

void TDiagLogFamily::Close() {
  if (fLog) fLog->Close();
}

}  // namespace diagnostics
