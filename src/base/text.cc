/*
 * Searches, trims, hashes and parses ASCII text without using the locale, and checks UTF-8 for
 * XML. Trimming returns views into the caller's text, which must outlive them. Four of the decimal
 * parsers share ScanLeadingDecimal and differ in what they then refuse, clamp or wrap; ParseInt64
 * relies on std::from_chars instead.
 */
#include "base/text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace base {

size_t FindIgnoreCase(std::string_view text, std::string_view needle) {
  // An empty needle is found at 0, even in an empty text.
  if (needle.empty()) return 0;
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualsIgnoreCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

namespace {
// NUL is not trimmed, so a zero byte at either end stops the trimming there.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32; }
}  // namespace

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsTrimmed(text[i])) ++i;
  return text.substr(i);
}

std::string_view TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsTrimmed(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

// Texts that EqualsIgnoreCase calls equal must hash alike, so every byte is upper-cased before it
// is mixed in.
size_t TCaseInsensitiveHash::operator()(std::string_view text) const {
  // FNV-1a over the upper-cased text, a word at a time: names are short,
  // this is plenty.
  uint64_t hash = 1469598103934665603ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    hash ^= text_detail::ToUpperAsciiWord(text_detail::LoadWord(text.data() + i));
    hash *= 1099511628211ull;
    // Multiplying carries differences only to higher bits; this brings them back down.
    hash ^= hash >> 29;
  }
  for (; i < text.size(); ++i) {
    hash ^= static_cast<unsigned char>(ToUpperAscii(text[i]));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

std::string FormatPercent(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  ForEachPercentPiece(format, args, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

bool ParseInt64(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Overflow leaves `value` alone, but "12abc" stores 12 before the check for leftover text
  // returns false.
  auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

TDecimalScan ScanLeadingDecimal(std::string_view text, bool plus) {
  TDecimalScan scan;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || (plus && text[i] == '+'))) scan.fNegative = text[i++] == '-';
  constexpr uint64_t kInt64Max = static_cast<uint64_t>(INT64_MAX);
  const size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, and never again once set, because fWrapped may since have wrapped
    // to a small number. After 922337203685477580 a 7 still fits (the limit is that same number),
    // while an 8 lowers the limit by one and sets the flag.
    if (!scan.fAboveInt64 && scan.fWrapped > (kInt64Max - digit) / 10) scan.fAboveInt64 = true;
    // Unsigned arithmetic: past 2^64 it wraps instead of being undefined.
    scan.fWrapped = scan.fWrapped * 10 + digit;
  }
  scan.fDigits = i - first;
  // A lone sign counts as nothing read.
  scan.fEnd = scan.fDigits == 0 ? 0 : i;
  return scan;
}

bool ParseDecimal(std::string_view text, uint64_t& value) {
  constexpr size_t kMaxDigits = 19;
  const TDecimalScan scan = ScanLeadingDecimal(text, /*plus=*/false);
  // Nineteen digits stay below 2^64, so fWrapped is exact here even when fAboveInt64 is set.
  // Leading zeros count towards the 19.
  if (scan.fNegative || scan.fDigits == 0 || scan.fDigits > kMaxDigits || scan.fEnd != text.size()) return false;
  value = scan.fWrapped;
  return true;
}

int64_t LeadingInt64OrZero(std::string_view text) {
  const TDecimalScan scan = ScanLeadingDecimal(text, /*plus=*/true);
  // This also turns INT64_MIN into 0, as its digits exceed INT64_MAX, so the negation below cannot
  // overflow.
  if (scan.fAboveInt64) return 0;
  const int64_t value = static_cast<int64_t>(scan.fWrapped);
  return scan.fNegative ? -value : value;
}

int64_t LeadingDigitsSaturated(std::string_view text) {
  // The scan itself accepts '-', and would make "-12" come out as 12.
  if (!text.empty() && text.front() == '-') return 0;
  const TDecimalScan scan = ScanLeadingDecimal(text, /*plus=*/false);
  return scan.fAboveInt64 ? INT64_MAX : static_cast<int64_t>(scan.fWrapped);
}

uint64_t LeadingDecimalWrapped(std::string_view text) {
  const TDecimalScan scan = ScanLeadingDecimal(text, /*plus=*/false);
  return scan.fNegative ? 0 - scan.fWrapped : scan.fWrapped;
}

// `text` must not be empty: byte 0 is read before any length check.
size_t XmlCharLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return (lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r') ? 1 : 0;
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Two-byte forms need no test, as leads 0xC0 and 0xC1 were refused above.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF || code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

}  // namespace base
