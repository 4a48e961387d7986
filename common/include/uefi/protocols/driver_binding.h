// EFI_DRIVER_BINDING_PROTOCOL (UEFI 2.7, section 10.1): how a UEFI driver
// model driver tells ConnectController which controllers it manages.
#pragma once

#include "uefi/device_path.h"

// Defines the table of entry points a driver publishes so that the firmware can match it to
// controllers. ConnectController asks Supported first and calls Start only if that succeeds; Stop
// undoes Start when the controller is disconnected. Supported therefore has to leave the
// controller as it found it.
constexpr EFI_GUID EFI_DRIVER_BINDING_PROTOCOL_GUID = MakeGuid("18A031AB-B443-4D1A-A5C0-0C09261E9F71");

struct EFI_DRIVER_BINDING_PROTOCOL;

using EFI_DRIVER_BINDING_SUPPORTED = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                         EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_START = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
using EFI_DRIVER_BINDING_STOP = EFI_STATUS(EFIAPI*)(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Among drivers not ranked by an override, the higher Version is tried first.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
static_assert(__builtin_offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
// Version ends at 28; four bytes of padding align the handle to 32.
static_assert(__builtin_offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(__builtin_offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);
