// Processor instructions: CPUID and the interrupt flag.
#pragma once

#include "uefi/base.h"

namespace support {

// CPUID of Leaf with the sub-leaf taken from Ecx; the four results are
// stored through the pointers that are not null, ECX back into Ecx.
// Returns EAX.
UINT32 ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32& Ecx, UINT32* Edx);

// CPUID of a leaf that takes no sub-leaf; results stored through the
// pointers that are not null. Returns Leaf.
UINT32 ReadCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);

// Whether the processor's interrupt flag (RFLAGS bit 9) is set.
BOOLEAN ReadInterruptFlag();
// CLI.
void ClearInterruptFlag();
// STI.
void SetInterruptFlag();

}  // namespace support
