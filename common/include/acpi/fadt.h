// Fixed ACPI Description Table (ACPI 6.3, section 5.2.9) and the Generic
// Address Structure (section 5.2.3.2). Two forms are laid out: the 132-byte
// table of the ACPI 1.0b/2.0 era (fixed blocks, RESET_REG) and the full
// 276-byte table with the extended blocks, the sleep registers and the
// hypervisor vendor identity.
#pragma once

#include "acpi/description_header.h"

// --- Generic Address Structure (5.2.3.2) -------------------------------------
constexpr UINT8 EFI_ACPI_GAS_SYSTEM_MEMORY = 0;
// The space decides how Address is read: here it is an I/O port number, under system memory a
// physical address.
constexpr UINT8 EFI_ACPI_GAS_SYSTEM_IO = 1;
constexpr UINT8 EFI_ACPI_GAS_PCI_CONFIGURATION_SPACE = 2;
constexpr UINT8 EFI_ACPI_GAS_ACCESS_UNDEFINED = 0;
// From here the code is a power of two plus one, not a byte count: the width in bytes is 1 <<
// (code - 1), so 3 means 4 bytes and 4 means 8.
constexpr UINT8 EFI_ACPI_GAS_ACCESS_BYTE = 1;
constexpr UINT8 EFI_ACPI_GAS_ACCESS_WORD = 2;
constexpr UINT8 EFI_ACPI_GAS_ACCESS_DWORD = 3;
constexpr UINT8 EFI_ACPI_GAS_ACCESS_QWORD = 4;

// Packing matters here: with natural alignment the 64-bit Address would move from offset 4 to 8
// and the structure would grow from 12 to 16 bytes, shifting each field behind it in the FADT.
struct __attribute__((packed)) EFI_ACPI_GENERIC_ADDRESS_STRUCTURE {
  UINT8 AddressSpaceId;
  // Width and offset are counted in bits, while AccessSize takes one of the EFI_ACPI_GAS_ACCESS
  // codes.
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize;
  UINT64 Address;
};
static_assert(sizeof(EFI_ACPI_GENERIC_ADDRESS_STRUCTURE) == 12);
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS_STRUCTURE, Address) == 4);

// --- FADT ----------------------------------------------------------------------

// Preferred_PM_Profile values (table 5-34)
constexpr UINT8 EFI_ACPI_PM_PROFILE_UNSPECIFIED = 0;
// The profile is a hint for the operating system's power policy and does not switch any hardware
// feature on.
constexpr UINT8 EFI_ACPI_PM_PROFILE_DESKTOP = 1;
constexpr UINT8 EFI_ACPI_PM_PROFILE_MOBILE = 2;

// IAPC_BOOT_ARCH flags (5.2.9.3)
constexpr UINT16 EFI_ACPI_IA_PC_LEGACY_DEVICES = 1u << 0;
constexpr UINT16 EFI_ACPI_IA_PC_8042 = 1u << 1;
// This flag and the next are negative: setting the bit says that something is absent or must not
// be used, so a zero field claims that VGA may be probed and MSI may be enabled.
constexpr UINT16 EFI_ACPI_IA_PC_VGA_NOT_PRESENT = 1u << 2;
constexpr UINT16 EFI_ACPI_IA_PC_MSI_NOT_SUPPORTED = 1u << 3;
// Also a restriction: when set, the operating system must not enable ASPM control on this
// platform.
constexpr UINT16 EFI_ACPI_IA_PC_PCIE_ASPM_CONTROLS = 1u << 4;
// Negative like the VGA bit: set it only when the CMOS clock is missing.
constexpr UINT16 EFI_ACPI_IA_PC_CMOS_RTC_NOT_PRESENT = 1u << 5;

