// PCI I/O arrivals: the PCH functions' programming is added in its own
// change; until then an arrival changes nothing.
#include "southbridge.h"

namespace southbridge {

VOID EFIAPI PciIoArrivalNotify(EFI_EVENT, VOID*) {}

}  // namespace southbridge
