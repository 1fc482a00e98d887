// The process-wide diagnostic log as the rest of the service sees it: a
// level and a line of text. Writers check IsEnabled before formatting so a
// quiet log costs one load and a branch. The log file itself (layout,
// header, exception hook) implements TLogSink; until one is installed every
// line is discarded.
//
// Thread-safety: Write and IsEnabled may be called from any thread. SetLog
// is meant for start-up and tests; the sink must outlive its installation.
#ifndef VELMARIN_DIAGNOSTICS_LOG_INTERFACE_H_
#define VELMARIN_DIAGNOSTICS_LOG_INTERFACE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace diagnostics {

enum class TLogLevel : uint8_t {
  sllNone,
  sllInfo,
  sllDebug,
  sllTrace,
  sllWarning,
  sllError,
  sllEnter,
  sllLeave,
  sllLastError,
  sllException,
  sllExceptionOS,
  sllMemory,
  sllStackTrace,
  sllFail,
  sllSQL,
  sllCache,
  sllResult,
  sllDB,
  sllHTTP,
  sllClient,
  sllServer,
  sllServiceCall,
  sllServiceReturn,
  sllUserAuth,
  sllCustom1,
  sllCustom2,
  sllCustom3,
  sllCustom4,
  sllNewRun,
  sllDDDError,
  sllDDDInfo,
  sllMonitoring
};

class TLogSink {
 public:
  virtual ~TLogSink() = default;
  virtual bool IsEnabled(TLogLevel level) const = 0;
  // `text` is the line content; the sink adds time stamp, thread and tag.
  virtual void Write(TLogLevel level, std::string_view text) = 0;
  // Each '%' of `format` takes the next argument (see LogFormat). A sink
  // may format straight into its line instead of into a new text.
  virtual void WriteFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args);
  // As WriteFormat, for an enter or leave line at a moment the caller has
  // just read (see LineClockMicros): its elapsed time counts from or up to
  // that moment, and the clock is not read again. Other lines ignore it.
  virtual void WriteFormatAt(TLogLevel level, uint64_t line_clock_us, std::string_view format,
                             std::initializer_list<std::string_view> args) {
    (void)line_clock_us;
    WriteFormat(level, format, args);
  }
  // From HoldLines to the matching ReleaseLines the calling thread's lines
  // are kept back and then written one after the other at once. Pairs
  // nest. See TLogLineGroup.
  virtual void HoldLines() {}
  virtual void ReleaseLines() {}
  // From KeepNextLine to ReleaseKeptLine the calling thread's next line is
  // kept back until the thread writes another (then both go, in order) or
  // ReleaseKeptLine comes. See TLogNextLineKept.
  virtual void KeepNextLine() {}
  virtual void ReleaseKeptLine() {}
};

// Keeps the calling thread's lines back while it lives and writes them
// together when it ends, so that lines written in a row take the log's
// lock once and stay next to each other in the file.
class TLogLineGroup {
 public:
  TLogLineGroup();
  ~TLogLineGroup() { fSink.ReleaseLines(); }
  TLogLineGroup(const TLogLineGroup&) = delete;
  TLogLineGroup& operator=(const TLogLineGroup&) = delete;

 private:
  TLogSink& fSink;
};

// Keeps the calling thread's next line back while it lives: the line goes
// to the log with the thread's next one, or when the scope ends. A
// request's enter line so joins its closing lines, which takes the log's
// lock once per request instead of twice, while a request that writes
// lines of its own meanwhile shows its enter line before them.
class TLogNextLineKept {
 public:
  TLogNextLineKept();
  ~TLogNextLineKept() { fSink.ReleaseKeptLine(); }
  TLogNextLineKept(const TLogNextLineKept&) = delete;
  TLogNextLineKept& operator=(const TLogNextLineKept&) = delete;

 private:
  TLogSink& fSink;
};

// The clock of enter and leave lines, in microseconds, at `moment`: the
// steady clock's own count, so that a reading taken for other needs serves.
inline uint64_t LineClockMicros(std::chrono::steady_clock::time_point moment) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count());
}

// The installed sink, or one that discards everything.
TLogSink& Log();
// Installs `sink` (nullptr: discard). Not owned.
void SetLog(TLogSink* sink);

inline void LogText(TLogLevel level, std::string_view text) {
  TLogSink& log = Log();
  if (log.IsEnabled(level)) log.Write(level, text);
}
// Each '%' of `format` takes the next argument.
void LogFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args);
// `text` cut at `max_length` bytes, then "... (truncated) length=" and its
// full length.
void LogTruncated(TLogLevel level, std::string_view text, size_t max_length);

// `url` (a request target, or a query alone) with the value of every
// query parameter whose name may hold a secret (KEY, TOKEN, SECRET, PASS,
// AUTH, CREDENTIAL, any case) written as "***". Returns `url` itself, without
// a copy, when there is nothing to mask.
std::string_view MaskSecretParameters(std::string_view url, std::string& storage);

// Names the calling thread for the log (its exception lines carry the name)
// and writes "SetThreadName <thread id in hexadecimal>=<name>" at sllInfo.
void SetThreadName(std::string_view name);

// Sizes in log lines: "% B" below 922 bytes, else the smallest unit among
// KB, MB, GB, TB, PB, EB keeping the value below about 922, with one digit
// of tenths when not 0 ("1.5 KB").
std::string FormatSize(uint64_t bytes);
// Elapsed times: "%us" below 1 ms, "%.%%ms" below 1 s, "%.%%s" below a
// minute (decimals left out when both are 0).
std::string FormatElapsed(uint64_t microseconds);

// The same texts held in place, for the arguments of the lines every
// request writes: no string is made for them.
class TShortText {
 public:
  std::string_view View() const { return std::string_view(fText, fSize); }
  void Append(std::string_view piece);
  void AppendNumber(uint64_t value);

 private:
  char fText[32];
  size_t fSize = 0;
};
TShortText SizeText(uint64_t bytes);
TShortText ElapsedText(uint64_t microseconds);

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_LOG_INTERFACE_H_
