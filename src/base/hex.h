// The value of one hexadecimal digit, for every reader of "%XX", "\uXXXX",
// chunk sizes and X'..' literals. Pure, constexpr, thread-safe.
#ifndef VELMARIN_BASE_HEX_H_
#define VELMARIN_BASE_HEX_H_

namespace base {

// 0..15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

}  // namespace base

#endif  // VELMARIN_BASE_HEX_H_
