#include "base/json_escape.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/byte_marks.h"

namespace base {
namespace {

// For each byte: 0 when it is written unchanged, otherwise the letter of its
// short escape ('"', '\\', 'b', 't', 'n', 'f', 'r') or 'u' for \u00XX.
struct TEscapeTable {
  char fEscape[256] = {};
  constexpr TEscapeTable() {
    for (int c = 0; c < 0x20; ++c) fEscape[c] = 'u';
    fEscape[8] = 'b';
    fEscape[9] = 't';
    fEscape[10] = 'n';
    fEscape[12] = 'f';
    fEscape[13] = 'r';
    fEscape[static_cast<unsigned char>('"')] = '"';
    fEscape[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr TEscapeTable kEscape;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// First byte in [p, end) that needs an escape, or `end`. Eight bytes at a
// time on little-endian machines, since most text needs no escape at all.
inline const char* FindEscape(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      // A byte below 0x20, a quote or a backslash; the lowest mark is exact.
      const uint64_t word = byte_marks::LoadWord(p);
      const uint64_t hits =
          byte_marks::Below(word, 0x20) | byte_marks::Equal(word, '"') | byte_marks::Equal(word, '\\');
      if (hits != 0) return p + std::countr_zero(hits) / 8;
      p += 8;
    }
  }
  while (p < end && kEscape.fEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  out.reserve(out.size() + text.size());
  while (p < end) {
    // Append the run of bytes that need no escape in one go.
    const char* run = p;
    p = FindEscape(p, end);
    if (p != run) out.append(run, p);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    const char letter = kEscape.fEscape[c];
    if (letter == 'u') {
      const char escape[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      out.append(escape, sizeof escape);
    } else {
      const char escape[2] = {'\\', letter};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace base
