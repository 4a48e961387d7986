// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI 1.7, volume 3, section 3.4) and the
// section types and file types it reports (volume 3, chapter 2).
// Members in their specification order.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = MakeGuid("220E73B6-6BDB-4413-8405-B974B108619A");

using EFI_FV_ATTRIBUTES = UINT64;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FV_FILETYPE = UINT8;
using EFI_SECTION_TYPE = UINT8;
using EFI_FV_WRITE_POLICY = UINT32;

// File types (volume 3, 2.1.4.1)
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;

// Section types (volume 3, 2.1.5.1)
constexpr EFI_SECTION_TYPE EFI_SECTION_ALL = 0x00;
constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;

// Common section header (volume 3, 2.2.4): 24-bit size including the
// header, then the type.
struct __attribute__((packed)) EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_FV_WRITE_FILE_DATA {
  EFI_GUID* NameGuid;
  EFI_FV_FILETYPE Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID* Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_WRITE_FILE_DATA) == 32);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

using EFI_FV_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                   EFI_FV_ATTRIBUTES* FvAttributes);
using EFI_FV_SET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                   EFI_FV_ATTRIBUTES* FvAttributes);
// Buffer null: only size, type and attributes are returned. *Buffer null:
// the volume allocates the buffer from pool and the caller frees it.
using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                              const EFI_GUID* NameGuid, VOID** Buffer,
                                              UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                              EFI_FV_FILE_ATTRIBUTES* FileAttributes,
                                              UINT32* AuthenticationStatus);
// The data of instance SectionInstance of SectionType in the file (without
// its section header). *Buffer null: the volume allocates it from pool; a
// caller buffer that is too small gets the first *BufferSize bytes and
// EFI_WARN_BUFFER_TOO_SMALL.
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                 const EFI_GUID* NameGuid, EFI_SECTION_TYPE SectionType,
                                                 UINTN SectionInstance, VOID** Buffer, UINTN* BufferSize,
                                                 UINT32* AuthenticationStatus);
using EFI_FV_WRITE_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                               UINT32 NumberOfFiles, EFI_FV_WRITE_POLICY WritePolicy,
                                               EFI_FV_WRITE_FILE_DATA* FileData);
using EFI_FV_GET_NEXT_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, VOID* Key,
                                                  EFI_FV_FILETYPE* FileType, EFI_GUID* NameGuid,
                                                  EFI_FV_FILE_ATTRIBUTES* Attributes, UINTN* Size);
using EFI_FV_GET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                             const EFI_GUID* InformationType, UINTN* BufferSize,
                                             VOID* Buffer);
using EFI_FV_SET_INFO = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                             const EFI_GUID* InformationType, UINTN BufferSize,
                                             const VOID* Buffer);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  EFI_FV_WRITE_FILE WriteFile;
  EFI_FV_GET_NEXT_FILE GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  EFI_FV_GET_INFO GetInfo;
  EFI_FV_SET_INFO SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
