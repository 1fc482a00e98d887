/*
 * Publishes the process's one log sink through an atomic pointer and builds texts for it.
 * LogFormat, LogTruncated and SetThreadName fetch the sink once, ask IsEnabled, then format and
 * write through that same reference, so a SetLog in between cannot split the check and the write
 * over two sinks. The sink is not owned, so it has to outlive every reference already taken from
 * Log(). Masking and the size and elapsed formats touch no shared state.
 */
#include "diagnostics/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/text.h"
#include "diagnostics/line_format.h"
#include "diagnostics/log_header.h"
#include "diagnostics/thread_state.h"

namespace diagnostics {
namespace {

class TDiscardSink final : public TLogSink {
 public:
  bool IsEnabled(TLogLevel) const override { return false; }
  void Write(TLogLevel, std::string_view) override {}
};

TDiscardSink gDiscard;
// The one process log: read on every line, so an atomic pointer.
std::atomic<TLogSink*> gSink{&gDiscard};

}  // namespace

TLogSink& Log() { return *gSink.load(std::memory_order_acquire); }

// A null sink becomes gDiscard, so the pointer is never null and Log() can dereference it
// unchecked. The release store pairs with the acquire load there: a thread that sees the new
// pointer also sees the sink's construction.
void SetLog(TLogSink* sink) { gSink.store(sink ? sink : &gDiscard, std::memory_order_release); }

TLogLineGroup::TLogLineGroup() : fSink(Log()) { fSink.HoldLines(); }

void TLogSink::WriteFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args) {
  Write(level, base::FormatPercent(format, args));
}

void LogFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args) {
  TLogSink& log = Log();
  if (!log.IsEnabled(level)) return;
  log.WriteFormat(level, format, args);
}

void LogTruncated(TLogLevel level, std::string_view text, size_t max_length) {
  TLogSink& log = Log();
  if (!log.IsEnabled(level)) return;
  if (text.size() <= max_length) {
    log.Write(level, text);
    return;
  }
  std::string cut;
  AppendTruncated(cut, text, max_length);
  log.Write(level, cut);
}

// Walks the pairs twice: the first pass looks for a secret name, the second builds the masked
// copy. The result views either url or storage, so both must outlive its use.
std::string_view MaskSecretParameters(std::string_view url, std::string& storage) {
  const size_t question = url.find('?');
  // Without a '?' the whole text is taken as a query (a form body).
  const size_t query = question == std::string_view::npos ? 0 : question + 1;
  const auto for_each_pair = [url, query](auto&& visit) {
    size_t start = query;
    while (start < url.size()) {
      size_t end = url.find('&', start);
      if (end == std::string_view::npos) end = url.size();
      const std::string_view pair = url.substr(start, end - start);
      const size_t equals = pair.find('=');
      visit(pair, equals != std::string_view::npos && IsSecretName(pair.substr(0, equals)), end);
      start = end + 1;
    }
  };
  bool secret = false;
  for_each_pair([&secret](std::string_view, bool is_secret, size_t) { secret = secret || is_secret; });
  if (!secret) return url;
  std::string out(url.substr(0, query));
  for_each_pair([&out, url](std::string_view pair, bool is_secret, size_t end) {
    if (is_secret) {
      // The cut is at the first '=', so "token=a=b" becomes "token=***".
      out.append(pair.substr(0, pair.find('=') + 1)).append("***");
    } else {
      out.append(pair);
    }
    if (end < url.size()) out += '&';
  });
  storage = std::move(out);
  return storage;
}

void SetThreadName(std::string_view name) {
  CurrentThread().fName.assign(name);
  TLogSink& log = Log();
  if (!log.IsEnabled(TLogLevel::sllInfo)) return;
  std::string line = "SetThreadName ";
  AppendHex(line, static_cast<uint64_t>(syscall(SYS_gettid)));
  line += '=';
  line.append(name);
  log.Write(TLogLevel::sllInfo, line);
}

// 921 gives "921 B" but 922 gives "0.9 KB": 922 / 1024 is about 0.9004, and the cast to tenths
// cuts to 9 instead of rounding.
std::string FormatSize(uint64_t bytes) {
  if (bytes < 922) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  value /= 1024;
  while (value >= 922 && unit + 1 < 6) {
    value /= 1024;
    ++unit;
  }
  uint64_t tenths = static_cast<uint64_t>(value * 10);
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    out += '.';
    out += static_cast<char>('0' + tenths % 10);
  }
  out += kUnits[unit];
  return out;
}

namespace {
std::string WithHundredths(uint64_t whole, uint64_t hundredths, const char* unit) {
  std::string out = std::to_string(whole);
  if (hundredths != 0) {
    out += '.';
    out += static_cast<char>('0' + hundredths / 10);
    out += static_cast<char>('0' + hundredths % 10);
  }
  out += unit;
  return out;
}
}  // namespace

std::string FormatElapsed(uint64_t us) {
  if (us < 1000) {
    std::string out = std::to_string(us);
    out += "us";
    return out;
  }
  // 1050 us gives 1 whole and 50 / 10 = 5 hundredths, written "1.05ms"; 1009 us gives 0 hundredths
  // and so "1ms".
  if (us < 1000000) return WithHundredths(us / 1000, (us % 1000) / 10, "ms");
  return WithHundredths(us / 1000000, (us % 1000000) / 10000, "s");
}

}  // namespace diagnostics
