/*
 * Builds a UEFI hand-off block (HOB) list and installs it in a platform's configuration table. The
 * Add methods append HOBs to body_ in call order, while the setters keep values that Bytes later
 * writes into the PHIT at the front and the CPU HOB after the body. Both install functions get
 * their pages from PlaceHobList, copy the list there and then register it; when no pages are left
 * they return null and install nothing.
 */
#include <cstring>
#include <stdexcept>

#include "dxesim/config_table.h"
#include "dxesim/hob_builder.h"
#include "dxesim/memory.h"

namespace dxesim {
namespace {

constexpr std::size_t kHobAlignment = 8;
// The largest multiple of 8 that a 16-bit length can hold, 0xFFF8.
constexpr std::size_t kMaxHobLength = 0xFFFF & ~(kHobAlignment - 1);
// HOB lists are handed over below 4 GiB.
constexpr std::uint64_t kHighestHobAddress = 0xFFFFFFFF;
// Default PHIT bounds: RAM from 1 MiB to 1 GiB, the top 16 MiB in use.
constexpr EFI_PHYSICAL_ADDRESS kDefaultMemoryBottom = 0x00100000;
constexpr EFI_PHYSICAL_ADDRESS kDefaultMemoryTop = 0x40000000;
constexpr EFI_PHYSICAL_ADDRESS kDefaultFreeMemoryTop = 0x3F000000;

// Rounds up to a multiple of 8: 25 becomes 32, and 24 stays 24.
constexpr std::size_t AlignUp(std::size_t n) { return (n + kHobAlignment - 1) & ~(kHobAlignment - 1); }

// The cast keeps only 16 bits, so a caller with data of variable size must check the length first,
// as AddGuidHob does.
EFI_HOB_GENERIC_HEADER Header(UINT16 type, std::size_t length) {
  return EFI_HOB_GENERIC_HEADER{type, static_cast<UINT16>(length), 0};
}

// Copies the object's raw bytes, padding included, so T must be a plain structure without pointers
// to data of its own.
template <typename T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

HobListBuilder::HobListBuilder()
    : memory_top_(kDefaultMemoryTop),
      memory_bottom_(kDefaultMemoryBottom),
      free_top_(kDefaultFreeMemoryTop),
      free_bottom_(kDefaultMemoryBottom) {}

HobListBuilder& HobListBuilder::SetBootMode(EFI_BOOT_MODE mode) {
  boot_mode_ = mode;
  return *this;
}

HobListBuilder& HobListBuilder::SetMemory(EFI_PHYSICAL_ADDRESS top, EFI_PHYSICAL_ADDRESS bottom,
                                          EFI_PHYSICAL_ADDRESS free_top, EFI_PHYSICAL_ADDRESS free_bottom) {
  memory_top_ = top;
  memory_bottom_ = bottom;
  free_top_ = free_top;
  free_bottom_ = free_bottom;
  return *this;
}

HobListBuilder& HobListBuilder::AddGuidHob(const EFI_GUID& name, std::span<const std::uint8_t> data) {
  // The length covers header, data and padding, because a reader steps to the next HOB by it. With
  // the 24-byte GUID header, 5 bytes of data make 29, rounded up to 32.
  const std::size_t length = AlignUp(sizeof(EFI_HOB_GUID_TYPE) + data.size());
  // Checked before anything is appended, so a throw leaves the builder as it was.
  if (length > kMaxHobLength) throw std::length_error("GUID HOB data does not fit a 16-bit HOB length");
  Append(body_, EFI_HOB_GUID_TYPE{Header(EFI_HOB_TYPE_GUID_EXTENSION, length), name});
  body_.insert(body_.end(), data.begin(), data.end());
  // Zero bytes fill the gap up to the rounded length, 3 in the example above, keeping the next HOB
  // aligned.
  body_.resize(body_.size() + (length - sizeof(EFI_HOB_GUID_TYPE) - data.size()), 0);
  return *this;
}

HobListBuilder& HobListBuilder::AddResourceDescriptor(UINT32 type, UINT32 attributes, EFI_PHYSICAL_ADDRESS start,
                                                      UINT64 length, const EFI_GUID& owner) {
  Append(body_, EFI_HOB_RESOURCE_DESCRIPTOR{Header(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                   sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)),
                                            owner, type, attributes, start, length});
  return *this;
}

HobListBuilder& HobListBuilder::AddMemoryAllocation(EFI_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                    const EFI_GUID& name) {
  // Zeroed first so that the reserved bytes, which are not set below, do not carry stray values
  // into the list.
  EFI_HOB_MEMORY_ALLOCATION hob{};
  hob.Header = Header(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION));
  hob.AllocDescriptor.Name = name;
  hob.AllocDescriptor.MemoryBaseAddress = base;
  hob.AllocDescriptor.MemoryLength = length;
  hob.AllocDescriptor.MemoryType = type;
  Append(body_, hob);
  return *this;
}

