// The loader's account of what the drivers published, printed before the
// kernel starts so that the kernel's own log can be checked against it:
//   table <SIG> <address> <length> <OEM ID>   for the RSDP, the root table the
//       kernel reads (XSDT, else RSDT), each table it lists, and the DSDT and
//       FACS the FADT points to
//   rsdt <address> <length>                  the RSDT beside an XSDT
//   madt-processors <count>                  enabled processors the MADT lists
//   mp-table <floating pointer> <table> <length> <processors> <buses> <I/O APICs>
//   no-acpi / no-mp-table                    when nothing was published
#pragma once

#include "uefi/system_table.h"

namespace qemu_loader {

void ReportPublishedTables(const EFI_SYSTEM_TABLE* SystemTable);

}  // namespace qemu_loader
