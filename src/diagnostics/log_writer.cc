#include "diagnostics/log_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/exe_path.h"
#include "base/text.h"
#include "diagnostics/exception_hook.h"
#include "diagnostics/line_format.h"
#include "diagnostics/log_header.h"
#include "diagnostics/request_id.h"
#include "diagnostics/stack_trace.h"

namespace diagnostics {

namespace {

// Frames of the log itself above a stack trace taken in Write: Write and
// the LogText / LogFormat helper that called it.
constexpr int kWriteFrames = 2;
// Tries for the lines' lock before waiting for it asleep.
constexpr int kLockSpins = 64;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Copies `size` bytes, 16 at a time while they last: request ids are 16
// characters as a rule.
inline void CopyShort(char* to, const char* from, size_t size) {
  while (size >= 16) {
    std::memcpy(to, from, 16);
    to += 16;
    from += 16;
    size -= 16;
  }
  for (size_t i = 0; i < size; ++i) to[i] = from[i];
}

// Resets the thread's in-log mark on every path.
class TInLogMark {
 public:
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
  fBuffer.reserve(kLogBufferSize * 2);
}

TDiagLog::~TDiagLog() { Close(); }

timespec TDiagLog::Now() const {
  if (fOptions.fClock) return fOptions.fClock();
  // A stamp counts sixteenths of a second, so the kernel tick's clock is
  // fine enough, and costs no read of the time source per line.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

bool TDiagLog::EnsureFileLocked(const timespec& now) {
  if (fState == TState::kOpen) return true;
  if (fState != TState::kNotOpened) return false;
  tm local{};
  localtime_r(&now.tv_sec, &local);
  base::TMutexLock file(fFileLock);
  if (!fFile.Open(LogFileName(fOptions.fFolder, fOptions.fExecutableName, local))) {
    // No file for this run: every later line is discarded without a word,
    // and without the cost of formatting it.
    fState = TState::kFailed;
    fLevels.store(0, std::memory_order_relaxed);
    return false;
  }
  fState = TState::kOpen;
  fFile.Append(LogHeader(now), 0);
  return true;
}

void TDiagLog::StampLocked(char* stamp, const timespec& now) {
  if (now.tv_sec != fStampSecond) {
    std::string text;
    AppendStamp(text, timespec{now.tv_sec, 0});
    text.copy(fStampText, 15);
    fStampSecond = now.tv_sec;
  }
  std::memcpy(stamp, fStampText, 15);
  const unsigned sixteenths = static_cast<unsigned>(now.tv_nsec / 1000000 / 16);
  stamp[15] = static_cast<char>('0' + sixteenths / 10);
  stamp[16] = static_cast<char>('0' + sixteenths % 10);
}

std::string& TDiagLog::BeginLine(TThreadState& thread, TLogLevel level, size_t tabs) {
  std::string& lines = thread.fLines;
  if (thread.fHoldDepth == 0) {
    lines.clear();
    thread.fLineStarts.clear();
  }
  const size_t start = lines.size();
  thread.fLineStarts.push_back(static_cast<uint32_t>(start));
  // The whole prefix in one step: every line of every request starts here.
  // The stamp stays blank until the line joins the buffer.
  lines.resize(start + kStampLength + kThreadCharsLength + kTagLength + tabs, ' ');
  char* at = lines.data() + start + kStampLength;
  at = WriteThreadChars(at, thread.Number());
  const std::string_view tag = LevelTag(level);
  std::memcpy(at, tag.data(), kTagLength);
  at += kTagLength;
  std::memset(at, '\t', tabs);
  return lines;
}

void TDiagLog::Commit(TThreadState& thread, bool at_once) {
  if (thread.fHoldDepth > 0 && !at_once) return;
  if (thread.fLineStarts.empty()) return;
  TakeLines();
  {
    base::TMutexLock lines(fLock, base::TMutexLock::TAdopt{});
    // The disk is far behind: wait for room, with the lock let go.
    while (fQueuedBuffers - fWrittenBuffers >= kMaxQueuedBuffers) {
      fLockHeld.store(false, std::memory_order_relaxed);
      fWritten.Wait(fLock);
      fLockHeld.store(true, std::memory_order_relaxed);
    }
    const timespec now = Now();
    if (EnsureFileLocked(now)) {
      const size_t at = fBuffer.size();
      fBuffer += thread.fLines;
      for (const uint32_t start : thread.fLineStarts) StampLocked(fBuffer.data() + at + start, now);
      fBufferedLines += thread.fLineStarts.size();
      if (at_once || fBuffer.size() >= kLogBufferSize) HandOff(at_once);
    }
    fLockHeld.store(false, std::memory_order_relaxed);
  }
  thread.fLines.clear();
  thread.fLineStarts.clear();
}

void TDiagLog::HoldLines() {
  TThreadState& thread = CurrentThread();
  if (thread.fHoldDepth++ == 0) {
    thread.fLines.clear();
    thread.fLineStarts.clear();
  }
}

void TDiagLog::ReleaseLines() {
  TThreadState& thread = CurrentThread();
  if (thread.fHoldDepth == 0 || --thread.fHoldDepth > 0) return;
  if (thread.fInLog) return;
  const int saved_errno = errno;
  TErrnoRestorer restore(saved_errno);
  TInLogMark mark(thread);
  Commit(thread, false);
}

void TDiagLog::Write(TLogLevel level, std::string_view text) {
  WriteLine(level, 0, [text](std::string& line) { AppendSanitized(line, text); });
}

void TDiagLog::WriteFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args) {
  WriteFormatAt(level, 0, format, args);
}

void TDiagLog::WriteFormatAt(TLogLevel level, uint64_t line_clock_us, std::string_view format,
                             std::initializer_list<std::string_view> args) {
  // As base::FormatPercent, but into the line: no text of its own.
  WriteLine(level, line_clock_us, [format, args](std::string& line) { AppendFormatSanitized(line, format, args); });
}

template <typename TAppendContent>
void TDiagLog::WriteLine(TLogLevel level, uint64_t line_clock_us, TAppendContent&& append_content) {
  if (!IsEnabled(level)) return;
  // The system error as it stood when the line was asked for; given back
  // to the caller afterwards.
  const int saved_errno = errno;
  TErrnoRestorer restore(saved_errno);
  TThreadState& thread = CurrentThread();
  if (thread.fInLog) return;
  TInLogMark mark(thread);

  size_t tabs = thread.fScopes.size();
  uint64_t elapsed = 0;
  if (level == TLogLevel::sllEnter) {
    thread.fScopes.push_back(line_clock_us != 0 ? line_clock_us : MonotonicMicroseconds());
  } else if (level == TLogLevel::sllLeave && !thread.fScopes.empty()) {
    const uint64_t now = line_clock_us != 0 ? line_clock_us : MonotonicMicroseconds();
    // Never negative, whoever read the two moments.
    elapsed = now > thread.fScopes.back() ? now - thread.fScopes.back() : 0;
    thread.fScopes.pop_back();
    tabs = thread.fScopes.size();
  }
  std::string& line = BeginLine(thread, level, tabs);
  if (level == TLogLevel::sllLeave) {
    // A leave line's content is the time since its enter line.
    AppendElapsed(line, elapsed);
  } else {
    append_content(line);
  }
  const TRequestId* id = CurrentRequestId();
  const bool has_id = id != nullptr && !id->Empty();
  if (level == TLogLevel::sllLastError || HasStackTrace(level)) {
    if (has_id) line.append(" rid=").append(id->View());
    if (level == TLogLevel::sllLastError) AppendSystemError(line, saved_errno);
    if (HasStackTrace(level)) AppendStackTrace(line, kWriteFrames);
    line += '\n';
  } else {
    // The usual ending, " rid=<id>" and the line end, written in place.
    // (A copy of a length only known to be at most 128 bytes compiles to a
    // string move instruction, slow to start, which every line paid twice.)
    const std::string_view rid = has_id ? id->View() : std::string_view();
    const size_t at = line.size();
    const size_t tail = has_id ? 5 + rid.size() + 1 : 1;
    line.resize(at + tail);
    char* out = line.data() + at;
    if (has_id) {
      std::memcpy(out, " rid=", 5);
      CopyShort(out + 5, rid.data(), rid.size());
    }
    out[tail - 1] = '\n';
  }
  Commit(thread, false);
}

void TDiagLog::WriteException(TLogLevel level, std::string_view content) {
  if (!IsEnabled(level)) return;
  TThreadState& thread = CurrentThread();
  if (thread.fInLog) return;
  TInLogMark mark(thread);
  // Lines held back before it come first, and all reach the file now.
  std::string& line = BeginLine(thread, level, thread.fScopes.size());
  AppendSanitized(line, content);
  line += '\n';
  Commit(thread, true);
}

void TDiagLog::TakeLines() {
  // The lock is held for the copy of a few lines, a fraction of a
  // microsecond: a short wait for it costs far less than the sleep and the
  // wake-up of a blocked lock, which every core's requests would otherwise
  // pay at each line. The waiters only read the hint while it is held, so
  // that they do not take the lock's cache line from its holder at every
  // try.
  for (int spin = 0; spin < kLockSpins; ++spin) {
    if (!fLockHeld.load(std::memory_order_relaxed) && fLock.TryLock()) {
      fLockHeld.store(true, std::memory_order_relaxed);
      return;
    }
    CpuRelax();
  }
  fLock.Lock();
  fLockHeld.store(true, std::memory_order_relaxed);
}

void TDiagLog::HandOff(bool wait) {
  if (!fBuffer.empty()) {
    std::string next;
    if (!fSpare.empty()) {
      next = std::move(fSpare.back());
      fSpare.pop_back();
    } else {
      next.reserve(kLogBufferSize * 2);
    }
    fFull.push_back({std::exchange(fBuffer, std::move(next)), std::exchange(fBufferedLines, 0)});
    ++fQueuedBuffers;
  }
  const uint64_t mine = fQueuedBuffers;
  if (!fWriterActive) {
    // Nobody writes: this thread does, the queue whole, in order.
    fWriterActive = true;
    WriteQueued();
  } else if (wait) {
    // The thread writing now writes this buffer too before it stops.
    while (fWrittenBuffers < mine) fWritten.Wait(fLock);
  }
}

void TDiagLog::WriteQueued() {
  std::vector<TFullBuffer> batch;
  std::vector<std::string_view> pieces;
  while (!fFull.empty()) {
    // What queued while the last write ran goes in one system call, in order.
    const size_t count = std::min(fFull.size(), kMaxBuffersPerWrite);
    uint64_t lines = 0;
    for (size_t i = 0; i < count; ++i) {
      lines += fFull.front().fLines;
      batch.push_back(std::move(fFull.front()));
      fFull.pop_front();
    }
    {
      fLockHeld.store(false, std::memory_order_relaxed);
      base::TMutexUnlock unlocked(fLock);
      pieces.clear();
      for (const TFullBuffer& full : batch) pieces.emplace_back(full.fBytes);
      {
        base::TMutexLock file(fFileLock);
        AppendToFileLocked(pieces.data(), pieces.size(), lines);
      }
      for (TFullBuffer& full : batch) full.fBytes.clear();
    }
    fLockHeld.store(true, std::memory_order_relaxed);
    for (TFullBuffer& full : batch) {
      if (fSpare.size() < kMaxBuffersPerWrite) fSpare.push_back(std::move(full.fBytes));
    }
    batch.clear();
    fWrittenBuffers += count;
    fWritten.NotifyAll();
  }
  fWriterActive = false;
  fWritten.NotifyAll();  // Close waits for the writer to stop
}

void TDiagLog::AppendToFileLocked(const std::string_view* pieces, size_t count, uint64_t lines) {
  fFile.Append(pieces, count, lines);
  if (fFile.NeedsRotation() && fFile.Rotate()) fFile.Append(LogHeader(Now()), 0);
}

void TDiagLog::AppendToFileLocked(std::string_view bytes, uint64_t lines) { AppendToFileLocked(&bytes, 1, lines); }

void TDiagLog::Flush() {
  base::TMutexLock lines(fLock);
  HandOff(true);
}

void TDiagLog::Close() {
  base::TMutexLock lines(fLock);
  // The queue is written by the thread writing it; what is left is the buffer.
  while (fWriterActive) fWritten.Wait(fLock);
  base::TMutexLock file(fFileLock);
  if (!fBuffer.empty()) AppendToFileLocked(fBuffer, fBufferedLines);
  fBuffer.clear();
  fBufferedLines = 0;
  fFile.Close();
  fState = TState::kClosed;
  fLevels.store(0, std::memory_order_relaxed);
}

std::string TDiagLog::FileName() {
  base::TMutexLock file(fFileLock);
  return fFile.IsOpen() ? fFile.Name() : std::string();
}

uint64_t TDiagLog::DroppedLines() {
  base::TMutexLock file(fFileLock);
  return fFile.DroppedLines();
}

void TDiagLog::WriteFatal(const char* line, size_t length) {
  // The lock is only tried: the crashing thread may hold it. The
  // descriptor is read without the file lock (a write may be under way);
  // it only changes when the file is opened or closed.
  const bool locked = fLock.TryLock();
  const int fd = fFile.Fd();
  if (fd >= 0) {
    // The buffers' lines come first, unless another thread is changing
    // them right now (then they are skipped rather than torn).
    if (locked) {
      for (const TFullBuffer& full : fFull) {
        [[maybe_unused]] ssize_t ignored = write(fd, full.fBytes.data(), full.fBytes.size());
      }
      fFull.clear();
    }
    if (locked && !fBuffer.empty()) {
      [[maybe_unused]] ssize_t ignored = write(fd, fBuffer.data(), fBuffer.size());
      fBuffer.clear();
    }
    [[maybe_unused]] ssize_t ignored = write(fd, line, length);
  }
  if (locked) fLock.Unlock();
}

TDiagLogFamily& TDiagLogFamily::Instance() {
  // Never destroyed: see the class comment.
  static TDiagLogFamily* family = new TDiagLogFamily;
  return *family;
}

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
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
  options.fExecutableName = name;
  options.fLevels = settings.fLevels;
  options.fFile.fRotateBytes = settings.fRotateBytes;
  options.fFile.fKeep = settings.fKeep;
  fLog = std::make_unique<TDiagLog>(std::move(options));

  SetLog(fLog.get());
  SetExceptionLog(fLog.get());
  InstallFatalSignalHandlers();
  std::atexit([] { TDiagLogFamily::Instance().Close(); });
}

void TDiagLogFamily::Close() {
  if (fLog) fLog->Close();
}

}  // namespace diagnostics