HobListBuilder& HobListBuilder::SetCpu(UINT8 memory_space_bits, UINT8 io_space_bits) {
  memory_space_bits_ = memory_space_bits;
  io_space_bits_ = io_space_bits;
  return *this;
}

// The bytes go in unchecked and unpadded: a size that is not a multiple of 8 moves all later HOBs
// off their alignment.
HobListBuilder& HobListBuilder::AddRawBytes(std::span<const std::uint8_t> bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

HobListBuilder& HobListBuilder::OmitEndOfList() {
  end_of_list_ = false;
  return *this;
}

// `base` is the address the list will live at. It affects only the end address in the PHIT, so the
// size is the same for every base.
std::vector<std::uint8_t> HobListBuilder::Bytes(std::uint64_t base) const {
  std::vector<std::uint8_t> out;
  // Offset of the end marker, which follows the CPU HOB. With an empty body it is 56 + 16 = 72, so
  // a base of 0x1000 gives an end address of 0x1048. If the marker is omitted, the address is that
  // of the first byte after the list.
  const std::size_t end_offset = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + body_.size() + sizeof(EFI_HOB_CPU);
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = Header(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  phit.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  phit.BootMode = boot_mode_;
  phit.EfiMemoryTop = memory_top_;
  phit.EfiMemoryBottom = memory_bottom_;
  phit.EfiFreeMemoryTop = free_top_;
  phit.EfiFreeMemoryBottom = free_bottom_;
  phit.EfiEndOfHobList = base + end_offset;
  Append(out, phit);
  out.insert(out.end(), body_.begin(), body_.end());
  EFI_HOB_CPU cpu{};
  cpu.Header = Header(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU));
  cpu.SizeOfMemorySpace = memory_space_bits_;
  cpu.SizeOfIoSpace = io_space_bits_;
  Append(out, cpu);
  if (end_of_list_) Append(out, Header(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER)));
  return out;
}

namespace {

void* PlaceHobList(Platform& platform, std::size_t size, std::uint64_t* address) {
  // An empty list still takes one page, so that it has an address to install.
  const std::size_t pages = EfiSizeToPages(size == 0 ? 1 : size);
  *address = kHighestHobAddress;
  // AllocateMaxAddress reads `*address` as the highest address allowed and replaces it with the
  // one chosen, which is why it is set to the limit beforehand.
  if (EFI_ERROR(platform.memory().AllocatePagesFor(AllocateMaxAddress, EfiBootServicesData, pages, address,
                                                   "platform"))) {
    platform.faults().Record("host", "InstallHobList", "no pages for a HOB list of " + std::to_string(size) +
                                                           " bytes");
    return nullptr;
  }
  platform.config().KeepPlatformPages(*address, pages);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(*address));
}

}  // namespace

void* InstallHobList(Platform& platform, const HobListBuilder& builder) {
  std::uint64_t address = 0;
  // This first build serves only to learn the size.
  void* list = PlaceHobList(platform, builder.Bytes().size(), &address);
  if (list == nullptr) return nullptr;
  // Built again now that the address is known, since the PHIT must hold the absolute end of the
  // list.
  std::vector<std::uint8_t> bytes = builder.Bytes(address);
  std::memcpy(list, bytes.data(), bytes.size());
  // Installed after the copy, so the table entry points at a complete list from the start.
  platform.config().Install(EFI_HOB_LIST_GUID, list, "platform");
  return list;
}

// Takes the bytes exactly as given: addresses inside them, such as the PHIT's end of list, are not
// adjusted to where the list lands.
void* InstallHobBytes(Platform& platform, std::span<const std::uint8_t> bytes) {
  std::uint64_t address = 0;
  void* list = PlaceHobList(platform, bytes.size(), &address);
  if (list == nullptr) return nullptr;
  // An empty span may hold a null pointer, which memcpy must not be given even for a size of 0.
  if (!bytes.empty()) std::memcpy(list, bytes.data(), bytes.size());
  platform.config().Install(EFI_HOB_LIST_GUID, list, "platform");
  return list;
}

}  // namespace dxesim
