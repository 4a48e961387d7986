/*
 * Loads the northbridge side of a board and later applies it to a platform. LoadNorthbridgeKeys
 * checks values and records them in board.northbridge without touching any platform.
 * ApplyNorthbridgeStandIns then writes the host bridge registers, sets up graphics and the memory
 * HOB at once, and hands the protocols to InstallWhen, which ties each one to its boot phase.
 * Settings are checked even for a protocol that is not installed, so a bad key is refused in
 * either case.
 */
#include "board_northbridge.h"

#include "board_keys.h"
#include "dxesim/hardware.h"
#include "dxesim/hex_text.h"
#include "dxesim/report_sections.h"
#include "dxesim/standins/edid_active.h"
#include "dxesim/standins/frame_buffer_clear_query.h"
#include "dxesim/standins/nb_data_area.h"
#include "dxesim/standins/presence_protocol.h"
#include "dxesim/standins/setup_option_query.h"
#include "dxesim/standins/variable_lock.h"
#include "uefi/protocols/frame_buffer_check_trigger.h"
#include "uefi/protocols/legacy_bios_platform.h"

namespace dxesim {
namespace {

constexpr std::uint16_t kHostBridgeCapabilities = 0xE4;
// These three are one-byte registers, unlike the capabilities, which are written as a dword.
constexpr std::uint16_t kAttributeMapF0000 = 0x80;
constexpr std::uint16_t kAttributeMapE0000 = 0x85;
constexpr std::uint16_t kAttributeMapE8000 = 0x86;

// Typed reads of one table's keys, naming the file in every complaint.
class Keys {
 public:
  // The view may be empty because the table is absent. Lookups in it then find nothing and give
  // their fallbacks, so callers need not test for the table first.
  Keys(toml::node_view<const toml::node> table, const std::filesystem::path& file) : table_(table), file_(file) {}

  [[noreturn]] void Malformed(const std::string& what) const { board_keys::Malformed(file_, what); }

  template <typename T>
  T Integer(const char* key, T fallback) const { return IntegerOf<T>(table_[key], key, fallback); }

  template <typename T>
  T IntegerOf(toml::node_view<const toml::node> node, const char* key, T fallback) const {
    return board_keys::Integer<T>(node, fallback, file_, key);
  }

  BoardProtocolPresence Presence() const {
    BoardProtocolPresence presence;
    // A missing table or key means not installed. The phase is still parsed then, so a misspelt
    // phase is refused even for a protocol that is switched off.
    presence.installed = table_["installed"].value_or(false);
    if (auto phase = table_["phase"].value<std::string>()) {
      auto parsed = standins::ParseInstallPhase(*phase);
      if (!parsed) Malformed("phase '" + *phase + "' is not start, late, end_of_dxe or ready_to_boot");
      presence.phase = *parsed;
    }
    return presence;
  }

  std::vector<std::pair<std::uint8_t, std::uint8_t>> BytePairs(toml::node_view<const toml::node> node,
                                                               std::size_t limit) const {
    return board_keys::BytePairs<std::uint8_t>(node.as_array(), limit, file_);
  }

  toml::node_view<const toml::node> operator[](const char* key) const { return table_[key]; }

