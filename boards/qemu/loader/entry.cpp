// The QEMU board's loader (EFI/BOOT/BOOTX64.EFI on the EFI system partition,
// which U-Boot starts by itself): it plays the PI firmware's DXE dispatcher
// and boot manager on a UEFI implementation that has neither. It starts the
// driver images its boot list names, in that order, with LoadImage and
// StartImage; signals end of DXE and ready to boot; prints what the drivers
// published; and starts the kernel with the boot list's command line.
#include "boot_list.h"
#include "console.h"
#include "deferred_close.h"
#include "partition_files.h"
#include "published_report.h"
#include "support/driver_support.h"
#include "uefi/event_groups.h"
#include "uefi/protocols/loaded_image.h"

namespace qemu_loader {

namespace {

constexpr UINTN kMaxCommandLine = 512;
constexpr UINTN kStatusDigits = 1;

CHAR16 gCommandLine[kMaxCommandLine + 1];

void SayStatus(const char* What, const char* Path, EFI_STATUS Status) {
  Print(What);
  Print(" ");
  Print(Path);
  Print(" status ");
  PrintHex(Status, kStatusDigits);
  EndLine();
}

// Loads the image at Path from the partition; Image null on failure.
EFI_STATUS LoadPartitionImage(EFI_HANDLE Parent, const char* Path, EFI_HANDLE* Image) {
  *Image = nullptr;
  FileData file;
  EFI_STATUS status = ReadPartitionFile(Path, &file);
  if (EFI_ERROR(status)) return status;
  status = support::gDriver.BootServices->LoadImage(false, Parent, nullptr, file.Bytes, file.Size, Image);
  FreeFile(&file);
  return status;
}

void StartDriver(EFI_HANDLE Parent, const char* Path) {
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = LoadPartitionImage(Parent, Path, &image);
  if (EFI_ERROR(status)) {
    SayStatus("load", Path, status);
    return;
  }
  status = WithDeferredClose([&] { return support::gDriver.BootServices->StartImage(image, nullptr, nullptr); });
  SayStatus("start", Path, status);
}

VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID*) {}

// Signals an event group as the boot manager does: one event of the group,
// signalled and closed again, notifies every member.
void SignalGroup(const EFI_GUID& Group, const char* Name) {
  EFI_BOOT_SERVICES* bs = support::gDriver.BootServices;
  EFI_EVENT event = nullptr;
  EFI_STATUS status = bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr, &Group, &event);
  if (!EFI_ERROR(status)) {
    status = WithDeferredClose([&] { return bs->SignalEvent(event); });
    bs->CloseEvent(event);
  }
  Print("signal ");
  Print(Name);
  Print(" status ");
  PrintHex(status, kStatusDigits);
  EndLine();
}

void StartKernel(EFI_HANDLE Parent, const BootList& List) {
  EFI_HANDLE kernel = nullptr;
  EFI_STATUS status = LoadPartitionImage(Parent, List.Kernel, &kernel);
  if (EFI_ERROR(status)) {
    SayStatus("load", List.Kernel, status);
    return;
  }
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  status = support::gDriver.BootServices->HandleProtocol(kernel, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                         reinterpret_cast<VOID**>(&loaded));
  if (!EFI_ERROR(status) && List.CommandLine != nullptr) {
    UINTN length = 0;
    while (List.CommandLine[length] != 0 && length < kMaxCommandLine) {
      gCommandLine[length] = CHAR16(UINT8(List.CommandLine[length]));
      ++length;
    }
    gCommandLine[length] = 0;
    loaded->LoadOptions = gCommandLine;
    loaded->LoadOptionsSize = UINT32((length + 1) * sizeof(CHAR16));
  }
  Print("starting ");
  Print(List.Kernel);
  Print(" ");
  Print(List.CommandLine != nullptr ? List.CommandLine : "");
  EndLine();
  // The kernel's ExitBootServices signals the exit-boot-services group, whose
  // notifications may close their events too.
  status = WithDeferredClose([&] { return support::gDriver.BootServices->StartImage(kernel, nullptr, nullptr); });
  SayStatus("start", List.Kernel, status);
}

}  // namespace

}  // namespace qemu_loader

DXE_DRIVER_ENTRY(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  using namespace qemu_loader;
  support::CommonDriverStart(ImageHandle, SystemTable);
  ConsoleStart(SystemTable);
  Say("started");
  EFI_STATUS status = OpenLoaderVolume(ImageHandle);
  if (EFI_ERROR(status)) {
    SayStatus("open", "volume", status);
    return status;
  }
  FileData list_file;
  status = ReadPartitionFile(kBootListPath, &list_file);
  BootList list;
  if (!EFI_ERROR(status)) status = ParseBootList(reinterpret_cast<char*>(list_file.Bytes), &list);
  if (EFI_ERROR(status)) {
    SayStatus("read", kBootListPath, status);
    return status;
  }
  for (UINTN i = 0; i < list.ImageCount; ++i) StartDriver(ImageHandle, list.Images[i]);
  SignalGroup(EFI_END_OF_DXE_EVENT_GROUP_GUID, "end-of-dxe");
  SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT, "ready-to-boot");
  ReportPublishedTables(SystemTable);
  StartKernel(ImageHandle, list);
  return EFI_LOAD_ERROR;
}
