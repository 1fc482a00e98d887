#include "diagnostics/exception_hook.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <typeinfo>

#include "base/exceptions.h"
#include "base/json_escape.h"
#include "diagnostics/exception_history.h"
#include "diagnostics/line_format.h"
#include "diagnostics/stack_trace.h"
#include "diagnostics/thread_state.h"

namespace diagnostics {

namespace {

std::atomic<TExceptionLineSink*> gExceptionLog{nullptr};
std::atomic<TExceptionDescriber> gDescriber{nullptr};

// The system's named exceptions appear as callers see them: the system's
// class name, and the framework's own family as a JSON object.
bool DescribeNamed(const std::exception& error, std::string& class_name, std::string& content) {
  const auto* named = dynamic_cast<const base::TNamedException*>(&error);
  if (named == nullptr) return false;
  class_name = named->ClassName();
  if (const auto* rest_error = dynamic_cast<const base::ERestException*>(named)) {
    content += " {\"ClassName\":\"";
    base::AppendJsonEscaped(content, rest_error->ClassName());
    content += "\",\"Address\":\"";
    base::AppendJsonEscaped(content, rest_error->Address());
    content += "\",\"Message\":\"";
    base::AppendJsonEscaped(content, rest_error->what());
    content += "\"}";
    return true;
  }
  content += " (\"";
  base::AppendJsonEscaped(content, named->what());
  content += "\")";
  return true;
}

// Describes the thrown object: class name and what follows it on the line.
void Describe(void* object, const std::type_info& type, TExceptionEntry& entry, std::string& content) {
  void* adjusted = object;
  // Finds the std::exception inside the thrown object, if it has one, the
  // way a handler for std::exception would.
  if (!typeid(std::exception).__do_catch(&type, &adjusted, 1)) {
    entry.fClassName = DemangledName(type);
    return;
  }
  const auto& error = *static_cast<const std::exception*>(adjusted);
  entry.fMessage = error.what();
  if (TExceptionDescriber describer = gDescriber.load(std::memory_order_acquire);
      describer != nullptr && describer(error, entry.fClassName, content)) {
    return;
  }
  if (DescribeNamed(error, entry.fClassName, content)) return;
  entry.fClassName = DemangledName(type);
  content += " (\"";
  base::AppendJsonEscaped(content, entry.fMessage);
  content += "\")";
}

// Called by the interposed throw, before the exception starts unwinding.
void OnThrow(void* object, const std::type_info* type, void* throw_address) {
  TThreadState& thread = CurrentThread();
  // Not inside the log (its own failures are not logged) and not again
  // while describing this one.
  if (thread.fInLog || type == nullptr) return;
  thread.fInLog = true;
  try {
    TExceptionEntry entry;
    std::string content;
    Describe(object, *type, entry, content);
    entry.fTime = std::chrono::system_clock::now();
    entry.fThreadName = thread.fName;
    AppendCodeLocation(entry.fLocation, throw_address);
    TExceptionLineSink* log = gExceptionLog.load(std::memory_order_acquire);
    if (log != nullptr && log->IsEnabled(TLogLevel::sllException)) {
      std::string line = entry.fClassName + content + " [" + entry.fThreadName + "] at " + entry.fLocation;
      // Leaves out OnThrow itself and the interposed throw.
      AppendStackTrace(line, 2);
      thread.fInLog = false;
      log->WriteException(TLogLevel::sllException, line);
      thread.fInLog = true;
    }
    RecordException(std::move(entry));
  } catch (...) {
    // Out of memory while describing: the exception goes on unlogged.
  }
  thread.fInLog = false;
}

// ---- Fatal signals: only async-signal-safe work from here on. ----

struct TFixedLine {
  char fText[4096];
  size_t fLength = 0;
  void Add(const char* text, size_t length) {
    if (length > sizeof fText - 1 - fLength) length = sizeof fText - 1 - fLength;
    std::memcpy(fText + fLength, text, length);
    fLength += length;
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void AddChar(char c) { Add(&c, 1); }
  void AddDigits(unsigned value, int width) {
    char digits[10];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    Add(digits, static_cast<size_t>(width));
  }
  void AddHex(uintptr_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[sizeof digits - 1 - count++] = kHex[value & 15];
      value >>= 4;
    } while (value != 0);
    if (count % 2 != 0) digits[sizeof digits - 1 - count++] = '0';
    Add(digits + sizeof digits - count, static_cast<size_t>(count));
  }
};

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "SIGNAL";
  }
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  TExceptionLineSink* log = gExceptionLog.load(std::memory_order_acquire);
  if (log != nullptr && log->IsEnabled(TLogLevel::sllExceptionOS)) {
    TFixedLine line;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Civil date from the day count, without the C library's time zone code.
    const int64_t days = now.tv_sec / 86400;
    const int64_t seconds = now.tv_sec % 86400;
    int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    line.AddDigits(static_cast<unsigned>(year), 4);
    line.AddDigits(static_cast<unsigned>(month), 2);
    line.AddDigits(static_cast<unsigned>(day), 2);
    line.AddChar(' ');
    line.AddDigits(static_cast<unsigned>(seconds / 3600), 2);
    line.AddDigits(static_cast<unsigned>(seconds / 60 % 60), 2);
    line.AddDigits(static_cast<unsigned>(seconds % 60), 2);
    line.AddDigits(static_cast<unsigned>(now.tv_nsec / 1000000 / 16), 2);
    const TThreadState& thread = CurrentThread();
    const uint32_t number = thread.fNumber;
    line.AddChar(static_cast<char>(32 + ((number >> 12) & 63)));
    line.AddChar(static_cast<char>(32 + ((number >> 6) & 63)));
    line.AddChar(static_cast<char>(32 + (number & 63)));
    const std::string_view tag = LevelTag(TLogLevel::sllExceptionOS);
    line.Add(tag.data(), tag.size());
    line.Add(SignalName(signal_number));
    line.Add(" (");
    line.AddHex(static_cast<uintptr_t>(signal_number));
    line.Add(") [");
    line.Add(thread.fName.data(), thread.fName.size());
    line.Add("] at ");
    line.AddHex(reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr));
    line.Add(" stack trace API ");
    void* frames[kStackTraceFrames + 2];
    const int count = backtrace(frames, kStackTraceFrames + 2);
    for (int i = 2; i < count; ++i) {
      line.AddHex(reinterpret_cast<uintptr_t>(frames[i]));
      line.AddChar(' ');
    }
    line.AddChar('\n');
    log->WriteFatal(line.fText, line.fLength);
  }
  errno = saved_errno;
  // The handler was installed for one delivery: raising again ends the
  // process as the signal would have.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void SetExceptionLog(TExceptionLineSink* log) { gExceptionLog.store(log, std::memory_order_release); }

void SetExceptionDescriber(TExceptionDescriber describer) { gDescriber.store(describer, std::memory_order_release); }

void InstallFatalSignalHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  // backtrace() loads its unwinder on first use, which allocates: do that
  // now rather than inside a signal handler.
  void* frames[2];
  backtrace(frames, 2);
  struct sigaction action {};
  action.sa_sigaction = &OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
}

}  // namespace diagnostics

// Every C++ throw in the process comes through here first: the executable's
// own definition is found before the C++ runtime's, which it then calls.
// (The type argument is declared void* as the compiler declares it.)
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  using TRealThrow = void (*)(void*, void*, void (*)(void*));
  static const TRealThrow real = reinterpret_cast<TRealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  diagnostics::OnThrow(object, static_cast<const std::type_info*>(type), __builtin_return_address(0));
  real(object, type, destructor);
  __builtin_unreachable();
}
