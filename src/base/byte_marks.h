// Looking at eight bytes at a time: a word loaded from any address, and the
// bytes of it that are below a limit or equal to a given byte, each marked by
// its high bit. A false mark can only sit above a true one (at a higher
// address on a little-endian machine), so "some byte matches" is exact, and
// so is the lowest mark. Pure functions; thread-safe.
#ifndef VELMARIN_BASE_BYTE_MARKS_H_
#define VELMARIN_BASE_BYTE_MARKS_H_

#include <cstdint>
#include <cstring>

namespace base::byte_marks {

inline constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

inline uint64_t LoadWord(const void* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The bytes of `word` below `limit` (at most 0x80).
inline uint64_t Below(uint64_t word, uint8_t limit) { return (word - kEveryByte * limit) & ~word & kHighBits; }

// The bytes of `word` equal to `byte`.
inline uint64_t Equal(uint64_t word, uint8_t byte) { return Below(word ^ (kEveryByte * byte), 1); }

}  // namespace base::byte_marks

#endif  // VELMARIN_BASE_BYTE_MARKS_H_
