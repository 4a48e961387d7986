/*
 * Finds the MP floating pointer by scanning the legacy BIOS region and collects it, followed by
 * the configuration table it points to, into one contiguous image. Simulated physical addresses
 * are read directly as host pointers, which is why ReadMemory checks a range before touching it.
 * Failures become problem strings in the result, so a caller can receive a partial image.
 */
#include <cstring>

#include "dxesim/hex_text.h"
#include "dxesim/memory.h"
#include "dxesim/mp_table.h"
#include "mps/mp_table.h"

namespace dxesim {
namespace {

constexpr std::uint64_t kScanBase = PhysicalMemory::kLegacyBiosBase;
constexpr std::uint64_t kScanEnd = 0x100000;
constexpr std::size_t kFloatingPointerSize = sizeof(MP_FLOATING_POINTER);
constexpr std::size_t kHeaderSize = sizeof(MP_CONFIGURATION_TABLE_HEADER);

// Adds modulo 256; a structure with a valid checksum sums to 0, as 0xF0 + 0x10 wraps to 0.
std::uint8_t Sum(const std::uint8_t* bytes, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = std::uint8_t(sum + bytes[i]);
  return sum;
}

// Copies [address, address + size) when the range is memory a reader may
// use; else notes why not.
bool ReadMemory(PhysicalMemory& memory, std::uint64_t address, std::size_t size, std::vector<std::uint8_t>& out,
                std::vector<std::string>& problems, const std::string& what) {
  std::string why = "outside memory";
  if (!memory.IsMapped(address, size) || !memory.Accessible(address, size, &why)) {
    problems.push_back(what + " at " + HexText(address, 8) + " cannot be read: " + why);
    return false;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
  // Appends, so the table lands behind the floating pointer already in the image. A failed check
  // returns earlier and leaves out untouched.
  out.insert(out.end(), bytes, bytes + size);
  return true;
}

}  // namespace

FoundMpTable FindMpTable(Platform& platform) {
  FoundMpTable result;
  PhysicalMemory& memory = platform.memory();
  std::vector<std::uint8_t> region;
  if (!ReadMemory(memory, kScanBase, kScanEnd - kScanBase, region, result.problems, "the legacy BIOS region"))
    return result;
  // The first aligned candidate with a good checksum wins; a bad one is noted and the search goes
  // on.
  for (std::size_t at = 0; at + kFloatingPointerSize <= region.size(); at += MP_FLOATING_POINTER_ALIGNMENT) {
    std::uint32_t signature;
    std::memcpy(&signature, region.data() + at, sizeof signature);
    if (signature != MP_FLOATING_POINTER_SIGNATURE) continue;
    if (Sum(region.data() + at, kFloatingPointerSize) != 0) {
      result.problems.push_back("\"_MP_\" at " + HexText(kScanBase + at, 8) + " has a bad checksum; skipped");
      continue;
    }
    result.found = true;
    result.floating_pointer_address = kScanBase + at;
    result.image.assign(region.begin() + std::ptrdiff_t(at), region.begin() + std::ptrdiff_t(at + kFloatingPointerSize));
    break;
  }
  if (!result.found) return result;

  MP_FLOATING_POINTER pointer;
  std::memcpy(&pointer, result.image.data(), sizeof pointer);
  result.table_address = pointer.PhysicalAddressPointer;
  if (result.table_address == 0) return result;
  std::vector<std::uint8_t> header;
  if (!ReadMemory(memory, result.table_address, kHeaderSize, header, result.problems, "the configuration table"))
    return result;
  MP_CONFIGURATION_TABLE_HEADER h;
  std::memcpy(&h, header.data(), sizeof h);
  const std::size_t length = std::size_t(h.BaseTableLength) + h.ExtendedTableLength;
  // Lengths of 0x100 and 0x20 give a second read of 0x120 bytes from the same address, header
  // included. If the lengths cover no more than the header, or that range is unreadable, the
  // header already read is appended instead.
  if (length <= kHeaderSize ||
      !ReadMemory(memory, result.table_address, length, result.image, result.problems, "the configuration table")) {
    result.image.insert(result.image.end(), header.begin(), header.end());
  }
  return result;
}

}  // namespace dxesim
