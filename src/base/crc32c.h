// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as the ETag of a
// cached reply. Pure, thread-safe.
#ifndef VELMARIN_BASE_CRC32C_H_
#define VELMARIN_BASE_CRC32C_H_

#include <cstdint>
#include <string_view>

namespace base {

uint32_t Crc32c(std::string_view data);

}  // namespace base

#endif  // VELMARIN_BASE_CRC32C_H_