 private:
  toml::node_view<const toml::node> table_;
  const std::filesystem::path& file_;
};

std::vector<std::uint8_t> HexBytes(const Keys& keys, const std::string& text) {
  // Needs no return after the last test, because Malformed throws and is marked as not returning.
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    keys.Malformed("edid.bytes is a string of hex digit pairs");
  };
  std::vector<std::uint8_t> out;
  std::string digits;
  // Spaces and newlines may separate the digits; any other character, a tab included, stays in and
  // is refused as a digit.
  for (char c : text)
    if (c != ' ' && c != '\n') digits += c;
  // The even count must be settled before the loop, which reads digits[i + 1]. "4F 0a" becomes
  // "4F0a" and gives the bytes 0x4F and 0x0A.
  if (digits.size() % 2 != 0) keys.Malformed("edid.bytes is a string of hex digit pairs");
  for (std::size_t i = 0; i < digits.size(); i += 2) out.push_back(std::uint8_t(digit(digits[i]) << 4 | digit(digits[i + 1])));
  return out;
}

standins::MemoryInfoDescription MemoryInfo(const Keys& keys) {
  standins::MemoryInfoDescription info;
  info.platform_byte = keys.Integer<std::uint8_t>("platform_byte", 0);
  info.profile_index = keys.Integer<std::uint8_t>("profile_index", 0);
  // Set only when the key exists, so a board can leave the description's own length in place.
  if (keys["length"]) info.length = keys.Integer<std::uint16_t>("length", 0);
  const toml::array* channels = keys["channel"].as_array();
  if (channels == nullptr) return info;
  // This keeps the index into info.channels in range. Channels are matched by position, and those
  // the file leaves out keep their initial values.
  if (channels->size() > kMemoryInfoChannels) keys.Malformed("memory_info has two channels");
  for (std::size_t c = 0; c < channels->size(); ++c) {
    const toml::table* table = (*channels)[c].as_table();
    if (table == nullptr) keys.Malformed("[[memory_info.channel]] entries are tables");
    Keys channel(toml::node_view<const toml::node>{*table}, std::filesystem::path());
    standins::MemoryChannelDescription& out = info.channels[c];
    if (const toml::array* modules = channel["modules"].as_array()) {
      // The same kind of bound protects module_status, and the one below protects the profiles.
      if (modules->size() > kMemoryInfoModules) keys.Malformed("a channel has two module records");
      for (std::size_t m = 0; m < modules->size(); ++m)
        out.module_status[m] = keys.IntegerOf<std::uint8_t>(toml::node_view<const toml::node>{(*modules)[m]},
                                                            "modules", 0);
    }
    if (const toml::array* profiles = channel["profiles"].as_array()) {
      if (profiles->size() > kMemoryInfoProfiles) keys.Malformed("a channel has four timing profiles");
      for (std::size_t p = 0; p < profiles->size(); ++p) {
        const toml::table* profile = (*profiles)[p].as_table();
        if (profile == nullptr) keys.Malformed("timing profiles are tables");
        toml::node_view<const toml::node> view{*profile};
        out.profiles[p].defined = keys.IntegerOf<std::uint32_t>(view["defined"], "defined", 0);
        // Each offset must lie inside one MEMORY_TIMING_PROFILE. The pairs are kept as given and
        // not yet written into a record.
        out.profiles[p].bytes = keys.BytePairs(view["bytes"], sizeof(MEMORY_TIMING_PROFILE));
      }
    }
  }
  return info;
}

EFI_STATUS ClearQueryAnswer(const Keys& keys) {
  // The default answer is EFI_UNSUPPORTED. These two names are the whole choice; another status
  // name is refused.
  const std::string answer = keys["answer"].value_or(std::string("EFI_UNSUPPORTED"));
  if (answer == "EFI_SUCCESS") return EFI_SUCCESS;
  if (answer == "EFI_UNSUPPORTED") return EFI_UNSUPPORTED;
  keys.Malformed("frame_buffer_clear_query.answer is EFI_SUCCESS or EFI_UNSUPPORTED");
}

void ApplyHostBridgeRegisters(Platform& platform, const BoardNorthbridge& nb) {
  PciFunction* host_bridge = platform.hardware().FindPciFunction(0, 0, 0);
  // Without a function at 0:0.0 there is nothing to write and no report section is added.
  // ApplyHardware adds one, so it has to run first.
  if (host_bridge == nullptr) return;
  // All four registers are written even when the board names none of them, in which case they are
  // set to 0.
  host_bridge->SetDword(kHostBridgeCapabilities, nb.host_bridge_capabilities);
  host_bridge->SetByte(kAttributeMapF0000, nb.attribute_map_f0000);
  host_bridge->SetByte(kAttributeMapE0000, nb.attribute_map_e0000);
  host_bridge->SetByte(kAttributeMapE8000, nb.attribute_map_e8000);
  // The legacy segments' attribute maps as the boot leaves them.
  AddReportSection(platform, "legacy_segment_attribute_maps", [host_bridge] {
    nlohmann::json maps;
    for (std::uint16_t reg : {kAttributeMapF0000, kAttributeMapE0000, kAttributeMapE8000})
      maps[HexText(reg, 2)] = HexText(host_bridge->Byte(reg), 2);
    return maps;
  });
}

void InstallWhen(Platform& platform, BootOptions* options, const BoardProtocolPresence& presence,
                 std::function<void(Platform&)> install) {
  // A protocol that is not installed leaves no trace: `install` is dropped and no phase is
  // touched.
  if (presence.installed) standins::InstallAtPhase(platform, options, presence.phase, std::move(install));
}

}  // namespace

