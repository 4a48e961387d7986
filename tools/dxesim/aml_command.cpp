// dxesim aml FILE [PATH ...]: boots acpi_manager on a fresh platform (the
// default board's DSDT offered by the board driver interface), installs FILE
// through EFI_ACPI_TABLE_PROTOCOL and shows it as EFI_ACPI_SDT_PROTOCOL sees
// it: the object tree as GetChild walks it and, for each PATH, what FindPath
// from the table handle resolves it to.
#include "aml_command.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "acpi/description_header.h"
#include "dxesim/board.h"
#include "dxesim/handles.h"
#include "dxesim/hex_text.h"
#include "dxesim/images.h"
#include "dxesim/platform.h"
#include "uefi/protocols/acpi_sdt.h"
#include "uefi/protocols/acpi_table.h"
#include "uefi/protocols/board_acpi_data.h"

// The opcode rows and the reader of the driver's AML parser (linked in from
// its sources): the tool names objects exactly as the parser knows them, and
// tells where a walk stopped on the same bytes.
#include "aml/aml_opcode_names.h"
#include "aml/aml_parser.h"

namespace dxesim {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kHeaderSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A NameString as written in the AML: prefixes, then the segments joined by dots.
std::string NameText(const std::uint8_t* p, std::size_t size) {
  aml::AmlNameParts parts{};
  if (!aml::SplitNameString(p, size, &parts)) return "?";
  std::string out = parts.Rooted ? std::string(1, aml::AML_ROOT_CHAR)
                                 : std::string(parts.ParentPrefixes, aml::AML_PARENT_PREFIX_CHAR);
  for (std::size_t s = 0; s < parts.SegmentCount; ++s) {
    if (s) out += '.';
    out.append(reinterpret_cast<const char*>(parts.Segments + s * aml::kAmlNameSegSize), aml::kAmlNameSegSize);
  }
  return out;
}

class AmlView {
 public:
  AmlView(EFI_ACPI_SDT_PROTOCOL* sdt, const std::uint8_t* table, std::size_t length)
      : sdt_(sdt), table_(table), end_(table + length) {}

  // One line per object, children indented two spaces more. Depth 0 is the
  // table handle.
  bool Walk(EFI_ACPI_HANDLE parent, int depth) {
    bool complete = true;
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      EFI_ACPI_HANDLE previous = child;
      EFI_STATUS status = sdt_->GetChild(parent, &child);
      if (status != EFI_SUCCESS) {
        std::cout << std::string(2 * depth, ' ') << "! " << StopText(depth == 0 ? nullptr : parent, previous, status)
                  << "\n";
        if (previous != nullptr) sdt_->Close(previous);
        return false;
      }
      if (previous != nullptr) sdt_->Close(previous);
      if (child == nullptr) return complete;
      std::cout << std::string(2 * depth, ' ') << Describe(child, true) << "\n";
      complete = Walk(child, depth + 1) && complete;
    }
  }

  // "0x<offset> <OpcodeName>" and, with details, " size=<bytes>" and " name=<NameString>".
  std::string Describe(EFI_ACPI_HANDLE handle, bool details) {
    EFI_ACPI_DATA_TYPE type = 0;
    const VOID* data = nullptr;
    UINTN opcode_size = 0;
    if (sdt_->GetOption(handle, 0, &type, &data, &opcode_size) != EFI_SUCCESS) return "? (GetOption failed)";
    const auto* start = static_cast<const std::uint8_t*>(data);
    const aml::AmlOpcodeRow* row = aml::LookupAmlOpcode(start, opcode_size);
    std::string line = HexText(static_cast<std::uint64_t>(start - table_)) + " " + aml::AmlOpcodeName(row);
    if (!details || row == nullptr) return line;
    // The size: a PkgLength object ends where its PkgLength says, any other
    // where its last option ends.
    std::size_t size = opcode_size;
    const std::uint8_t* name = nullptr;
    std::size_t name_size = 0;
    for (UINTN index = 1;; ++index) {
      const VOID* option = nullptr;
      UINTN option_size = 0;
      if (sdt_->GetOption(handle, index, &type, &option, &option_size) != EFI_SUCCESS ||
          type == EFI_ACPI_DATA_TYPE_NONE) {
        break;
      }
      const auto* p = static_cast<const std::uint8_t*>(option);
      size = static_cast<std::size_t>(p + option_size - start);
      if (type == EFI_ACPI_DATA_TYPE_NAME_STRING && row->ArgKinds[index - 1] == aml::ArgNameString) {
        name = p;
        name_size = option_size;
      }
    }
    if ((row->Attributes & aml::PkgLengthFollows) != 0) {
      UINT32 package_length = 0;
      aml::DecodePkgLength(start + opcode_size, static_cast<UINTN>(end_ - start) - opcode_size, &package_length);
      size = opcode_size + package_length;
    }
    line += " size=" + std::to_string(size);
    if ((row->Attributes & aml::DefinesName) != 0 && name != nullptr) line += " name=" + NameText(name, name_size);
    return line;
  }

