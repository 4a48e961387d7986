// The loader's account of what the drivers published, printed before the
// kernel starts so that the kernel's own log can be checked against it:
//   table <SIG> <address> <length> <OEM ID>   for the RSDP, the root table the
//       kernel reads (XSDT, else RSDT), each table it lists, and the DSDT and
//       FACS the FADT points to
//   rsdt-table ...                           the same for the RSDT's tree,
//       beside an XSDT (what a kernel told acpi=rsdt reads)
//   madt-processors <count>                  enabled processors the MADT lists
//   mp-table <address> <base length> processors <n> buses <n> io-apics <n>
//       the MP table the configuration table names, with the enabled
//       entries of its base table
//   mp-floating-pointer <address> <table>
//       the first floating pointer a scan of the 0xF0000 segment finds, and
//       the table it points to
//   no-acpi / no-mp-table                    when nothing was published
#pragma once

#include "uefi/system_table.h"

namespace qemu_loader {

void ReportPublishedTables(const EFI_SYSTEM_TABLE* SystemTable);

}  // namespace qemu_loader
