/*
 * Reports what the south bridge left behind after a boot, first as JSON and then as text.
 * AddSouthbridgeSummary gathers chipset state, PCI enumeration, refused boot script writes,
 * messages, device flags and the S3 resume result from the platform into one summary object.
 * SouthbridgeHumanSummary works from that JSON alone and never touches the platform, so a key
 * renamed in one must be renamed in the other. The boot script itself comes from S3BootScriptJson
 * as a separate array, which AddSouthbridgeSummary does not store.
 */
#include "dxesim/southbridge_report.h"

#include <sstream>

#include "dxesim/chipset.h"
#include "dxesim/config_table.h"
#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/pci_enumeration_report.h"
#include "dxesim/s3_resume.h"
#include "dxesim/standins/pci_device_flag.h"
#include "dxesim/standins/platform_nvs_area.h"
#include "dxesim/standins/ready_to_boot_message.h"
#include "dxesim/standins/s3_save_state.h"
#include "uefi/hob.h"
#include "uefi/protocols/controller_policy.h"
#include "uefi/protocols/controller_policy_trigger.h"
#include "uefi/protocols/legacy_8259.h"
#include "uefi/protocols/pci_device_flag.h"
#include "uefi/protocols/pci_hot_plug_init.h"
#include "uefi/protocols/platform_nvs_area.h"
#include "uefi/protocols/ready_to_boot_message.h"
#include "uefi/protocols/sata_raid_marker.h"
#include "uefi/protocols/s3_save_state.h"
#include "uefi/protocols/sb_option_state.h"
#include "uefi/protocols/setup_fixup_trigger.h"

