/*
 * Turns the south-bridge part of a parsed board.toml into a BoardSouthbridge and later acts on it.
 * Loading only checks values and fills the struct; the platform is first touched when the struct
 * is applied, so loading has to come first. Items with a phase pass through one dispatcher, which
 * either installs them at once or gathers them into a single after_start step. A late ACPI table
 * is stored as two header strings and its body bytes, and the complete table is built only when
 * its installer runs.
 */
#include "board_southbridge_keys.h"

#include <cstring>

#include "board_keys.h"
#include "dxesim/chipset.h"
#include "dxesim/handles.h"
#include "dxesim/memory.h"
#include "dxesim/southbridge_report.h"
#include "dxesim/standins/controller_policy.h"
#include "dxesim/standins/marker_protocol.h"
#include "dxesim/standins/pci_device_flag.h"
#include "dxesim/standins/platform_nvs_area.h"
#include "dxesim/standins/ready_to_boot_message.h"
#include "dxesim/standins/s3_save_state.h"
#include "dxesim/standins/uefi_driver_image.h"
#include "acpi/description_header.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/controller_policy_trigger.h"
#include "uefi/protocols/setup_fixup_trigger.h"

namespace dxesim {
namespace {

using board_keys::Malformed;
using board_keys::Unsigned;

// A missing key and a value that is not a string both read as "none", so only an unknown string is
// rejected. Malformed has to leave by an exception, because no value is returned after it.
BoardPhase Phase(const toml::node* node, const std::filesystem::path& file) {
  std::string text = node != nullptr ? node->value_or(std::string("none")) : "none";
  if (text == "none") return BoardPhase::kNone;
  if (text == "before_start") return BoardPhase::kBeforeStart;
  if (text == "after_start") return BoardPhase::kAfterStart;
  Malformed(file, "a phase is \"none\", \"before_start\" or \"after_start\", not \"" + text + "\"");
}

// A board driver's table, through EFI_ACPI_TABLE_PROTOCOL (when an image
// offers it); the buffer is the platform's and freed after the call.
void InstallLateTable(Platform& platform, const BoardLateAcpiTable& table) {
  // The protocol is looked up when the installer runs, not when the board is loaded, so an image
  // started in between can supply it. Without one the table is dropped silently.
  auto* acpi = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(platform.handles().Locate(EFI_ACPI_TABLE_PROTOCOL_GUID));
  if (acpi == nullptr) return;
  // ACPI counts the header in the table length: the 36-byte header with a 10-byte body gives 46.
  std::size_t length = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + table.body.size();
  auto* bytes = static_cast<std::uint8_t*>(platform.memory().AllocatePoolFor(EfiBootServicesData, length, "platform"));
  if (bytes == nullptr) return;
  // Zeroing the header matters for the checksum, whose byte must be 0 while the sum below is
  // taken. Fields not set here, such as the revision, stay 0.
  EFI_ACPI_DESCRIPTION_HEADER header{};
  // Copies exactly four bytes without looking at the string's length; LoadSouthbridgeKeys has
  // already refused any signature of another size.
  std::memcpy(&header.Signature, table.signature.data(), sizeof header.Signature);
  header.Length = static_cast<UINT32>(length);
  std::memcpy(header.OemId, "_KEWO_", sizeof header.OemId);
  // Short IDs are padded with spaces, not zeros: "ABC" becomes "ABC" and five spaces. The minimum
  // below keeps the copy from reading past the end of a short string.
  char oem_table_id[sizeof header.OemTableId] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(oem_table_id, table.oem_table_id.data(), std::min(table.oem_table_id.size(), sizeof oem_table_id));
  std::memcpy(&header.OemTableId, oem_table_id, sizeof oem_table_id);
  header.OemRevision = 1;
  std::memcpy(&header.CreatorId, "ZEB ", sizeof header.CreatorId);
  header.CreatorRevision = 1;
  std::memcpy(bytes, &header, sizeof header);
  std::memcpy(bytes + sizeof header, table.body.data(), table.body.size());
  // Runs after header and body are both in place, since every byte counts. The sum wraps at 256
  // and its negation makes the whole table add up to 0: a sum of 0x3A stores 0xC6, and 0x3A + 0xC6
  // = 0x100.
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = std::uint8_t(sum + bytes[i]);
  bytes[kAcpiChecksumOffset] = std::uint8_t(-sum);
  // The key is not kept, so nothing here can uninstall the table afterwards.
  UINTN key = 0;
  acpi->InstallAcpiTable(acpi, bytes, length, &key);
  platform.memory().FreePoolFrom(bytes, "platform");
}

}  // namespace

// Fills `out` as it reads, so an exception leaves it partly filled. List entries are appended to
// what it already holds, and a list key that is absent adds nothing.
void LoadSouthbridgeKeys(const toml::table& doc, const std::filesystem::path& file, BoardSouthbridge& out) {
  if (const toml::array* registers = doc["sideband"]["registers"].as_array()) {
    for (const toml::node& n : *registers) {
      const toml::array* pair = n.as_array();
      if (pair == nullptr || pair->size() != 2) Malformed(file, "sideband registers are [address, value] pairs");
      // The upper limit stops four bytes short of the end of the window so that a whole 32-bit
      // register fits. The lower limit and the alignment are checked separately: 0xFD000006 is in
      // range but leaves 2 when divided by 4, and is refused.
      std::uint64_t address = Unsigned(pair->get(0), kPchSidebandBase + kPchSidebandSize - 4, file, "a sideband address");
      if (address < kPchSidebandBase || address % 4 != 0)
        Malformed(file, "a sideband address is 4-byte aligned in 0xFD000000-0xFDFFFFFC");
      // Stored by address, so when an address is listed twice the later value wins.
      out.sideband[address] = static_cast<std::uint32_t>(Unsigned(pair->get(1), 0xFFFFFFFF, file, "a sideband value"));
    }
  }
  // A missing section gives an empty view, and each lookup through it is empty too, so the
  // switches below fall back to false and the phases to kNone.
  toml::node_view<const toml::node> standins = doc["southbridge_standins"];
  out.s3_save_state = standins["s3_save_state"].value_or(false);
  out.platform_nvs_area = standins["platform_nvs_area"].value_or(false);
  out.ready_to_boot_message = standins["ready_to_boot_message"].value_or(false);
  out.controller_policy = standins["controller_policy"].value_or(false);
  out.setup_fixup_trigger = Phase(standins["setup_fixup_trigger"].node(), file);
  out.controller_policy_trigger = Phase(standins["controller_policy_trigger"].node(), file);
  if (const toml::array* flags = doc["pci_device_flag"].as_array()) {
    for (const toml::node& n : *flags) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[pci_device_flag]] entries are tables");
      BoardDeviceFlag flag;
      // The three limits are those of PCI addressing (8 bits of bus, 5 of device, 3 of function),
      // so the casts to a byte lose nothing.
      flag.bus = static_cast<std::uint8_t>(Unsigned(t->get("bus"), 0xFF, file, "pci_device_flag.bus"));
      flag.device = static_cast<std::uint8_t>(Unsigned(t->get("device"), 31, file, "pci_device_flag.device"));
      flag.function = static_cast<std::uint8_t>(Unsigned(t->get("function"), 7, file, "pci_device_flag.function"));
      // An entry without a phase means after_start here. Passing the missing node to Phase would
      // give kNone instead, and the flag would not be installed at all.
      flag.phase = t->contains("phase") ? Phase(t->get("phase"), file) : BoardPhase::kAfterStart;
      out.device_flags.push_back(flag);
    }
  }
  if (const toml::array* tables = doc["acpi_table"].as_array()) {
    for (const toml::node& n : *tables) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[acpi_table]] entries are tables");
      BoardLateAcpiTable table;
      // A missing or non-string signature becomes an empty string, which the length check then
      // refuses.
      table.signature = t->get("signature") != nullptr ? t->get("signature")->value_or(std::string()) : "";
      if (table.signature.size() != 4) Malformed(file, "an [[acpi_table]] signature has four characters");
      table.oem_table_id = t->get("oem_table_id") != nullptr ? t->get("oem_table_id")->value_or(std::string()) : "";
      // InstallLateTable would cut a longer ID to fit its field, so it is refused here. An ID left
      // out is accepted and ends up as eight spaces.
      if (table.oem_table_id.size() > 8) Malformed(file, "an OEM table ID has at most eight characters");
      // The body is optional; without it the table is just its header.
      if (const toml::array* body = t->get_as<toml::array>("body")) {
        for (const toml::node& b : *body)
          table.body.push_back(static_cast<std::uint8_t>(Unsigned(&b, 0xFF, file, "an [[acpi_table]] body byte")));
      }
      out.late_acpi_tables.push_back(std::move(table));
    }
  }
  if (const toml::array* drivers = doc["uefi_driver"].as_array()) {
    for (const toml::node& n : *drivers) {
      const toml::table* t = n.as_table();
      if (t == nullptr) Malformed(file, "[[uefi_driver]] entries are tables");
      BoardUefiDriver driver;
      driver.name = t->get("name") != nullptr ? t->get("name")->value_or(std::string()) : "";
      if (driver.name.empty()) Malformed(file, "a [[uefi_driver]] has a name");
      driver.file = board_keys::Guid(t->get("file"), file, "a [[uefi_driver]] file is a GUID in registry form");
      if (t->contains("pci_class"))
        driver.pci_class = static_cast<std::uint16_t>(Unsigned(t->get("pci_class"), 0xFFFF, file, "uefi_driver.pci_class"));
      out.uefi_drivers.push_back(std::move(driver));
    }
  }
}

