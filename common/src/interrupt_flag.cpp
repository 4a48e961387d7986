#include "hw/seam.h"
#include "support/cpu.h"

namespace support {

BOOLEAN ReadInterruptFlag() { return (hw::ReadFlags() & hw::kInterruptFlag) != 0 ? TRUE : FALSE; }

void ClearInterruptFlag() { hw::DisableInterrupts(); }

void SetInterruptFlag() { hw::EnableInterrupts(); }

}  // namespace support
