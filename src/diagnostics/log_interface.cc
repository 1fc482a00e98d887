/*
 * Holds the process's current log sink and turns values into line text for it. Callers reach the
 * sink through Log(); the functions here that write check IsEnabled before they format, so a
 * disabled level costs no text building. Sizes and elapsed times are built in a TShortText, a
 * fixed buffer inside the object, and the std::string versions merely copy that result. The scope
 * guards keep the sink they started with, whatever SetLog does later.
 */
#include "diagnostics/log_interface.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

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

// Swaps the pointer without waiting for threads that already hold the old sink from Log(), so the
// old sink must stay alive until they are done with it.
void SetLog(TLogSink* sink) { gSink.store(sink ? sink : &gDiscard, std::memory_order_release); }

// The reference is taken once, so the destructor's ReleaseLines reaches the sink that got
// HoldLines even if SetLog ran in between; otherwise the pair would be broken.
TLogLineGroup::TLogLineGroup() : fSink(Log()) { fSink.HoldLines(); }

TLogNextLineKept::TLogNextLineKept() : fSink(Log()) { fSink.KeepNextLine(); }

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

// The result views url when nothing is masked and storage otherwise, so both must outlive it. For
// "/a?x=1&key=9" the second pass copies "/a?" first, then the pairs, giving "/a?x=1&key=***".
std::string_view MaskSecretParameters(std::string_view url, std::string& storage) {
  // Only a name=value pair can be masked; most request targets hold none.
  if (url.find('=') == std::string_view::npos) return url;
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
      // Steps over the '&'. After the last pair start becomes url.size() + 1, which ends the loop.
      start = end + 1;
    }
  };
  bool secret = false;
  for_each_pair([&secret](std::string_view, bool is_secret, size_t) { secret = secret || is_secret; });
  if (!secret) return url;
  std::string out(url.substr(0, query));
  for_each_pair([&out, url](std::string_view pair, bool is_secret, size_t end) {
    if (is_secret) {
      out.append(pair.substr(0, pair.find('=') + 1)).append("***");
    } else {
      out.append(pair);
    }
    if (end < url.size()) out += '&';
  });
  // The copy is complete before storage changes, and url is not read afterwards.
  storage = std::move(out);
  return storage;
}

void SetThreadName(std::string_view name) {
  // The name is kept before the level check, so the thread is named even when sllInfo is off.
  CurrentThread().fName.assign(name);
  TLogSink& log = Log();
  if (!log.IsEnabled(TLogLevel::sllInfo)) return;
  std::string line = "SetThreadName ";
  AppendHex(line, static_cast<uint64_t>(syscall(SYS_gettid)));
  line += '=';
  line.append(name);
  log.Write(TLogLevel::sllInfo, line);
}

void TShortText::Append(std::string_view piece) {
  // fSize never exceeds the buffer, so the subtraction cannot wrap; what does not fit is cut
  // silently.
  const size_t length = std::min(piece.size(), sizeof fText - fSize);
  std::memcpy(fText + fSize, piece.data(), length);
  fSize += length;
}

void TShortText::AppendNumber(uint64_t value) {
  // The numbers of a request's lines (a status, a size in bytes, an elapsed
  // time in microseconds) have three digits at most, as a rule.
  if (value < 1000 && fSize + 3 <= sizeof fText) {
    char* at = fText + fSize;
    if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
    // The % 10 keeps the middle digit alone: 507 gives '5', then 50 % 10 = '0', then '7'.
    if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
    *at++ = static_cast<char>('0' + value % 10);
    fSize = static_cast<size_t>(at - fText);
    return;
  }
  // ptr is one past the last digit written, so its distance from fText is the new length. A
  // uint64_t has at most 20 digits, which fit as long as no more than 12 characters stand before
  // them.
  fSize = static_cast<size_t>(std::to_chars(fText + fSize, fText + sizeof fText, value).ptr - fText);
}

TShortText SizeText(uint64_t bytes) {
  TShortText text;
  if (bytes < 922) {
    text.AppendNumber(bytes);
    text.Append(" B");
    return text;
  }
  static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  value /= 1024;
  // 1000000 bytes are 976.6 KB, which is not below 922, so one more division gives 0.95 MB and the
  // text "0.9 MB". The largest uint64_t ends at about 16 EB, the last unit.
  while (value >= 922 && unit + 1 < 6) {
    value /= 1024;
    ++unit;
  }
  const uint64_t tenths = static_cast<uint64_t>(value * 10);
  text.AppendNumber(tenths / 10);
  if (tenths % 10 != 0) {
    const char digit[2] = {'.', static_cast<char>('0' + tenths % 10)};
    text.Append(std::string_view(digit, 2));
  }
  text.Append(kUnits[unit]);
  return text;
}

// View points into the temporary TShortText, which lives until the string has copied it.
std::string FormatSize(uint64_t bytes) { return std::string(SizeText(bytes).View()); }

namespace {
TShortText WithHundredths(uint64_t whole, uint64_t hundredths, std::string_view unit) {
  TShortText text;
  text.AppendNumber(whole);
  if (hundredths != 0) {
    // hundredths must be below 100 for both characters to be digits; the leading zero is kept, so
    // 5 becomes ".05".
    const char digits[3] = {'.', static_cast<char>('0' + hundredths / 10), static_cast<char>('0' + hundredths % 10)};
    text.Append(std::string_view(digits, 3));
  }
  text.Append(unit);
  return text;
}
}  // namespace

TShortText ElapsedText(uint64_t us) {
  if (us < 1000) return WithHundredths(us, 0, "us");
  if (us < 1000000) return WithHundredths(us / 1000, (us % 1000) / 10, "ms");
  // Seconds are the largest unit: 61500000 us gives 61 and 1500000 / 10000 reduced to its part
  // below a second, 50, so "61.50s".
  return WithHundredths(us / 1000000, (us % 1000000) / 10000, "s");
}

std::string FormatElapsed(uint64_t us) { return std::string(ElapsedText(us).View()); }

}  // namespace diagnostics
