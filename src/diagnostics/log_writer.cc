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

TDiagLog::TLineBlock::TLineBlock(size_t capacity)
    : fBytes(std::make_unique_for_overwrite<char[]>(capacity)), fCapacity(capacity) {}

TDiagLog::TDiagLog(TDiagLogOptions options)
    : fOptions(std::move(options)), fLevels(fOptions.fLevels), fFile(fOptions.fFile) {
  base::TMutexLock lines(fLock);
  fCurrent = TakeBlockLocked();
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

std::string& TDiagLog::BeginLine(TThreadState& thread, TLogLevel level, size_t tabs) {
  std::string& lines = thread.fLines;
  if (thread.fHoldDepth == 0 && !thread.fKept) {
    lines.clear();
    thread.fLineStarts.clear();
  }
  const size_t start = lines.size();
  thread.fLineStarts.push_back(static_cast<uint32_t>(start));
  // The whole prefix in one step: every line of every request starts here.
  // The stamp stays blank until the line is committed.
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
  if (!at_once) {
    if (thread.fHoldDepth > 0) return;
    if (thread.fKeepNext) {
      thread.fKeepNext = false;
      thread.fKept = !thread.fLineStarts.empty();
      return;
    }
  }
  thread.fKeepNext = false;
  thread.fKept = false;
  if (thread.fLineStarts.empty()) return;
  // The lines are stamped before the lock with the moment read now; under
  // it they are only copied, unless a line that took the lock meanwhile
  // read a later moment (the stamps never go back in the file).
  timespec clock = Now();
  StampLines(thread, clock);
  const size_t size = thread.fLines.size();
  uint64_t queued = 0;
  bool writes = false;
  TakeLines();
  if (fQueuedBuffers - fWrittenBuffers >= kMaxQueuedBuffers) {
    // The disk is far behind: wait for room, with the lock let go, and
    // stamp the lines again with the moment they go in.
    while (fQueuedBuffers - fWrittenBuffers >= kMaxQueuedBuffers) AwaitWriteLocked();
    clock = Now();
    StampLines(thread, clock);
  }
  if (const uint64_t units = StampUnits(clock); units >= fLastStampUnits) {
    fLastStampUnits = units;
  } else {
    StampLines(thread,
               timespec{static_cast<time_t>(fLastStampUnits / 64), static_cast<long>(fLastStampUnits % 64) * 16000000});
  }
  if (EnsureFileLocked(clock)) {
    if (fReserved + size > fCurrent->fCapacity) {
      if (fReserved > 0) SealLocked();
      // Lines larger than a block (a long stack trace) get one of their own.
      if (size > fCurrent->fCapacity) fCurrent = std::make_unique<TLineBlock>(size);
    }
    std::memcpy(fCurrent->fBytes.get() + fReserved, thread.fLines.data(), size);
    fReserved += size;
    fReservedLines += thread.fLineStarts.size();
    if (at_once || fReserved >= kLogBufferSize) queued = SealLocked();
    if (!fFull.empty() && !fWriterActive) {
      // Nobody writes: this thread does.
      fWriterActive = true;
      writes = true;
    }
    if (at_once && !writes) AwaitWrittenLocked(queued);
  }
  GiveBackLines();
  if (writes) WriteQueued();
  thread.fLines.clear();
  thread.fLineStarts.clear();
}

uint64_t TDiagLog::StampUnits(const timespec& moment) {
  return static_cast<uint64_t>(moment.tv_sec) * 64 + static_cast<uint64_t>(moment.tv_nsec / 1000000 / 16);
}

void TDiagLog::StampLines(TThreadState& thread, const timespec& moment) {
  if (moment.tv_sec != thread.fStampSecond) {
    std::string text;
    AppendStamp(text, timespec{moment.tv_sec, 0});
    text.copy(thread.fStampText, sizeof thread.fStampText);
    thread.fStampSecond = moment.tv_sec;
  }
  const unsigned sixteenths = static_cast<unsigned>(moment.tv_nsec / 1000000 / 16);
  char* const lines = thread.fLines.data();
  for (const uint32_t start : thread.fLineStarts) {
    char* stamp = lines + start;
    std::memcpy(stamp, thread.fStampText, sizeof thread.fStampText);
    stamp[15] = static_cast<char>('0' + sixteenths / 10);
    stamp[16] = static_cast<char>('0' + sixteenths % 10);
  }
}

void TDiagLog::HoldLines() {
  TThreadState& thread = CurrentThread();
  if (thread.fHoldDepth++ == 0 && !thread.fKept) {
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

void TDiagLog::KeepNextLine() {
  TThreadState& thread = CurrentThread();
  if (!thread.fKept) thread.fKeepNext = true;
}

void TDiagLog::ReleaseKeptLine() {
  TThreadState& thread = CurrentThread();
  thread.fKeepNext = false;
  if (!thread.fKept || thread.fHoldDepth > 0 || thread.fInLog) return;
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

void TDiagLog::GiveBackLines() {
  fLockHeld.store(false, std::memory_order_relaxed);
  fLock.Unlock();
}

std::unique_ptr<TDiagLog::TLineBlock> TDiagLog::TakeBlockLocked() {
  if (fSpare.empty()) return std::make_unique<TLineBlock>(kLogBufferSize * 2);
  std::unique_ptr<TLineBlock> block = std::move(fSpare.back());
  fSpare.pop_back();
  return block;
}

uint64_t TDiagLog::SealLocked() {
  if (fReserved > 0) {
    fCurrent->fSize = fReserved;
    fCurrent->fLines = fReservedLines;
    fFull.push_back(std::exchange(fCurrent, TakeBlockLocked()));
    fReserved = 0;
    fReservedLines = 0;
    ++fQueuedBuffers;
  }
  return fQueuedBuffers;
}

void TDiagLog::AwaitWriteLocked() {
  fLockHeld.store(false, std::memory_order_relaxed);
  fWritten.Wait(fLock);
  fLockHeld.store(true, std::memory_order_relaxed);
}

void TDiagLog::AwaitWrittenLocked(uint64_t count) {
  while (fWrittenBuffers < count) AwaitWriteLocked();
}

void TDiagLog::HandOff() {
  TakeLines();
  const uint64_t queued = SealLocked();
  if (fWriterActive) {
    // The thread writing now writes this block too before it stops.
    AwaitWrittenLocked(queued);
    GiveBackLines();
    return;
  }
  fWriterActive = true;
  GiveBackLines();
  WriteQueued();
}

void TDiagLog::WriteQueued() {
  std::vector<std::unique_ptr<TLineBlock>> batch;
  std::vector<std::string_view> pieces;
  TakeLines();
  while (!fFull.empty()) {
    // What queued while the last write ran goes in one system call, in order.
    const size_t count = std::min(fFull.size(), kMaxBuffersPerWrite);
    for (size_t i = 0; i < count; ++i) {
      batch.push_back(std::move(fFull.front()));
      fFull.pop_front();
    }
    GiveBackLines();
    uint64_t lines = 0;
    pieces.clear();
    for (const std::unique_ptr<TLineBlock>& block : batch) {
      pieces.emplace_back(block->fBytes.get(), block->fSize);
      lines += block->fLines;
    }
    {
      base::TMutexLock file(fFileLock);
      AppendToFileLocked(pieces.data(), pieces.size(), lines);
    }
    for (std::unique_ptr<TLineBlock>& block : batch) {
      block->fSize = 0;
      block->fLines = 0;
    }
    TakeLines();
    for (std::unique_ptr<TLineBlock>& block : batch) {
      if (block->fCapacity == kLogBufferSize * 2 && fSpare.size() < kMaxBuffersPerWrite) {
        fSpare.push_back(std::move(block));
      }
    }
    batch.clear();
    fWrittenBuffers += count;
    fWritten.NotifyAll();
  }
  fWriterActive = false;
  fWritten.NotifyAll();  // Close waits for the writer to stop
  GiveBackLines();
}

void TDiagLog::AppendToFileLocked(const std::string_view* pieces, size_t count, uint64_t lines) {
  fFile.Append(pieces, count, lines);
  if (fFile.NeedsRotation() && fFile.Rotate()) fFile.Append(LogHeader(Now()), 0);
}

void TDiagLog::AppendToFileLocked(std::string_view bytes, uint64_t lines) { AppendToFileLocked(&bytes, 1, lines); }

void TDiagLog::Flush() { HandOff(); }

void TDiagLog::Close() {
  base::TMutexLock lines(fLock);
  // The queue is written by the thread writing it; what is left is the
  // current block.
  while (fWriterActive) fWritten.Wait(fLock);
  base::TMutexLock file(fFileLock);
  if (fReserved > 0) {
    AppendToFileLocked(std::string_view(fCurrent->fBytes.get(), fReserved), fReservedLines);
    fReserved = 0;
    fReservedLines = 0;
  }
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
    // The blocks' lines come first, unless another thread is changing
    // them right now (then they are skipped rather than torn).
    if (locked) {
      for (const std::unique_ptr<TLineBlock>& block : fFull) {
        [[maybe_unused]] ssize_t ignored = write(fd, block->fBytes.get(), block->fSize);
      }
      if (fReserved > 0) {
        [[maybe_unused]] ssize_t ignored = write(fd, fCurrent->fBytes.get(), fReserved);
      }
    }
    // Then the crashing thread's lines kept back (a request's enter line,
    // a group not closed yet), with the fatal line's stamp: they are its
    // own, and would die with it.
    TThreadState& thread = CurrentThread();
    if ((thread.fKept || thread.fHoldDepth > 0) && !thread.fInLog && length >= kStampLength) {
      for (const uint32_t start : thread.fLineStarts) std::memcpy(thread.fLines.data() + start, line, kStampLength);
      [[maybe_unused]] ssize_t ignored = write(fd, thread.fLines.data(), thread.fLines.size());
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
