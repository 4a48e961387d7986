// CRC32 of the UEFI table headers (the IEEE 802.3 polynomial, as zlib computes it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dxesim {

std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace dxesim
