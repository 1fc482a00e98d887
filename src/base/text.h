// Small text helpers shared by every layer: ASCII case-insensitive compare
// and hashing, trimming, and the system's "%" message format. Pure functions,
// thread-safe.
#ifndef VELMARIN_BASE_TEXT_H_
#define VELMARIN_BASE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/byte_marks.h"

namespace base {

inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

namespace text_detail {

using byte_marks::kEveryByte;
using byte_marks::LoadWord;

// The eight bytes of `word` with 'a'..'z' made upper case and every other
// byte (UTF-8 bytes included) left alone, as ToUpperAscii does one by one.
inline uint64_t ToUpperAsciiWord(uint64_t word) {
  const uint64_t low7 = word & (kEveryByte * 0x7F);
  const uint64_t from_a = low7 + kEveryByte * (0x80 - 'a');      // high bit: byte >= 'a'
  const uint64_t past_z = low7 + kEveryByte * (0x80 - 'z' - 1);  // high bit: byte > 'z'
  const uint64_t lower = (from_a ^ past_z) & ~word & (kEveryByte * 0x80);
  return word - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

inline bool WordsEqualIgnoreCase(uint64_t x, uint64_t y) {
  return x == y || ToUpperAsciiWord(x) == ToUpperAsciiWord(y);
}

}  // namespace text_detail

// Names and header fields are compared on every request, mostly against
// literals: inline, so that the compiler knows the length, and eight bytes
// at a time, the last eight overlapping the ones before.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t size = a.size();
  if (size < 8) {
    for (size_t i = 0; i < size; ++i) {
      if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
    }
    return true;
  }
  for (size_t i = 0; i + 8 < size; i += 8) {
    if (!text_detail::WordsEqualIgnoreCase(text_detail::LoadWord(a.data() + i), text_detail::LoadWord(b.data() + i))) {
      return false;
    }
  }
  return text_detail::WordsEqualIgnoreCase(text_detail::LoadWord(a.data() + size - 8),
                                           text_detail::LoadWord(b.data() + size - 8));
}

inline bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Position of `needle` in `text` ignoring ASCII case, or npos.
size_t FindIgnoreCase(std::string_view text, std::string_view needle);
std::string ToUpper(std::string_view text);

// Removes bytes 0x01..0x20 (blanks and control characters) at both ends.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);

// Hash and equality that ignore ASCII case, for unordered containers.
struct TCaseInsensitiveHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const;
};
struct TCaseInsensitiveEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCase(a, b); }
};

// Replaces each '%' of `format` with the next argument, in order; a '%'
// without an argument left stays as it is. Arguments are taken verbatim.
std::string FormatPercent(std::string_view format, std::initializer_list<std::string_view> args);
// The same text, handed to `append` piece by piece (runs of `format` and
// arguments, in order), for writers that treat what they append.
template <typename TAppend>
void ForEachPercentPiece(std::string_view format, std::initializer_list<std::string_view> args, TAppend&& append) {
  auto next = args.begin();
  size_t start = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || next == args.end()) continue;
    append(format.substr(start, i - start));
    append(*next++);
    start = i + 1;
  }
  append(format.substr(start));
}

// Decimal integers. One scanner reads the leading digits; each parser
// below states its own rule for what may surround them and for overflow.

// The leading decimal number of a text: an optional sign, then digits.
struct TDecimalScan {
  size_t fEnd = 0;     // bytes read: sign and digits (0: no digit)
  size_t fDigits = 0;  // how many digits
  bool fNegative = false;
  uint64_t fWrapped = 0;     // the digits' value modulo 2^64
  bool fAboveInt64 = false;  // the digits' value exceeds INT64_MAX
};
// `plus` allows a leading '+' beside '-'.
TDecimalScan ScanLeadingDecimal(std::string_view text, bool plus);

// The whole text is an int64_t (optional '-', no blank); out of range: false.
bool ParseInt64(std::string_view text, int64_t& value);
// The whole text is a plain decimal number: digits only, no sign or blank,
// at most 19 of them (so it always fits in 64 bits).
bool ParseDecimal(std::string_view text, uint64_t& value);
// The leading digits, with an optional sign ('+' or '-'), as integers in
// URLs are read ("12abc" is 12); no digit, or a value beyond INT64_MAX: 0.
int64_t LeadingInt64OrZero(std::string_view text);
// The leading digits, no sign, as a record ID in a URL path is read
// ("12abc" is 12; "-1" and "abc" are 0); beyond INT64_MAX: INT64_MAX.
int64_t LeadingDigitsSaturated(std::string_view text);
// The leading digits with an optional '-', wrapping modulo 2^64 as the
// field input rules do ("99999999999999999999" wraps; "abc" is 0).
uint64_t LeadingDecimalWrapped(std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text` whose
// character XML 1.0 allows (no controls but TAB, LF and CR; no surrogates,
// U+FFFE or U+FFFF), or 0: both XML writers replace what it refuses.
size_t XmlCharLength(std::string_view text);

}  // namespace base

#endif  // VELMARIN_BASE_TEXT_H_
