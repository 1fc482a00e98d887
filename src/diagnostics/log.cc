#include "diagnostics/log.h"

#include <atomic>

#include "base/text.h"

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

void SetLog(TLogSink* sink) { gSink.store(sink ? sink : &gDiscard, std::memory_order_release); }

void LogFormat(TLogLevel level, std::string_view format, std::initializer_list<std::string_view> args) {
  TLogSink& log = Log();
  if (!log.IsEnabled(level)) return;
  log.Write(level, base::FormatPercent(format, args));
}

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
  if (tenths % 10 != 0) out += "." + std::to_string(tenths % 10);
  return out + kUnits[unit];
}

namespace {
std::string WithHundredths(uint64_t whole, uint64_t hundredths, const char* unit) {
  std::string out = std::to_string(whole);
  if (hundredths != 0) {
    out += '.';
    out += static_cast<char>('0' + hundredths / 10);
    out += static_cast<char>('0' + hundredths % 10);
  }
  return out + unit;
}
}  // namespace

std::string FormatElapsed(uint64_t us) {
  if (us < 1000) return std::to_string(us) + "us";
  if (us < 1000000) return WithHundredths(us / 1000, (us % 1000) / 10, "ms");
  return WithHundredths(us / 1000000, (us % 1000000) / 10000, "s");
}

}  // namespace diagnostics
