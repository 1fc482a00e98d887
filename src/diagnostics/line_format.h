// The pieces of a log line, as pure functions that append to a buffer: the
// UTC time stamp, the thread characters, the level tags, the elapsed time of
// a leave line, and the texts with control characters as blanks. No locks,
// no allocation beyond the buffer's growth; thread-safe.
#ifndef VELMARIN_DIAGNOSTICS_LINE_FORMAT_H_
#define VELMARIN_DIAGNOSTICS_LINE_FORMAT_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "diagnostics/log_interface.h"

namespace diagnostics {

inline constexpr size_t kStampLength = 17;
inline constexpr size_t kTagLength = 7;
inline constexpr size_t kThreadCharsLength = 3;

// The seven-character tag of `level` (" info  ", " EXC   ", ...).
std::string_view LevelTag(TLogLevel level);
// The levels whose lines end with a stack trace.
bool HasStackTrace(TLogLevel level);

// "YYYYMMDD HHMMSSmm" of the UTC time `utc`, mm being the milliseconds
// divided by 16 (00 to 62).
void AppendStamp(std::string& out, const timespec& utc);
// The thread number as three characters: its bits in three groups of six,
// most significant first, each as the character 32 + group.
void AppendThreadChars(std::string& out, uint32_t thread_number);
// The same three characters written at `at`; returns the end.
inline char* WriteThreadChars(char* at, uint32_t thread_number) {
  at[0] = static_cast<char>(32 + ((thread_number >> 12) & 63));
  at[1] = static_cast<char>(32 + ((thread_number >> 6) & 63));
  at[2] = static_cast<char>(32 + (thread_number & 63));
  return at + kThreadCharsLength;
}
// The leave line's elapsed time in ten characters, "SS.mmm.uuu", the
// seconds capped at 99.
void AppendElapsed(std::string& out, uint64_t microseconds);
// `text` with every byte below 32 written as a blank.
void AppendSanitized(std::string& out, std::string_view text);
// `format` with each % replaced by the next of `args` (a % past the last
// argument stays), every byte below 32 written as a blank.
void AppendFormatSanitized(std::string& out, std::string_view format, std::initializer_list<std::string_view> args);
// `text` cut at `max_length` bytes: the first bytes, then
// "... (truncated) length=" and the full length in decimal. A shorter text is
// appended whole. Control characters become blanks.
void AppendTruncated(std::string& out, std::string_view text, size_t max_length);
// Lowercase hexadecimal, most significant byte first, leading zero bytes
// left out ("00" for zero, "0abc" for 0xabc).
void AppendHex(std::string& out, uint64_t value);
// The 16 lowercase hexadecimal digits of `value`, most significant first,
// written at `at` (leading zeros kept); returns the end.
inline char* WriteHex16(char* at, uint64_t value) {
  // Each half's nibbles spread into bytes of their own and made digits at
  // once: every request's id is written here.
  const auto digits = [](uint64_t half) {
    uint64_t x = (half & 0xffff0000u) << 16 | (half & 0xffffu);
    x = (x & 0x0000ff000000ff00ULL) << 8 | (x & 0x000000ff000000ffULL);
    x = (x & 0x00f000f000f000f0ULL) << 4 | (x & 0x000f000f000f000fULL);
    // A nibble of 10 or more becomes a letter, 39 past where its digit
    // would be ('a' - '0' - 10); adding 6 carries just those into their
    // byte's fifth bit.
    const uint64_t letters = ((x + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
    x += 0x3030303030303030ULL + letters * 39;
    // The most significant nibble sits in the highest byte: first in memory.
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    return x;
  };
  const uint64_t high = digits(value >> 32), low = digits(value & 0xffffffffu);
  std::memcpy(at, &high, 8);
  std::memcpy(at + 8, &low, 8);
  return at + 16;
}

}  // namespace diagnostics

#endif  // VELMARIN_DIAGNOSTICS_LINE_FORMAT_H_
