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

// One well-formed value read where it lies: nothing is built and nothing
// allocated (but to compare a member name written with escapes), for a
// caller that only looks a few members up, where building the tree would
// cost more than the look. Members and items are found by scanning, with
// ParseValue's rules: member names compared exactly after unescaping, the
// first match taken. A view points into the text it was made from.
class TValueView {
 public:
  // The value at the start of `text` after leading bytes 0x01..0x20, once
  // the whole of it is checked as SkipValue checks it; nullopt when it is
  // not well-formed. Whatever follows the value is ignored.
  static std::optional<TValueView> Of(std::string_view text);

  // The kind ParseValue would give the value.
  TKind Kind() const;
  bool IsNull() const { return Kind() == TKind::kNull; }
  bool IsObject() const { return Kind() == TKind::kObject; }
  bool IsArray() const { return Kind() == TKind::kArray; }
  // An object or array without members or items.
  bool IsEmpty() const;
  // The value of the first member named `name`; nullopt when there is none
  // or this is not an object.
  std::optional<TValueView> Find(std::string_view name) const;
  // The first member's value of an object, the first item of an array;
  // nullopt when it is empty or neither.
  std::optional<TValueView> First() const;
  // The value's own text, as written.
  std::string_view Text() const;

 private:
  explicit TValueView(std::string_view text) : fText(text) {}
  // From the value's first byte to the end of the checked text: where a
  // value ends is found only when something needs it (a member to step
  // over), so a look-up scans little more than what it passes.
  std::string_view fText;
};

}  // namespace json

#endif  // VELMARIN_JSON_READER_H_