void ApplySouthbridgeBoard(Platform& platform, const Board& board, BootOptions* options) {
  const BoardSouthbridge& sb = board.southbridge;
  // The names are the process's, not a platform's: registered once.
  static const bool names_registered = (RegisterSouthbridgeGuidNames(), true);
  // Only the side effect of the initializer is wanted; the cast keeps the compiler from reporting
  // an unused variable.
  static_cast<void>(names_registered);
  AttachChipset(platform, sb.sideband);
  if (sb.s3_save_state) standins::InstallS3SaveState(platform);
  if (sb.platform_nvs_area) standins::InstallPlatformNvsArea(platform);
  if (sb.ready_to_boot_message) standins::InstallReadyToBootMessage(platform);
  if (sb.controller_policy) standins::InstallControllerPolicy(platform);
  for (const BoardUefiDriver& driver : sb.uefi_drivers) standins::InstallUefiDriverImage(platform, driver.name, driver.file, driver.pci_class);
  // What appears late comes in one step, in the order of the board keys.
  std::vector<std::function<void(Platform&)>> late;
  // Defers only when the phase is kAfterStart and there are options to defer to; kBeforeStart, or
  // a call without options, installs immediately. It captures locals by reference, so it must not
  // outlive this function.
  auto at = [&](BoardPhase phase, std::function<void(Platform&)> install) {
    if (phase == BoardPhase::kNone) return;
    if (phase == BoardPhase::kAfterStart && options != nullptr) {
      late.push_back(std::move(install));
    } else {
      install(platform);
    }
  };
  at(sb.setup_fixup_trigger, [](Platform& p) { standins::InstallMarkerProtocol(p, SETUP_FIXUP_TRIGGER_PROTOCOL_GUID); });
  at(sb.controller_policy_trigger,
     [](Platform& p) { standins::InstallMarkerProtocol(p, CONTROLLER_POLICY_TRIGGER_PROTOCOL_GUID); });
  for (const BoardDeviceFlag& flag : sb.device_flags) {
    // The flag is copied because the installer may run after this function has returned. The PCI
    // I/O lookup sits inside for the same reason: it sees the handles present at that later
    // moment.
    at(flag.phase, [flag](Platform& p) {
      standins::InstallPciDeviceFlag(p, standins::FindPciIo(p, flag.bus, flag.device, flag.function));
    });
  }
  for (const BoardLateAcpiTable& table : sb.late_acpi_tables)
    at(BoardPhase::kAfterStart, [table](Platform& p) { InstallLateTable(p, table); });
  // An installer is put in `late` only when options is not null, so the pointer needs no second
  // check. The list is copied into the step because it is a local variable.
  if (!late.empty()) {
    options->after_start.push_back([late](Platform& p) {
      for (const auto& install : late) install(p);
    });
  }
}

}  // namespace dxesim