  // Where the walk of parent's children (null: the table's) stopped after
  // previous (null: before the first child): the table offset and byte of
  // the object that does not parse, and GetChild's status.
  std::string StopText(EFI_ACPI_HANDLE parent, EFI_ACPI_HANDLE previous, EFI_STATUS status) {
    const std::string why = "(GetChild status " + HexText(status) + ")";
    const std::uint8_t* from = table_ + kHeaderSize;
    const std::uint8_t* end = end_;
    aml::AmlObject object{};
    if (parent != nullptr) {
      if (!Open(parent, &object)) return "GetChild failed " + why;
      end = object.Start + object.Size;
      from = end;
      if ((object.Row->Attributes & aml::HasTermList) != 0 && aml::GetTermListStart(object, &from) != EFI_SUCCESS)
        from = end;
    }
    if (previous != nullptr) {
      if (!Open(previous, &object)) return "GetChild failed " + why;
      from = object.Start + object.Size;
    }
    aml::AmlStop stop{};
    if (aml::LocateAmlStop(from, end, &stop) != EFI_SUCCESS)
      return "GetChild failed after " + HexText(static_cast<std::uint64_t>(from - table_)) + " " + why;
    std::string bytes = "byte " + HexText(stop.Position[0]);
    if (stop.Position[0] == aml::AML_EXT_OP_PREFIX && stop.Position + 1 < end) bytes += " " + HexText(stop.Position[1]);
    const std::string what = stop.Row == nullptr ? "no opcode row" : std::string("malformed ") + aml::AmlOpcodeName(stop.Row);
    return "stopped at " + HexText(static_cast<std::uint64_t>(stop.Position - table_)) + " on " + bytes + ": " +
           what + " " + why;
  }

 private:
  // The object behind an object handle, read again by the parser from its
  // first byte to the end of the table.
  bool Open(EFI_ACPI_HANDLE handle, aml::AmlObject* object) {
    EFI_ACPI_DATA_TYPE type = 0;
    const VOID* data = nullptr;
    UINTN size = 0;
    if (sdt_->GetOption(handle, 0, &type, &data, &size) != EFI_SUCCESS) return false;
    return aml::OpenAmlObject(static_cast<const std::uint8_t*>(data), end_, object) == EFI_SUCCESS;
  }

  EFI_ACPI_SDT_PROTOCOL* sdt_;
  const std::uint8_t* table_;
  const std::uint8_t* end_;
};

}  // namespace

int RunAmlCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: dxesim aml FILE [PATH ...]\n");
    return kExitUsage;
  }
  std::vector<std::uint8_t> table = ReadAll(args[0]);
  if (table.size() < kHeaderSize) {
    std::fprintf(stderr, "dxesim aml: %s: not an ACPI table\n", args[0].c_str());
    return kExitFailed;
  }
  std::uint32_t length = 0;
  __builtin_memcpy(&length, table.data() + 4, sizeof(length));
  if (length != table.size()) {
    std::fprintf(stderr, "dxesim aml: %s: Length field %u, file %zu bytes\n", args[0].c_str(), length, table.size());
    return kExitFailed;
  }

  Platform platform;
  // The board driver's interface, so that acpi_manager starts: the default
  // board's compiled DSDT, or an empty DSDT when the board is not built.
  std::vector<std::uint8_t> board_dsdt = ReadAll((BoardTablesDir("default") / "dsdt.aml").string());
  if (board_dsdt.size() < kHeaderSize) {
    board_dsdt.assign(kHeaderSize, 0);
    __builtin_memcpy(board_dsdt.data(), "DSDT", 4);
    board_dsdt[4] = kHeaderSize;
    board_dsdt[8] = 2;
  }
  BOARD_ACPI_DATA_PROTOCOL board{};
  board.DsdtImage = board_dsdt.data();
  EFI_HANDLE board_handle = nullptr;
  platform.handles().Install(&board_handle, BOARD_ACPI_DATA_PROTOCOL_GUID, &board, "platform");
  int image = platform.images().LoadByName("acpi_manager");
  if (image < 0 || platform.images().Start(image) != EFI_SUCCESS) {
    std::fprintf(stderr, "dxesim aml: acpi_manager did not start\n%s", platform.faults().Describe().c_str());
    return kExitFailed;
  }
  VOID* interface = nullptr;
  platform.BootServices()->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, &interface);
  auto* sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(interface);
  interface = nullptr;
  platform.BootServices()->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, &interface);
  auto* acpi_table = static_cast<EFI_ACPI_TABLE_PROTOCOL*>(interface);
  if (sdt == nullptr || acpi_table == nullptr) {
    std::fprintf(stderr, "dxesim aml: acpi_manager offers no SDT protocol\n");
    return kExitFailed;
  }

  UINTN key = 0;
  EFI_STATUS status = acpi_table->InstallAcpiTable(acpi_table, table.data(), table.size(), &key);
  if (status != EFI_SUCCESS) {
    std::fprintf(stderr, "dxesim aml: InstallAcpiTable: status %s\n", HexText(status).c_str());
    return kExitFailed;
  }
  EFI_ACPI_HANDLE root = nullptr;
  status = sdt->OpenSdt(key, &root);
  if (status != EFI_SUCCESS) {
    std::fprintf(stderr, "dxesim aml: %s: OpenSdt: status %s (not a DSDT or SSDT)\n", args[0].c_str(),
                 HexText(status).c_str());
    return kExitFailed;
  }
  AmlView view(sdt, reinterpret_cast<const std::uint8_t*>(key), table.size());
  if (args.size() == 1) {
    view.Walk(root, 0);
  } else {
    for (std::size_t i = 1; i < args.size(); ++i) {
      EFI_ACPI_HANDLE found = nullptr;
      status = sdt->FindPath(root, const_cast<char*>(args[i].c_str()), &found);
      std::cout << args[i] << ": ";
      if (status != EFI_SUCCESS) {
        std::cout << "invalid path (status " << HexText(status) << ")\n";
      } else if (found == nullptr) {
        std::cout << "not found\n";
      } else {
        std::cout << view.Describe(found, false) << "\n";
        sdt->Close(found);
      }
    }
  }
  sdt->Close(root);
  if (!platform.faults().empty()) {
    std::fprintf(stderr, "dxesim aml: platform faults:\n%s", platform.faults().Describe().c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace dxesim
