/*
 * Emulates the firmware's legacy BIOS protocol far enough for a driver to reserve memory in the
 * E0000 and F0000 segments and copy data into it. GetLegacyRegion carves an aligned block out of a
 * segment's free area and records it; CopyLegacyRegion then writes only inside a recorded block,
 * so a reservation has to come first. The remaining members report failure. InstallLegacyBios
 * creates the object and publishes its function table, and each call finds its way back from that
 * table to the object.
 */
#include "dxesim/standins/legacy_bios.h"

#include <cstring>

#include "dxesim/handles.h"
#include "dxesim/standins/keep_alive.h"
#include "installed_instance.h"

namespace dxesim::standins {
namespace {

// 64 KB, the size of one legacy segment; an alignment above it is refused.
constexpr std::uint64_t kLargestAlignment = 0x10000;
constexpr UINTN kKnownRegions = EFI_LEGACY_REGION_F0000 | EFI_LEGACY_REGION_E0000;

}  // namespace

struct LegacyBiosServices {
  using Protocol = EFI_LEGACY_BIOS_PROTOCOL;

  // The stand-in behind This when This is the installed instance; else a
  // fault and null (This is never read through before that).
  static LegacyBios* Self(const ServiceCall& call, Protocol* This) {
    if (!IsInstalledInstance(call, This, EFI_LEGACY_BIOS_PROTOCOL_GUID, "EFI_LEGACY_BIOS_PROTOCOL")) return nullptr;
    // The cast holds only while the protocol is the first member of Instance, so that both share
    // one address.
    return reinterpret_cast<LegacyBios::Instance*>(This)->self;
  }

  // An aligned block of `size` bytes from `area`, or 0 when it has no room.
  static std::uint64_t Take(LegacyBios::FreeArea& area, std::uint64_t size, std::uint64_t alignment) {
    // Rounds up by adding alignment - 1 and clearing the low bits, which needs a power of two:
    // next 0xF0010 with alignment 0x100 gives 0xF0100.
    const std::uint64_t start = (area.next + alignment - 1) & ~(alignment - 1);
    // Comparing with the room left, not with start + size, keeps a huge size from wrapping round.
    // A failed request leaves area.next alone.
    if (start > area.end || area.end - start < size) return 0;
    area.next = start + size;
    return start;
  }

