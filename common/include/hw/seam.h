// The one way the drivers reach hardware: port I/O, MMIO, CPUID and the
// interrupt flag. On the firmware target these are the instructions
// themselves; on the host target each accessor calls into the hardware model
// of the host platform, which the loading executable provides.
#pragma once

#include "uefi/base.h"

namespace hw {

// Gives drivers one set of inline accessors in two builds, chosen by DXESIM_HOST. With it defined,
// each accessor forwards to an extern "C" DxeSimSeam function, passing the access width in bytes;
// without it, each runs the instruction or a volatile access in place. Names and signatures match
// in both branches, so callers compile unchanged, and an accessor added to one branch is needed in
// the other too. Nothing here keeps state: a caller that masks interrupts must hold the earlier
// flags itself.
constexpr UINT64 kInterruptFlag = 0x200;  // RFLAGS.IF, bit 9

struct CpuidResult {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

}  // namespace hw

#if defined(DXESIM_HOST)

extern "C" {
// Width is in bytes: 1, 2 or 4 for ports, and also 8 for MMIO. One function serves every width, so
// values travel in the widest type and the narrower read accessors cut the result down.
UINT32 DxeSimSeamIoRead(UINT16 port, UINT32 width);
void DxeSimSeamIoWrite(UINT16 port, UINT32 width, UINT32 value);
UINT64 DxeSimSeamMmioRead(UINT64 address, UINT32 width);
void DxeSimSeamMmioWrite(UINT64 address, UINT32 width, UINT64 value);
void DxeSimSeamCpuid(UINT32 leaf, UINT32 subleaf, hw::CpuidResult* result);
UINT64 DxeSimSeamReadFlags();
void DxeSimSeamCli();
void DxeSimSeamSti();
}

namespace hw {
inline UINT8 IoRead8(UINT16 port) { return UINT8(DxeSimSeamIoRead(port, 1)); }
inline UINT16 IoRead16(UINT16 port) { return UINT16(DxeSimSeamIoRead(port, 2)); }
inline UINT32 IoRead32(UINT16 port) { return DxeSimSeamIoRead(port, 4); }
inline void IoWrite8(UINT16 port, UINT8 v) { DxeSimSeamIoWrite(port, 1, v); }
inline void IoWrite16(UINT16 port, UINT16 v) { DxeSimSeamIoWrite(port, 2, v); }
inline void IoWrite32(UINT16 port, UINT32 v) { DxeSimSeamIoWrite(port, 4, v); }

inline UINT8 MmioRead8(UINT64 a) { return UINT8(DxeSimSeamMmioRead(a, 1)); }
inline UINT16 MmioRead16(UINT64 a) { return UINT16(DxeSimSeamMmioRead(a, 2)); }
inline UINT32 MmioRead32(UINT64 a) { return UINT32(DxeSimSeamMmioRead(a, 4)); }
inline UINT64 MmioRead64(UINT64 a) { return DxeSimSeamMmioRead(a, 8); }
inline void MmioWrite8(UINT64 a, UINT8 v) { DxeSimSeamMmioWrite(a, 1, v); }
inline void MmioWrite16(UINT64 a, UINT16 v) { DxeSimSeamMmioWrite(a, 2, v); }
inline void MmioWrite32(UINT64 a, UINT32 v) { DxeSimSeamMmioWrite(a, 4, v); }
inline void MmioWrite64(UINT64 a, UINT64 v) { DxeSimSeamMmioWrite(a, 8, v); }

inline CpuidResult Cpuid(UINT32 leaf, UINT32 subleaf) {
  // Zeroed first, so a register the model leaves unwritten reads as 0.
  CpuidResult r{};
  DxeSimSeamCpuid(leaf, subleaf, &r);
  return r;
}
inline UINT64 ReadFlags() { return DxeSimSeamReadFlags(); }
inline void DisableInterrupts() { DxeSimSeamCli(); }
inline void EnableInterrupts() { DxeSimSeamSti(); }
}  // namespace hw

#else  // firmware target

namespace hw {
inline UINT8 IoRead8(UINT16 port) {
  UINT8 v;
  // IN delivers only to AL, AX or EAX, hence "a"; "Nd" allows a constant port up to 255 as an
  // immediate and puts others in DX. Volatile keeps repeated reads, as in a polling loop, from
  // being merged or dropped.
  __asm__ volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
  return v;
}
inline UINT16 IoRead16(UINT16 port) {
  UINT16 v;
  __asm__ volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
  return v;
}
inline UINT32 IoRead32(UINT16 port) {
  UINT32 v;
  __asm__ volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void IoWrite8(UINT16 port, UINT8 v) { __asm__ volatile("outb %b0, %w1" : : "a"(v), "Nd"(port)); }
inline void IoWrite16(UINT16 port, UINT16 v) { __asm__ volatile("outw %w0, %w1" : : "a"(v), "Nd"(port)); }
inline void IoWrite32(UINT16 port, UINT32 v) { __asm__ volatile("outl %0, %w1" : : "a"(v), "Nd"(port)); }

// The address is used directly as a pointer, so it must be mapped at that value. Volatile keeps
// each access, but does not order it against ordinary memory accesses.
inline UINT8 MmioRead8(UINT64 a) { return *reinterpret_cast<volatile UINT8*>(a); }
inline UINT16 MmioRead16(UINT64 a) { return *reinterpret_cast<volatile UINT16*>(a); }
inline UINT32 MmioRead32(UINT64 a) { return *reinterpret_cast<volatile UINT32*>(a); }
inline UINT64 MmioRead64(UINT64 a) { return *reinterpret_cast<volatile UINT64*>(a); }
inline void MmioWrite8(UINT64 a, UINT8 v) { *reinterpret_cast<volatile UINT8*>(a) = v; }
inline void MmioWrite16(UINT64 a, UINT16 v) { *reinterpret_cast<volatile UINT16*>(a) = v; }
inline void MmioWrite32(UINT64 a, UINT32 v) { *reinterpret_cast<volatile UINT32*>(a) = v; }
inline void MmioWrite64(UINT64 a, UINT64 v) { *reinterpret_cast<volatile UINT64*>(a) = v; }

inline CpuidResult Cpuid(UINT32 leaf, UINT32 subleaf) {
  CpuidResult r;
  // CPUID overwrites all four registers, so all are outputs even if the caller wants one. ECX is
  // loaded every time because some leaves select by it.
  __asm__ volatile("cpuid" : "=a"(r.Eax), "=b"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx) : "a"(leaf), "c"(subleaf));
  return r;
}
// Returns all of RFLAGS; mask with kInterruptFlag, as 0x202 & 0x200 is nonzero when interrupts are
// on. Read before DisableInterrupts, which clears that bit.
inline UINT64 ReadFlags() {
  UINT64 flags;
  __asm__ volatile("pushfq; popq %0" : "=r"(flags) : : "memory");
  return flags;
}
// The "memory" clobber stops the compiler moving memory accesses across CLI and out of the
// protected section.
inline void DisableInterrupts() { __asm__ volatile("cli" : : : "memory"); }
inline void EnableInterrupts() { __asm__ volatile("sti" : : : "memory"); }
}  // namespace hw

#endif
