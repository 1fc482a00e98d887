// CRC-32C (Castagnoli polynomial, reflected, as iSCSI and ext4 use it):
// the checksum of ETags and of the journal's records. Pure functions,
// thread-safe. Crc32c("123456789") == 0xE3069283.
#ifndef VELMARIN_BASE_CRC32C_H_
#define VELMARIN_BASE_CRC32C_H_

#include <cstdint>
#include <string_view>

namespace base {

// The checksum of `data`.
uint32_t Crc32c(std::string_view data);
// Continues a checksum: Crc32cExtend(Crc32c(a), b) == Crc32c(a + b).
uint32_t Crc32cExtend(uint32_t crc, std::string_view data);

}  // namespace base

#endif  // VELMARIN_BASE_CRC32C_H_
