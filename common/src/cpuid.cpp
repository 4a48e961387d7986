#include "hw/seam.h"
#include "support/cpu.h"

namespace support {
namespace {

void Store(const hw::CpuidResult& r, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  if (Eax != nullptr) *Eax = r.Eax;
  if (Ebx != nullptr) *Ebx = r.Ebx;
  if (Ecx != nullptr) *Ecx = r.Ecx;
  if (Edx != nullptr) *Edx = r.Edx;
}

// Sub-leaf given to leaves that take none.
constexpr UINT32 kNoSubLeaf = 0;

}  // namespace

UINT32 ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32& Ecx, UINT32* Edx) {
  hw::CpuidResult r = hw::Cpuid(Leaf, Ecx);
  Store(r, Eax, Ebx, &Ecx, Edx);
  return r.Eax;
}

UINT32 ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  Store(hw::Cpuid(Leaf, kNoSubLeaf), Eax, Ebx, Ecx, Edx);
  return Leaf;
}

}  // namespace support
