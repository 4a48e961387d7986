/*
 * Computes the CRC-32 of a buffer with zlib, starting from zero.
 */
#include "dxesim/crc32.h"

#include <zlib.h>

namespace dxesim {

std::uint32_t Crc32(const void* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32(0L, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

}  // namespace dxesim