namespace dxesim {
namespace {

using nlohmann::json;

// An opcode outside these three is shown as its number, so no entry loses its kind in the report.
std::string OpcodeName(UINTN opcode) {
  switch (opcode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE: return "IO_WRITE";
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE: return "MEM_WRITE";
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: return "PCI_CONFIG_WRITE";
    default: return HexText(opcode, 2);
  }
}

std::string WidthName(EFI_BOOT_SCRIPT_WIDTH width) {
  // Indexed by the enum value, so the order must match EFI_BOOT_SCRIPT_WIDTH: plain widths, then
  // FIFO, then fill, four sizes each.
  static const char* const kNames[] = {"Uint8",     "Uint16",    "Uint32",    "Uint64",
                                       "FifoUint8", "FifoUint16", "FifoUint32", "FifoUint64",
                                       "FillUint8", "FillUint16", "FillUint32", "FillUint64"};
  // The bound keeps an out-of-range width from reading past the table; it is printed as a number
  // instead.
  return width < EfiBootScriptWidthMaximum ? kNames[width] : HexText(width);
}

// Drops the two-character prefix of each byte's text and joins the rest in stored order, so bytes
// 0x12 and 0x05 give "1205". A little-endian word therefore shows its low byte first, and empty
// data gives an empty string.
std::string HexData(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += HexText(b, 2).substr(2);
  return out;
}

// The end-of-interrupt commands are reduced to their count; the commands themselves do not reach
// the report.
json PicJson(const Pic8259& pic) {
  return {{"initialised", pic.initialised},     {"vector_base", HexText(pic.vector_base, 2)},
          {"icw1", HexText(pic.icw1, 2)},       {"icw3", HexText(pic.icw3, 2)},
          {"icw4", HexText(pic.icw4, 2)},       {"mask", HexText(pic.mask, 2)},
          {"initialisations", pic.initialisations}, {"end_of_interrupts", pic.eoi_commands.size()}};
}

json ChipsetJson(Platform& platform) {
  Chipset* chipset = FindChipset(platform);
  // Becomes JSON null, so the "chipset" key exists even without a chipset; SouthbridgeHumanSummary
  // tests for null before it reads the members.
  if (chipset == nullptr) return nullptr;
  json pit = json::array();
  for (unsigned i = 0; i < Pit8254::kCounters; ++i) {
    const Pit8254::Counter& c = chipset->pit->counter(i);
    // The "state" text from Describe is what the human summary prints for a counter; the other
    // fields are there for readers of the JSON.
    pit.push_back({{"counter", i},
                   {"programmed", c.programmed},
                   {"control", HexText(c.control, 2)},
                   {"mode", c.mode},
                   {"reload", HexText(c.reload, 4)},
                   {"state", Pit8254::Describe(i, c)}});
  }
  json smis = json::array();
  for (const SoftwareSmiPort::Smi& smi : chipset->smi->smis())
    smis.push_back({{"value", HexText(smi.value, 2)}, {"by", smi.image}, {"time", smi.time}});
  return {{"pic_master", PicJson(chipset->pic->master())},
          {"pic_slave", PicJson(chipset->pic->slave())},
          {"elcr", HexText(chipset->elcr->value(), 4)},
          {"pit", pit},
          {"software_smis", smis}};
}

}  // namespace

// The names go to HandleDatabase through a static call, so they belong to no single Platform and
// none has to exist yet.
void RegisterSouthbridgeGuidNames() {
  HandleDatabase::RegisterGuidName(EFI_LEGACY_8259_PROTOCOL_GUID, "EFI_LEGACY_8259_PROTOCOL");
  HandleDatabase::RegisterGuidName(EFI_S3_SAVE_STATE_PROTOCOL_GUID, "EFI_S3_SAVE_STATE_PROTOCOL");
  HandleDatabase::RegisterGuidName(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID, "EFI_PCI_HOT_PLUG_INIT_PROTOCOL");
  HandleDatabase::RegisterGuidName(SB_OPTION_BLOCKED_PROTOCOL_GUID, "SB_OPTION_BLOCKED_PROTOCOL");
  HandleDatabase::RegisterGuidName(SB_OPTION_STATE_PROTOCOL_GUID, "SB_OPTION_STATE_PROTOCOL");
  HandleDatabase::RegisterGuidName(PCI_DEVICE_FLAG_PROTOCOL_GUID, "PCI_DEVICE_FLAG_PROTOCOL");
  HandleDatabase::RegisterGuidName(SETUP_FIXUP_TRIGGER_PROTOCOL_GUID, "SETUP_FIXUP_TRIGGER_PROTOCOL");
  HandleDatabase::RegisterGuidName(CONTROLLER_POLICY_TRIGGER_PROTOCOL_GUID, "CONTROLLER_POLICY_TRIGGER_PROTOCOL");
  HandleDatabase::RegisterGuidName(CONTROLLER_POLICY_PROTOCOL_GUID, "CONTROLLER_POLICY_PROTOCOL");
  HandleDatabase::RegisterGuidName(READY_TO_BOOT_MESSAGE_PROTOCOL_GUID, "READY_TO_BOOT_MESSAGE_PROTOCOL");
  HandleDatabase::RegisterGuidName(PLATFORM_NVS_AREA_PROTOCOL_GUID, "PLATFORM_NVS_AREA_PROTOCOL");
  HandleDatabase::RegisterGuidName(SATA_RAID_MARKER_PROTOCOL_GUID, "SATA_RAID_MARKER_PROTOCOL");
}

// Lists entries in script order, which is also the replay order on resume. SouthbridgeHumanSummary
// looks for this array under "s3_boot_script", so the caller has to store it under that key for
// the text to include it.
json S3BootScriptJson(Platform& platform) {
  json script = json::array();
  standins::S3SaveState* s3 = standins::FindS3SaveState(platform);
  if (s3 == nullptr) return script;
  for (const standins::BootScriptEntry& e : s3->script()) {
    // A PCI configuration address appears here in the packed form the script holds, whereas the
    // targets in the S3 resume report are decoded to bus, device, function and register.
    script.push_back({{"opcode", OpcodeName(e.opcode)},
                      {"width", WidthName(e.width)},
                      {"address", HexText(e.address, e.opcode == EFI_BOOT_SCRIPT_IO_WRITE_OPCODE ? 2 : 8)},
                      {"count", e.count},
                      {"data", HexData(e.data)},
                      {"by", e.by}});
  }
  return script;
}

// Writes into the caller's object and replaces keys of the same name. Several keys are optional:
// "hob_boot_mode", "platform_nvs_area" and "s3_resume" appear just when their source exists.
void AddSouthbridgeSummary(Platform& platform, json& summary) {
  summary["chipset"] = ChipsetJson(platform);
  AddPciEnumerationSummary(platform, summary);
  // Set before the lookup, so the key is an empty array both when nothing was refused and when
  // there is no S3 save state.
  summary["s3_boot_script_refused"] = json::array();
  if (standins::S3SaveState* s3 = standins::FindS3SaveState(platform)) {
    for (const standins::RefusedBootScriptWrite& r : s3->refused())
      summary["s3_boot_script_refused"].push_back(
          {{"opcode", OpcodeName(r.opcode)}, {"by", r.by}, {"status", HexText(r.status, 16)}});
  }
  // The boot mode the hand-off block list ends the boot with (the south
  // bridge lowers it when it consumes a warm-reset marker).
  for (const auto& entry : platform.config().Entries()) {
    if (entry.guid != EFI_HOB_LIST_GUID || entry.table == nullptr) continue;
    const auto* phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(entry.table);
    // The hand-off block is the first in a HOB list, so the table pointer can be read as one; the
    // type check guards against a list that starts with something else, and the key is then left
    // out.
    if (phit->Header.HobType == EFI_HOB_TYPE_HANDOFF) summary["hob_boot_mode"] = HexText(phit->BootMode, 2);
  }
  summary["ready_to_boot_messages"] = json::array();
  if (standins::ReadyToBootMessages* messages = standins::FindReadyToBootMessages(platform)) {
    for (const standins::ReadyToBootMessage& m : messages->messages())
      summary["ready_to_boot_messages"].push_back({{"bytes", HexData(m.bytes)}, {"by", m.by}, {"tpl", m.tpl}});
  }
  summary["pci_device_flags"] = json::array();
  for (standins::PciDeviceFlag* flag : standins::PciDeviceFlags(platform)) {
    // This text stays when the flag has no PCI I/O protocol and also when GetLocation fails. The
    // segment number is requested because the call needs it, but is not shown.
    std::string device = "no PCI I/O";
    if (EFI_PCI_IO_PROTOCOL* pci_io = flag->protocol()->PciIo) {
      UINTN segment = 0, bus = 0, dev = 0, function = 0;
      if (pci_io->GetLocation(pci_io, &segment, &bus, &dev, &function) == EFI_SUCCESS)
        device = std::to_string(bus) + "/" + std::to_string(dev) + "/" + std::to_string(function);
    }
    summary["pci_device_flags"].push_back({{"device", device}, {"flag", HexText(flag->flag(), 2)}});
  }
  if (standins::PlatformNvsArea* nvs = standins::FindPlatformNvsArea(platform)) {
    summary["platform_nvs_area"] = {{"address", HexText(nvs->area(), 8)},
                                    {"nhlt_address", HexText(nvs->NhltAddress(), 16)}};
  }
  // Present after a simulated resume. A report made without an S3 save state has 0 replayed
  // entries, an empty register list and all_restored true, so read the counts along with the flag.
  if (const S3ResumeReport* resume = FindS3ResumeReport(platform)) {
    json checks = json::array();
    for (const S3ResumeCheck& c : resume->checks) {
      checks.push_back({{"entry", c.entry},
                        {"target", c.target},
                        {"saved", c.saved},
                        {"at_suspend", c.at_suspend},
                        {"after_resume", c.after_resume},
                        {"restored", c.restored}});
    }
    summary["s3_resume"] = {{"replayed", resume->replayed}, {"all_restored", resume->all_restored()},
                            {"registers", checks}};
  }
}

// Sections whose key is absent are skipped, so a partial summary still gives text. Inside a
// section the members are required and must have the expected type, since get throws on a
// mismatch.
std::string SouthbridgeHumanSummary(const json& s) {
  std::ostringstream out;
  // The contains test must come first: on a const json, operator[] with a missing key is undefined
  // behaviour rather than a null result.
  if (s.contains("chipset") && !s["chipset"].is_null()) {
    const json& c = s["chipset"];
    out << "chipset:\n"
        << "  8259 master: base " << c["pic_master"]["vector_base"].get<std::string>() << ", mask "
        << c["pic_master"]["mask"].get<std::string>() << "; slave: base "
        << c["pic_slave"]["vector_base"].get<std::string>() << ", mask " << c["pic_slave"]["mask"].get<std::string>()
        << "; ELCR " << c["elcr"].get<std::string>() << "\n";
    for (const json& counter : c["pit"]) out << "  8254 " << counter["state"].get<std::string>() << "\n";
    for (const json& smi : c["software_smis"])
      out << "  software SMI " << smi["value"].get<std::string>() << " (by " << smi["by"].get<std::string>() << ")\n";
  }
  if (s.contains("s3_boot_script")) {
    out << "S3 boot script: " << s["s3_boot_script"].size() << " entries\n";
    for (const json& e : s["s3_boot_script"]) {
      out << "  " << e["opcode"].get<std::string>() << " " << e["width"].get<std::string>() << " "
          << e["address"].get<std::string>() << " = " << e["data"].get<std::string>() << " ("
          << e["by"].get<std::string>() << ")\n";
    }
  }
  // value returns the empty array when the key is missing, so the loop simply does not run.
  for (const json& m : s.value("ready_to_boot_messages", json::array()))
    out << "ready-to-boot message: " << m["bytes"].get<std::string>() << " (by " << m["by"].get<std::string>() << ")\n";
  for (const json& f : s.value("pci_device_flags", json::array()))
    out << "PCI device flag of " << f["device"].get<std::string>() << ": " << f["flag"].get<std::string>() << "\n";
  if (s.contains("platform_nvs_area"))
    out << "platform NVS area: NHLT address " << s["platform_nvs_area"]["nhlt_address"].get<std::string>() << "\n";
  // Integer division drops the fraction, so 2500 us prints as 2 ms. The period is printed as
  // stored, in the clock's 100 ns units.
  for (const json& call : s.value("watchdog_handler_calls", json::array()))
    out << "watchdog expired at " << call["time_us"].get<std::uint64_t>() / 1000 << " ms (period "
        << call["period"].get<std::uint64_t>() << " x 100 ns): handler called\n";
  if (s.contains("s3_resume")) {
    const json& r = s["s3_resume"];
    out << "S3 resume: " << r["replayed"].get<std::size_t>() << " entries replayed, "
        << (r["all_restored"].get<bool>() ? "every register restored" : "NOT every register restored") << "\n";
    for (const json& c : r["registers"]) {
      // Lists failures alone, to keep the text short. Ordinary registers were checked against the
      // "saved" value, which this line does not print; look in the JSON for it when the two values
      // shown are equal.
      if (!c["restored"].get<bool>())
        out << "  " << c["target"].get<std::string>() << ": at suspend " << c["at_suspend"].get<std::string>()
            << ", after resume " << c["after_resume"].get<std::string>() << "\n";
    }
  }
  return out.str();
}

}  // namespace dxesim