// Fixed feature flags (5.2.9, table 5-35)
constexpr UINT32 EFI_ACPI_FADT_WBINVD = 1u << 0;
constexpr UINT32 EFI_ACPI_FADT_WBINVD_FLUSH = 1u << 1;
constexpr UINT32 EFI_ACPI_FADT_PROC_C1 = 1u << 2;
// Set when the C2 state works on multiprocessor systems too; clear limits it to a single
// processor.
constexpr UINT32 EFI_ACPI_FADT_P_LVL2_UP = 1u << 3;
// Inverted against its name: clear means the power button is a fixed hardware feature, set means
// it is a control method device or does not exist. The sleep button bit below follows the same
// rule.
constexpr UINT32 EFI_ACPI_FADT_PWR_BUTTON = 1u << 4;
constexpr UINT32 EFI_ACPI_FADT_SLP_BUTTON = 1u << 5;
// Set when the RTC wake status is not available in the fixed register space, so this too is a
// negative flag.
constexpr UINT32 EFI_ACPI_FADT_FIX_RTC = 1u << 6;
constexpr UINT32 EFI_ACPI_FADT_RTC_S4 = 1u << 7;
// Selects the width of the PM timer: set for a 32-bit counter, clear for 24 bits. A wrong value
// makes the reader handle wraparound at the wrong point.
constexpr UINT32 EFI_ACPI_FADT_TMR_VAL_EXT = 1u << 8;
constexpr UINT32 EFI_ACPI_FADT_DCK_CAP = 1u << 9;
// RESET_REG and RESET_VALUE count only when this bit is set; filling those fields alone does not
// offer the reset register.
constexpr UINT32 EFI_ACPI_FADT_RESET_REG_SUP = 1u << 10;
constexpr UINT32 EFI_ACPI_FADT_SEALED_CASE = 1u << 11;
constexpr UINT32 EFI_ACPI_FADT_HEADLESS = 1u << 12;
constexpr UINT32 EFI_ACPI_FADT_CPU_SW_SLP = 1u << 13;
constexpr UINT32 EFI_ACPI_FADT_PCI_EXP_WAK = 1u << 14;
constexpr UINT32 EFI_ACPI_FADT_USE_PLATFORM_CLOCK = 1u << 15;
constexpr UINT32 EFI_ACPI_FADT_S4_RTC_STS_VALID = 1u << 16;
constexpr UINT32 EFI_ACPI_FADT_REMOTE_POWER_ON_CAPABLE = 1u << 17;
constexpr UINT32 EFI_ACPI_FADT_FORCE_APIC_CLUSTER_MODEL = 1u << 18;
constexpr UINT32 EFI_ACPI_FADT_FORCE_APIC_PHYSICAL_DESTINATION_MODE = 1u << 19;
// Declares that the ACPI fixed hardware is not implemented. Sleep then goes through
// SLEEP_CONTROL_REG and SLEEP_STATUS_REG, which exist only in the 276-byte form.
constexpr UINT32 EFI_ACPI_FADT_HW_REDUCED_ACPI = 1u << 20;
constexpr UINT32 EFI_ACPI_FADT_LOW_POWER_S0_IDLE_CAPABLE = 1u << 21;

// The fields both forms share, up to RESET_VALUE (offsets 36-128).
#define EFI_ACPI_FADT_COMMON_FIELDS       \
  static constexpr AcpiSignature kSignature = AcpiSignature("FACP"); \
  EFI_ACPI_DESCRIPTION_HEADER Header;     \
  UINT32 FIRMWARE_CTRL;                   \
  UINT32 DSDT;                            \
  UINT8 Reserved0; /* ACPI 1.0 INT_MODEL */ \
  UINT8 Preferred_PM_Profile;             \
  UINT16 SCI_INT;                         \
  UINT32 SMI_CMD;                         \
  UINT8 ACPI_ENABLE;                      \
  UINT8 ACPI_DISABLE;                     \
  UINT8 S4BIOS_REQ;                       \
  UINT8 PSTATE_CNT;                       \
  UINT32 PM1a_EVT_BLK;                    \
  UINT32 PM1b_EVT_BLK;                    \
  UINT32 PM1a_CNT_BLK;                    \
  UINT32 PM1b_CNT_BLK;                    \
  UINT32 PM2_CNT_BLK;                     \
  UINT32 PM_TMR_BLK;                      \
  UINT32 GPE0_BLK;                        \
  UINT32 GPE1_BLK;                        \
  UINT8 PM1_EVT_LEN;                      \
  UINT8 PM1_CNT_LEN;                      \
  UINT8 PM2_CNT_LEN;                      \
  UINT8 PM_TMR_LEN;                       \
  UINT8 GPE0_BLK_LEN;                     \
  UINT8 GPE1_BLK_LEN;                     \
  UINT8 GPE1_BASE;                        \
  UINT8 CST_CNT;                          \
  UINT16 P_LVL2_LAT;                      \
  UINT16 P_LVL3_LAT;                      \
  UINT16 FLUSH_SIZE;                      \
  UINT16 FLUSH_STRIDE;                    \
  UINT8 DUTY_OFFSET;                      \
  UINT8 DUTY_WIDTH;                       \
  UINT8 DAY_ALRM;                         \
  UINT8 MON_ALRM;                         \
  UINT8 CENTURY;                          \
  UINT16 IAPC_BOOT_ARCH;                  \
  UINT8 Reserved1;                        \
  UINT32 Flags;                           \
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE RESET_REG; \
  UINT8 RESET_VALUE;

// The 132-byte form (FADT Revision 2 era).
struct __attribute__((packed)) EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE_1_0 {
  // The shared fields end at offset 129, one byte after RESET_VALUE, so the three reserved bytes
  // bring the table to 132.
  EFI_ACPI_FADT_COMMON_FIELDS
  UINT8 Reserved2[3];
};

