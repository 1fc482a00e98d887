// The lenient JSON reader used for request bodies, row input and the data
// file. Beyond standard JSON it accepts member names written bare (starting
// with a letter, digit, '_' or '$') or in single quotes. Integers of at most
// 19 characters (sign included) without a leading zero, and within int64,
// become kInteger; other integers (leading zero, longer, out of range) become
// kString holding the characters as written. Numbers with a fraction or an
// exponent become kFloat with their text as written. true/false/null are
// lower-case only inside a document. Strings are unescaped to UTF-8; a \u
// surrogate pair becomes one 4-byte sequence; invalid UTF-8 bytes are kept as
// they are.
//
// Nesting is bounded by kMaxDepth: deeper input is not well-formed. Never
// throws; all functions are thread-safe.
#ifndef VELMARIN_JSON_READER_H_
#define VELMARIN_JSON_READER_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace json {

inline constexpr size_t kMaxDepth = 512;

// Parses one value that starts at the first byte of `text` after leading
// bytes 0x01..0x20. Whatever follows the value is ignored. Returns nullopt
// when the value is not well-formed. When `consumed` is given it receives
// the offset just after the value.
std::optional<TValue> ParseValue(std::string_view text, size_t* consumed = nullptr);

// Parses a JSON string literal (double quotes) at the start of `text` after
// leading blanks; returns the unescaped content or nullopt.
std::optional<std::string> ParseString(std::string_view text, size_t* consumed = nullptr);

// Skips one well-formed value without building it and returns the offset just
// after it, or nullopt. Same grammar and depth bound as ParseValue.
std::optional<size_t> SkipValue(std::string_view text);

}  // namespace json

#endif  // VELMARIN_JSON_READER_H_
