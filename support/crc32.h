#pragma once
// CRC-32 (the zlib polynomial) of any number of bytes, fed to zlib in chunks its
// 32-bit length can hold.

#include <cstdint>
#include <string_view>

namespace support {

std::uint32_t crc32(std::string_view bytes) noexcept;

}  // namespace support