// The full 276-byte form (FADT Revision 6).
struct __attribute__((packed)) EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE {
  // Expanding the same fields here keeps their offsets and signature equal in both forms. IsTable
  // therefore accepts either form for either structure, and Header.Length must be checked before a
  // field at offset 129 or beyond is read.
  EFI_ACPI_FADT_COMMON_FIELDS
  UINT16 ARM_BOOT_ARCH;
  // Completes the version number whose major part is Header.Revision. It fills offset 131, so the
  // 64-bit pointers start at 132.
  UINT8 FADT_Minor_Version;
  // 64-bit counterpart of FIRMWARE_CTRL, as X_DSDT is of DSDT; the 32-bit fields cannot hold an
  // address at or above 4 GB.
  UINT64 X_FIRMWARE_CTRL;
  UINT64 X_DSDT;
  // Eight 12-byte address structures start here at 148, so the sleep registers begin at 148 + 8 *
  // 12 = 244. Each one describes the same register block as the 32-bit field of that name without
  // the X_ prefix.
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_PM1a_EVT_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_PM1b_EVT_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_PM1a_CNT_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_PM1b_CNT_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_PM2_CNT_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_PM_TMR_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_GPE0_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE X_GPE1_BLK;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SLEEP_CONTROL_REG;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE SLEEP_STATUS_REG;
  UINT64 HypervisorVendorIdentity;
};

#undef EFI_ACPI_FADT_COMMON_FIELDS

// Typed UINT32 like Header.Length, so the constant can be stored there directly. The length is
// what tells a reader which form it has.
constexpr UINT32 EFI_ACPI_FADT_1_0_LENGTH = sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE_1_0);
constexpr UINT32 EFI_ACPI_FADT_LENGTH = sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE);

static_assert(EFI_ACPI_FADT_1_0_LENGTH == 132);
static_assert(EFI_ACPI_FADT_LENGTH == 276);

// Checks a layout by absolute offset, so a field inserted or resized in the shared list stops the
// build instead of shifting the table silently. The last assertion has no semicolon because the
// line that uses the macro supplies it.
#define EFI_ACPI_FADT_CHECK_COMMON_OFFSETS(T)            \
  static_assert(offsetof(T, FIRMWARE_CTRL) == 36);       \
  static_assert(offsetof(T, DSDT) == 40);                \
  static_assert(offsetof(T, Reserved0) == 44);           \
  static_assert(offsetof(T, Preferred_PM_Profile) == 45); \
  static_assert(offsetof(T, SCI_INT) == 46);             \
  static_assert(offsetof(T, SMI_CMD) == 48);             \
  static_assert(offsetof(T, ACPI_ENABLE) == 52);         \
  static_assert(offsetof(T, S4BIOS_REQ) == 54);          \
  static_assert(offsetof(T, PM1a_EVT_BLK) == 56);        \
  static_assert(offsetof(T, PM1a_CNT_BLK) == 64);        \
  static_assert(offsetof(T, PM2_CNT_BLK) == 72);         \
  static_assert(offsetof(T, PM_TMR_BLK) == 76);          \
  static_assert(offsetof(T, GPE0_BLK) == 80);            \
  static_assert(offsetof(T, GPE1_BLK) == 84);            \
  static_assert(offsetof(T, PM1_EVT_LEN) == 88);         \
  static_assert(offsetof(T, GPE1_BASE) == 94);           \
  static_assert(offsetof(T, CST_CNT) == 95);             \
  static_assert(offsetof(T, P_LVL2_LAT) == 96);          \
  static_assert(offsetof(T, P_LVL3_LAT) == 98);          \
  static_assert(offsetof(T, FLUSH_SIZE) == 100);         \
  static_assert(offsetof(T, FLUSH_STRIDE) == 102);       \
  static_assert(offsetof(T, DUTY_OFFSET) == 104);        \
  static_assert(offsetof(T, DAY_ALRM) == 106);           \
  static_assert(offsetof(T, MON_ALRM) == 107);           \
  static_assert(offsetof(T, CENTURY) == 108);            \
  static_assert(offsetof(T, IAPC_BOOT_ARCH) == 109);     \
  static_assert(offsetof(T, Flags) == 112);              \
  static_assert(offsetof(T, RESET_REG) == 116);          \
  static_assert(offsetof(T, RESET_VALUE) == 128)

// Both forms are checked, since each expands the field list separately.
EFI_ACPI_FADT_CHECK_COMMON_OFFSETS(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE_1_0);
EFI_ACPI_FADT_CHECK_COMMON_OFFSETS(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE);
#undef EFI_ACPI_FADT_CHECK_COMMON_OFFSETS

// RESET_REG at 116 takes 12 bytes and RESET_VALUE one more, which puts this 16-bit field on the
// odd offset 129; only packing allows that.
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ARM_BOOT_ARCH) == 129);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FADT_Minor_Version) == 131);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_FIRMWARE_CTRL) == 132);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_DSDT) == 140);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM1a_EVT_BLK) == 148);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM1b_EVT_BLK) == 160);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM1a_CNT_BLK) == 172);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM1b_CNT_BLK) == 184);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM2_CNT_BLK) == 196);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_PM_TMR_BLK) == 208);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_GPE0_BLK) == 220);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, X_GPE1_BLK) == 232);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, SLEEP_CONTROL_REG) == 244);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, SLEEP_STATUS_REG) == 256);
// The last field: 268 + 8 gives the full length of 276.
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, HypervisorVendorIdentity) == 268);