  static EFI_STATUS EFIAPI GetLegacyRegion(Protocol* This, UINTN size, UINTN region, UINTN alignment,
                                           VOID** address) {
    ServiceCall call("EFI_LEGACY_BIOS_PROTOCOL.GetLegacyRegion", __builtin_return_address(0));
    LegacyBios* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    if (!call.Usable(address, sizeof(*address), "LegacyMemoryAddress")) return EFI_INVALID_PARAMETER;
    // Take needs a power of two, so 0x30 becomes 0x10, and 0 means no alignment.
    const std::uint64_t align = alignment == 0 ? 1 : alignment & (~alignment + 1);  // lowest set bit
    if (size == 0 || region == 0 || (region & ~kKnownRegions) != 0 || align > kLargestAlignment)
      return EFI_INVALID_PARAMETER;
    // A preset failure comes after the argument checks and before Take, so it uses up no space.
    if (EFI_ERROR(self->fail_get_with_)) return self->fail_get_with_;
    std::uint64_t block = 0;
    if (region & EFI_LEGACY_REGION_F0000) block = Take(self->segment_f_, size, align);
    // With both region bits set, the E segment is tried when the F segment has no room for this
    // request; 0 marks no block yet.
    if (block == 0 && (region & EFI_LEGACY_REGION_E0000)) block = Take(self->segment_e_, size, align);
    if (block == 0) return EFI_OUT_OF_RESOURCES;
    self->blocks_.push_back({block, size});
    *address = reinterpret_cast<VOID*>(block);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI CopyLegacyRegion(Protocol* This, UINTN size, VOID* address, VOID* source) {
    ServiceCall call("EFI_LEGACY_BIOS_PROTOCOL.CopyLegacyRegion", __builtin_return_address(0));
    LegacyBios* self = Self(call, This);
    if (self == nullptr) return EFI_INVALID_PARAMETER;
    const auto to = reinterpret_cast<std::uint64_t>(address);
    bool inside = false;
    for (const LegacyBios::Block& b : self->blocks_) {
      // The whole target must lie in one block. Subtracting avoids overflow: in a block of 0x40
      // bytes, a 0x10-byte copy may start at offset 0x30 but not at 0x31.
      if (to >= b.address && size <= b.size && to - b.address <= b.size - size) inside = true;
    }
    if (!inside) return EFI_ACCESS_DENIED;
    if (size != 0 && !call.Usable(source, size, "LegacyMemorySourceAddress")) return EFI_INVALID_PARAMETER;
    if (EFI_ERROR(self->fail_copy_with_)) return self->fail_copy_with_;
    if (size != 0) std::memmove(address, source, size);
    return EFI_SUCCESS;
  }

  static EFI_STATUS Unsupported(const char* service, const void* return_address, Protocol* This) {
    ServiceCall call(service, return_address);
    // Called for the fault it records on a bad This; the answer is the same either way.
    Self(call, This);
    return EFI_UNSUPPORTED;
  }
  static BOOLEAN EFIAPI Int86(Protocol* This, UINT8, EFI_IA32_REGISTER_SET*) {
    Unsupported("EFI_LEGACY_BIOS_PROTOCOL.Int86", __builtin_return_address(0), This);
    // TRUE is this interface's sign of a failed BIOS call.
    return TRUE;
  }
  static BOOLEAN EFIAPI FarCall86(Protocol* This, UINT16, UINT16, EFI_IA32_REGISTER_SET*, VOID*, UINTN) {
    Unsupported("EFI_LEGACY_BIOS_PROTOCOL.FarCall86", __builtin_return_address(0), This);
    return TRUE;
  }
  static EFI_STATUS EFIAPI CheckPciRom(Protocol* This, EFI_HANDLE, VOID**, UINTN*, UINTN*) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.CheckPciRom", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI InstallPciRom(Protocol* This, EFI_HANDLE, VOID**, UINTN*, UINT8*, UINT8*, VOID**,
                                         UINT32*) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.InstallPciRom", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI LegacyBoot(Protocol* This, BBS_BBS_DEVICE_PATH*, UINT32, VOID*) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.LegacyBoot", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI UpdateKeyboardLedStatus(Protocol* This, UINT8) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.UpdateKeyboardLedStatus", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI GetBbsInfo(Protocol* This, UINT16*, HDD_INFO**, UINT16*, BBS_TABLE**) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.GetBbsInfo", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI ShadowAllLegacyOproms(Protocol* This) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.ShadowAllLegacyOproms", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI PrepareToBootEfi(Protocol* This, UINT16*, BBS_TABLE**) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.PrepareToBootEfi", __builtin_return_address(0), This);
  }
  static EFI_STATUS EFIAPI BootUnconventionalDevice(Protocol* This, UDC_ATTRIBUTES, UINTN, VOID*, VOID*) {
    return Unsupported("EFI_LEGACY_BIOS_PROTOCOL.BootUnconventionalDevice", __builtin_return_address(0), This);
  }
};

LegacyBios::LegacyBios() {
  using S = LegacyBiosServices;
  EFI_LEGACY_BIOS_PROTOCOL& p = instance_.protocol;
  p.Int86 = S::Int86;
  p.FarCall86 = S::FarCall86;
  p.CheckPciRom = S::CheckPciRom;
  p.InstallPciRom = S::InstallPciRom;
  p.LegacyBoot = S::LegacyBoot;
  p.UpdateKeyboardLedStatus = S::UpdateKeyboardLedStatus;
  p.GetBbsInfo = S::GetBbsInfo;
  p.ShadowAllLegacyOproms = S::ShadowAllLegacyOproms;
  p.PrepareToBootEfi = S::PrepareToBootEfi;
  p.GetLegacyRegion = S::GetLegacyRegion;
  p.CopyLegacyRegion = S::CopyLegacyRegion;
  p.BootUnconventionalDevice = S::BootUnconventionalDevice;
  // Self reads this pointer back, so the object must stay at one address once published.
  instance_.self = this;
}

LegacyBios* LegacyBios::FromProtocol(Platform& platform, EFI_LEGACY_BIOS_PROTOCOL* protocol) {
  if (!platform.handles().HasInterface(EFI_LEGACY_BIOS_PROTOCOL_GUID, protocol)) return nullptr;
  return reinterpret_cast<Instance*>(protocol)->self;
}

LegacyBios& InstallLegacyBios(Platform& platform) {
  auto& bios = KeepWithPlatform(platform, std::make_unique<LegacyBios>());
  // The database is given a pointer into bios, so the platform must own the object first.
  platform.handles().Install(&bios.handle_, EFI_LEGACY_BIOS_PROTOCOL_GUID, bios.protocol(), "platform");
  return bios;
}

}  // namespace dxesim::standins
