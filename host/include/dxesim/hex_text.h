// Numbers in the "0x..." form fault messages and reports use.
#pragma once

#include <cstdint>
#include <string>

namespace dxesim {

// Upper-case hexadecimal with a 0x prefix, zero-padded to `digits` digits.
std::string HexText(std::uint64_t value, int digits = 0);
// An address (or an opaque handle value) the same way.
inline std::string HexText(const void* value) { return HexText(reinterpret_cast<std::uintptr_t>(value)); }

}  // namespace dxesim
