// Whole files read from the partition the loader itself was loaded from.
#pragma once

#include "uefi/system_table.h"

namespace qemu_loader {

struct FileData {
  UINT8* Bytes;  // EfiLoaderData pool, freed with FreeFile; null when the read failed
  UINTN Size;
};

// Opens the root of the volume on the loader's own device.
EFI_STATUS OpenLoaderVolume(EFI_HANDLE ImageHandle);

// Reads the file at Path (an ASCII path with backslashes) into pool.
EFI_STATUS ReadPartitionFile(const char* Path, FileData* File);
void FreeFile(FileData* File);

}  // namespace qemu_loader
