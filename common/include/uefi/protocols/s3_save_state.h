// EFI_S3_SAVE_STATE_PROTOCOL (PI 1.7, volume 5, section 8.2) and the boot
// script opcodes and widths of section 8.1: records register writes that the
// resume path replays when the machine wakes from S3.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID EFI_S3_SAVE_STATE_PROTOCOL_GUID = MakeGuid("E857CAF6-C046-45DC-BE3F-EE0765FBA887");

// Boot script opcodes (the OpCode argument of Write and Insert).
constexpr UINTN EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;
constexpr UINTN EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE = 0x01;
constexpr UINTN EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
constexpr UINTN EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE = 0x03;
constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE = 0x04;
constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE = 0x05;
constexpr UINTN EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE = 0x06;
constexpr UINTN EFI_BOOT_SCRIPT_STALL_OPCODE = 0x07;
constexpr UINTN EFI_BOOT_SCRIPT_DISPATCH_OPCODE = 0x08;
constexpr UINTN EFI_BOOT_SCRIPT_DISPATCH_2_OPCODE = 0x09;
constexpr UINTN EFI_BOOT_SCRIPT_INFORMATION_OPCODE = 0x0A;
constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG2_WRITE_OPCODE = 0x0B;
constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG2_READ_WRITE_OPCODE = 0x0C;
constexpr UINTN EFI_BOOT_SCRIPT_IO_POLL_OPCODE = 0x0D;
constexpr UINTN EFI_BOOT_SCRIPT_MEM_POLL_OPCODE = 0x0E;
constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE = 0x0F;
constexpr UINTN EFI_BOOT_SCRIPT_PCI_CONFIG2_POLL_OPCODE = 0x10;

// Access widths; the numbering is that of the PCI root bridge I/O protocol.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
};
static_assert(sizeof(EFI_BOOT_SCRIPT_WIDTH) == 4);

// A place in the boot script, as Insert, Label and Compare take it.
using EFI_S3_BOOT_SCRIPT_POSITION = VOID*;

struct EFI_S3_SAVE_STATE_PROTOCOL;

// Write appends one entry; the arguments after OpCode are those of the
// opcode (for the I/O, memory and PCI configuration writes: Width, Address,
// Count, Buffer).
using EFI_S3_SAVE_STATE_WRITE = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...);
using EFI_S3_SAVE_STATE_INSERT = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                                                     EFI_S3_BOOT_SCRIPT_POSITION* Position, UINTN OpCode, ...);
using EFI_S3_SAVE_STATE_LABEL = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This, BOOLEAN BeforeOrAfter,
                                                    BOOLEAN CreateIfNotFound, EFI_S3_BOOT_SCRIPT_POSITION* Position,
                                                    const CHAR8* Label);
using EFI_S3_SAVE_STATE_COMPARE = EFI_STATUS(EFIAPI*)(const EFI_S3_SAVE_STATE_PROTOCOL* This,
                                                      EFI_S3_BOOT_SCRIPT_POSITION Position1,
                                                      EFI_S3_BOOT_SCRIPT_POSITION Position2, UINTN* RelativePosition);

struct EFI_S3_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_S3_SAVE_STATE_INSERT Insert;
  EFI_S3_SAVE_STATE_LABEL Label;
  EFI_S3_SAVE_STATE_COMPARE Compare;
};
static_assert(offsetof(EFI_S3_SAVE_STATE_PROTOCOL, Compare) == 24);
static_assert(sizeof(EFI_S3_SAVE_STATE_PROTOCOL) == 32);
