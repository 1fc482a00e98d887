/*
 * Computes CRC-32C over bytes, whole or continued from an earlier result. Crc32cExtend inverts the
 * value around one of two loops, SSE 4.2 or table, chosen at run time. Both must return the same
 * register for the same bytes, or checksums would differ between machines.
 */
#include "base/crc32c.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace base {
namespace {

constexpr std::array<uint32_t, 256> MakeCrc32cTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    // The mask is all ones when the low bit is set, else zero. For i = 0x80, seven shifts leave 1,
    // and the eighth gives 0x82F63B78.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrc32c = MakeCrc32cTable();

uint32_t ExtendByTable(uint32_t crc, const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = kCrc32c[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The processor's own CRC-32C instruction (SSE 4.2), eight bytes a step:
// an ETag over a large reply and every journal record pass through here.
__attribute__((target("sse4.2"))) uint32_t ExtendByInstruction(uint32_t crc, const unsigned char* bytes, size_t size) {
  uint64_t wide = crc;
  for (; size >= 8; size -= 8, bytes += 8) {
    uint64_t word;
    // memcpy because `bytes` may be unaligned.
    std::memcpy(&word, bytes, 8);
    wide = _mm_crc32_u64(wide, word);
  }
  crc = static_cast<uint32_t>(wide);
  for (; size > 0; --size) crc = _mm_crc32_u8(crc, *bytes++);
  return crc;
}

bool HasCrcInstruction() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
  }();
  return has;
}
#endif

}  // namespace

uint32_t Crc32cExtend(uint32_t crc, std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Undoes the previous call's final inversion, so extending Crc32c(a) by b equals Crc32c of a
  // followed by b; empty data returns `crc` unchanged.
  crc ^= 0xFFFFFFFFu;
#if defined(__x86_64__)
  if (HasCrcInstruction()) return ExtendByInstruction(crc, bytes, data.size()) ^ 0xFFFFFFFFu;
#endif
  return ExtendByTable(crc, bytes, data.size()) ^ 0xFFFFFFFFu;
}

uint32_t Crc32c(std::string_view data) { return Crc32cExtend(0, data); }

}  // namespace base
