/*
 * Reads whole files through the simple file system on the device the loader's image came from.
 * OpenLoaderVolume has to succeed first, because it sets the shared root that ReadPartitionFile
 * opens paths from. The caller owns the returned buffer until FreeFile.
 */
#include "partition_files.h"

#include "support/driver_support.h"
#include "uefi/protocols/loaded_image.h"
#include "uefi/protocols/simple_file_system.h"

namespace qemu_loader {

namespace {

constexpr UINTN kMaxPath = 128;

EFI_FILE_PROTOCOL* gRoot;

}  // namespace

EFI_STATUS OpenLoaderVolume(EFI_HANDLE ImageHandle) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  EFI_LOADED_IMAGE_PROTOCOL* self = nullptr;
  EFI_STATUS status = bs->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&self));
  if (EFI_ERROR(status)) return status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* volume = nullptr;
  status = bs->HandleProtocol(self->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID**>(&volume));
  if (EFI_ERROR(status)) return status;
  return volume->OpenVolume(volume, &gRoot);
}

EFI_STATUS ReadPartitionFile(const char* Path, FileData* File) {
  // Cleared before anything can fail, so FreeFile does nothing after a failed read.
  File->Bytes = nullptr;
  File->Size = 0;
  if (gRoot == nullptr) return EFI_NOT_READY;
  CHAR16 name[kMaxPath + 1];
  UINTN length = 0;
  while (Path[length] != 0) {
    // A path of 128 characters still fits, as the array has one more element for the terminator.
    if (length == kMaxPath) return EFI_INVALID_PARAMETER;
    name[length] = CHAR16(UINT8(Path[length]));
    ++length;
  }
  name[length] = 0;

  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = gRoot->Open(gRoot, &file, name, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(status)) return status;
  UINT64 size = 0;
  // The position at the end of the file is its size; without the seek back to 0, Read would start
  // there and return no bytes.
  status = file->SetPosition(file, EFI_FILE_POSITION_END);
  if (!EFI_ERROR(status)) status = file->GetPosition(file, &size);
  if (!EFI_ERROR(status)) status = file->SetPosition(file, 0);
  VOID* bytes = nullptr;
  if (!EFI_ERROR(status)) status = support::gDriver.BootServices->AllocatePool(EfiLoaderData, UINTN(size) + 1, &bytes);
  UINTN read = UINTN(size);
  if (!EFI_ERROR(status)) status = file->Read(file, &read, bytes);
  file->Close(file);
  // A short read is a failure: 60 bytes of a 100-byte file give EFI_END_OF_FILE, and the buffer is
  // freed below.
  if (!EFI_ERROR(status) && read != size) status = EFI_END_OF_FILE;
  if (EFI_ERROR(status)) {
    if (bytes != nullptr) support::gDriver.BootServices->FreePool(bytes);
    return status;
  }
  File->Bytes = static_cast<UINT8*>(bytes);
  File->Size = UINTN(size);
  // Uses the extra byte allocated above, which Size leaves out.
  File->Bytes[File->Size] = 0;  // a text file reads as one string
  return EFI_SUCCESS;
}

void FreeFile(FileData* File) {
  if (File->Bytes != nullptr) support::gDriver.BootServices->FreePool(File->Bytes);
  File->Bytes = nullptr;
  File->Size = 0;
}

}  // namespace qemu_loader
