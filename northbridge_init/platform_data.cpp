// "NBPlatformData": what other firmware components learn about the host
// bridge, the integrated graphics, the PCH, the memory and the processor.
#include "northbridge.h"
#include "support/cpu.h"
#include "support/pool.h"
#include "support/pch.h"
#include "support/pci_config.h"
#include "uefi/global_variable.h"

namespace northbridge {

// Collects host-bridge, graphics, PCH and processor facts from PCI configuration space and CPUID
// into one shared record, then writes the whole record out as a variable. ImportMemoryInfo fills
// the three memory bytes of the same record, and PublishNbPlatformData leaves them as they are, so
// the import has to run first for its values to reach the variable. A field that neither function
// sets goes out with the zero it had at load.
NB_PLATFORM_DATA gNbPlatformData;

namespace {

constexpr support::PCI_CFG_ADDRESS kHostBridgeDeviceId = support::PciCfgAddress(0, 0, 0, 0x02);
constexpr support::PCI_CFG_ADDRESS kHostBridgeCapabilities = support::PciCfgAddress(0, 0, 0, 0xE4);
constexpr support::PCI_CFG_ADDRESS kGraphicsIds = support::PciCfgAddress(0, 2, 0, 0x00);
constexpr support::PCI_CFG_ADDRESS kLpcDeviceId = support::PciCfgAddress(0, 31, 0, 0x02);
constexpr UINT32 kCapabilityBitA = 1u << 11;
constexpr UINT32 kCapabilityBitB = 1u << 23;
// A configuration read of a function that is not there returns all ones, which no real vendor and
// device ID pair does.
constexpr UINT32 kAbsentFunction = 0xFFFFFFFF;

// "Setup" positions of the graphics condition.
constexpr UINTN kSetupGraphicsConditionA = 4203;  // 0x106B: the condition holds when 0
constexpr UINTN kSetupGraphicsConditionB = 4211;  // 0x1073: the condition holds when 1

// --- HostBridgeCategory --------------------------------------------------------
constexpr UINT8 kCategoryOne = 1;
constexpr UINT8 kCategoryTwo = 2;
constexpr UINT8 kCategoryFour = 4;

// Host bridges that are category 1 whatever the PCH.
constexpr UINT16 kCategoryOneHostBridges[] = {0x1904, 0x190C, 0x1924, 0x5904, 0x590C, 0x5914};
// Host bridges that are category 4 with one of kCategoryFourPchs, else 2.
constexpr UINT16 kPchDependentHostBridges[] = {0x190F, 0x191F, 0x590F, 0x591F, 0x3EC2, 0x3E1F,
                                               0x3EC6, 0x3ECA, 0x1908, 0x1918, 0x5908, 0x5918};
constexpr UINT16 kCategoryFourPchs[] = {0xA149, 0xA14A, 0xA14B, 0xA150, 0xA2CE, 0xA2CF,
                                        0xA2D0, 0xA2D1, 0xA2D2, 0xA2D3, 0xA2D4};
// The counts pin the lists: an ID added or dropped stops the build until the number here is
// changed with it.
static_assert(sizeof kCategoryOneHostBridges / sizeof(UINT16) == 6);
static_assert(sizeof kPchDependentHostBridges / sizeof(UINT16) == 12);
static_assert(sizeof kCategoryFourPchs / sizeof(UINT16) == 11);

template <UINTN N>
constexpr bool Lists(const UINT16 (&Table)[N], UINT16 Id) {
  for (UINT16 entry : Table)
    if (entry == Id) return true;
  return false;
}

// The category 1 list is tested first, so the PCH cannot change the answer for those bridges.
// There is no failure value: an ID in neither host-bridge list, including 0xFFFF from a device
// that does not answer, ends as category 2.
constexpr UINT8 HostBridgeCategory(UINT16 HostBridgeId, UINT16 LpcId) {
  if (Lists(kCategoryOneHostBridges, HostBridgeId)) return kCategoryOne;
  if (Lists(kPchDependentHostBridges, HostBridgeId) && Lists(kCategoryFourPchs, LpcId)) return kCategoryFour;
  return kCategoryTwo;
}
static_assert(HostBridgeCategory(0x5914, 0xA2D2) == kCategoryOne);
static_assert(HostBridgeCategory(0x3EC2, 0xA2D2) == kCategoryFour);
static_assert(HostBridgeCategory(0x3EC2, 0xA2C8) == kCategoryTwo);
static_assert(HostBridgeCategory(0x1234, 0xA2D2) == kCategoryTwo);

// --- Processor signature ------------------------------------------------------
constexpr UINT32 kCpuidVersionLeaf = 1;
constexpr UINT32 kModelMask = 0x3FF0;
constexpr UINT32 kFamilyShift = 16;
constexpr UINT32 kFamilyMask = 0x0FFF;
constexpr UINT32 kSteppingMask = 0x0F;

// Secure Boot on, or else the setup condition; read only when the graphics
// device is there.
UINT8 GraphicsCondition() {
  EFI_RUNTIME_SERVICES* rt = support::RuntimeServices();
  UINT8 secure_boot = 0;
  UINTN size = sizeof secure_boot;
  // The buffer is one byte, so a missing or longer variable makes the read fail and the setup
  // condition decides instead.
  if (!EFI_ERROR(rt->GetVariable(kSecureBootVariableName, &EFI_GLOBAL_VARIABLE, nullptr, &size, &secure_boot)) &&
      secure_boot != 0)
    return 1;
  UINT8 buffer[support::kSetupVariableSize];
  const support::SETUP_IMAGE setup = support::ReadSetupVariable(rt, buffer);
  if (setup.Bytes == nullptr) return 0;
  // Holds comes first so that a "Setup" too short for the position counts as not met; a byte that
  // was never read must not pass for the 0 tested here.
  const bool condition_a = setup.Holds(kSetupGraphicsConditionA) && setup.Bytes[kSetupGraphicsConditionA] == 0;
  const bool condition_b = setup.Holds(kSetupGraphicsConditionB) && setup.Bytes[kSetupGraphicsConditionB] == 1;
  return condition_a || condition_b ? 1 : 0;
}

}  // namespace

EFI_STATUS PublishNbPlatformData() {
  NB_PLATFORM_DATA& data = gNbPlatformData;
  data.PchNotLp = support::QueryPchSeries() != support::PCH_SERIES_LP ? 1 : 0;
  data.HostBridgeFeatureA = (support::PciCfgRead32(kHostBridgeCapabilities) & kCapabilityBitA) == 0 ? 1 : 0;
  data.GraphicsPresent = support::PciCfgRead32(kGraphicsIds) != kAbsentFunction ? 1 : 0;
  data.HostBridgeFeatureB = (support::PciCfgRead32(kHostBridgeCapabilities) & kCapabilityBitB) == 0 ? 1 : 0;
  data.HostBridgeCategory =
      HostBridgeCategory(support::PciCfgRead16(kHostBridgeDeviceId), support::PciCfgRead16(kLpcDeviceId));
  // Without graphics the field is not written and keeps its zero from load.
  if (data.GraphicsPresent == 1) data.GraphicsCondition = GraphicsCondition();

  UINT32 eax = 0;
  support::ReadCpuid(kCpuidVersionLeaf, &eax, nullptr, nullptr, nullptr);
  // The model bits are masked but not shifted down. With EAX 0x000906EA the model is 0x06E0, the
  // family field 0x0009 and the stepping 0x0A.
  data.ProcessorModel = UINT16(eax & kModelMask);
  data.ProcessorFamily = UINT16((eax >> kFamilyShift) & kFamilyMask);
  data.ProcessorStepping = UINT8(eax & kSteppingMask);

  // With neither the non-volatile nor the runtime attribute, the variable lasts for this boot only
  // and cannot be read after ExitBootServices, so each boot has to publish it again.
  support::RuntimeServices()->SetVariable(kNbPlatformDataVariableName, &support::SETUP_VARIABLE_GUID,
                                                EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof data, &data);
  return EFI_SUCCESS;
}

}  // namespace northbridge
