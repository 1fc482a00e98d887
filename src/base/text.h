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

namespace base {

inline char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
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

// Parses a whole text of decimal digits (optional leading '-') into `value`.
bool ParseInt64(std::string_view text, int64_t& value);
// Parses a plain decimal number: digits only, no sign or blank, at most 19
// of them (so it always fits in 64 bits).
bool ParseDecimal(std::string_view text, uint64_t& value);

}  // namespace base

#endif  // VELMARIN_BASE_TEXT_H_