void LoadNorthbridgeKeys(const toml::table& doc, const std::filesystem::path& file, Board& board) {
  BoardNorthbridge& nb = board.northbridge;
  const toml::node_view<const toml::node> root{doc};
  const Keys host_bridge(root["host_bridge"], file);
  nb.host_bridge_capabilities = host_bridge.Integer<std::uint32_t>("capabilities", 0);
  nb.attribute_map_f0000 = host_bridge.Integer<std::uint8_t>("attribute_map_f0000", 0);
  nb.attribute_map_e0000 = host_bridge.Integer<std::uint8_t>("attribute_map_e0000", 0);
  nb.attribute_map_e8000 = host_bridge.Integer<std::uint8_t>("attribute_map_e8000", 0);

  // The mere presence of the table turns graphics on, even with no keys in it;
  // GraphicsDescription's defaults then apply.
  if (root["graphics"]) {
    const Keys keys(root["graphics"], file);
    standins::GraphicsDescription g;
    g.class_code = keys.Integer<std::uint32_t>("class_code", g.class_code);
    g.command = keys.Integer<std::uint8_t>("command", g.command);
    g.bar = keys.Integer<std::uint64_t>("bar", g.bar);
    g.aperture_bytes = keys.Integer<std::uint64_t>("aperture_bytes", g.aperture_bytes);
    g.frame_buffer_bytes = keys.Integer<std::uint64_t>("frame_buffer_bytes", g.frame_buffer_bytes);
    // A PCI class code is three bytes, so 0xFFFFFF is the largest value, although it is held in a
    // 32-bit integer.
    if (g.class_code > 0xFFFFFF) keys.Malformed("graphics.class_code has 24 bits");
    // Both sizes are compared after defaults are filled in, so a board that sets only one of them
    // is checked against the default of the other. Equal sizes are accepted.
    if (g.frame_buffer_bytes > g.aperture_bytes) keys.Malformed("graphics.frame_buffer_bytes exceeds the aperture");
    nb.graphics = g;
  }
  {
    const Keys keys(root["edid"], file);
    nb.edid = keys.Presence();
    // Explicit bytes win: the resolution keys are ignored when "bytes" is a string. With neither
    // form given, edid_bytes is left as it was.
    if (auto bytes = keys["bytes"].value<std::string>()) {
      nb.edid_bytes = HexBytes(keys, *bytes);
    } else if (keys["horizontal"] || keys["vertical"]) {
      nb.edid_bytes = standins::MakeEdid(keys.Integer<std::uint16_t>("horizontal", 0),
                                         keys.Integer<std::uint16_t>("vertical", 0));
    }
    // Kept apart from the byte count, so the size handed to the protocol can be chosen
    // independently of the data.
    if (keys["size_of_edid"]) nb.edid_size = keys.Integer<std::uint32_t>("size_of_edid", 0);
  }
  nb.frame_buffer_check_trigger = Keys(root["frame_buffer_check_trigger"], file).Presence();
  {
    const Keys keys(root["frame_buffer_clear_query"], file);
    nb.frame_buffer_clear_query = keys.Presence();
    nb.clear_query_answer = ClearQueryAnswer(keys);
  }
  {
    const Keys keys(root["nb_data_area"], file);
    nb.nb_data_area = keys.Presence();
    nb.nb_data_area_size = keys.Integer<std::uint16_t>("size", 0x100);
    // The default of 0x100 is 256 bytes; a smaller size is accepted down to the minimum.
    if (nb.nb_data_area_size < kNbDataAreaMinimumSize) keys.Malformed("nb_data_area.size is too small");
  }
  {
    const Keys keys(root["setup_option_query"], file);
    nb.setup_option_query = keys.Presence();
    nb.setup_option_answer = keys.Integer<std::uint8_t>("answer", 0);
  }
  nb.legacy_bios_platform = Keys(root["legacy_bios_platform"], file).Presence();
  nb.variable_lock = Keys(root["variable_lock"], file).Presence();
  // Tested for presence because the HOB is added whenever memory_info is set, even if the table is
  // empty.
  if (root["memory_info"]) nb.memory_info = MemoryInfo(Keys(root["memory_info"], file));
}

void ApplyNorthbridgeStandIns(Platform& platform, const Board& board, HobListBuilder& hobs, BootOptions* options) {
  const BoardNorthbridge& nb = board.northbridge;
  ApplyHostBridgeRegisters(platform, nb);
  if (nb.graphics) standins::InstallIntegratedGraphics(platform, *nb.graphics);
  // Added straight to the builder and not at a phase, so this must run before the caller installs
  // the HOB list.
  if (nb.memory_info) standins::AddMemoryInfoHob(hobs, *nb.memory_info);
  // The callbacks capture copies of the settings they need, so one that runs at a later phase does
  // not depend on the Board still existing.
  InstallWhen(platform, options, nb.edid, [edid = nb.edid_bytes, size = nb.edid_size](Platform& p) {
    standins::InstallEdidActive(p, edid, size);
  });
  // This protocol is installed from its GUID alone, with no board settings, so the callback
  // captures nothing.
  InstallWhen(platform, options, nb.frame_buffer_check_trigger, [](Platform& p) {
    standins::InstallPresenceProtocol(p, FRAME_BUFFER_CHECK_TRIGGER_PROTOCOL_GUID);
  });
  InstallWhen(platform, options, nb.frame_buffer_clear_query, [answer = nb.clear_query_answer](Platform& p) {
    standins::InstallFrameBufferClearQuery(p, answer);
  });
  InstallWhen(platform, options, nb.nb_data_area,
              [size = nb.nb_data_area_size](Platform& p) { standins::InstallNbDataArea(p, size); });
  InstallWhen(platform, options, nb.setup_option_query, [answer = nb.setup_option_answer](Platform& p) {
    standins::InstallSetupOptionQuery(p, answer);
  });
  InstallWhen(platform, options, nb.legacy_bios_platform, [](Platform& p) {
    standins::InstallPresenceProtocol(p, EFI_LEGACY_BIOS_PLATFORM_PROTOCOL_GUID);
  });
  // Takes no settings either; the board decides only whether it is installed and at which phase.
  InstallWhen(platform, options, nb.variable_lock, [](Platform& p) { standins::InstallVariableLock(p); });
}

}  // namespace dxesim
