// dxesim aml FILE [PATH ...]: boots acpi_manager on a fresh platform (the
// default board's DSDT offered by the board driver interface), installs FILE
// through EFI_ACPI_TABLE_PROTOCOL and shows it as EFI_ACPI_SDT_PROTOCOL sees
// it: the object tree as GetChild walks it and, for each PATH, what FindPath
// from the table handle resolves it to.
#include "aml_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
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

// The whole file in one read; empty when it cannot be read.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

// Standard output through one large buffer: a walk's lines are placed in it
// piece by piece (no formatting calls, no string per line) and leave in few
// large writes.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Flush(); }

  // Inline at every call, so that a literal's copy is a few stores.
  [[gnu::always_inline]] Output& operator<<(std::string_view text) {
    if (text.size() > kCapacity - used_) return PutLarge(text);
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  Output& operator<<(char c) {
    *Room(1) = c;
    ++used_;
    return *this;
  }

  void Spaces(std::size_t count) {
    for (std::size_t run = 0; count != 0; count -= run) {
      run = std::min(count, kCapacity);
      std::memset(Room(run), ' ', run);
      used_ += run;
    }
  }

  // As HexText: "0x", upper-case digits, no padding.
  void Hex(std::uint64_t value) {
    char* text = Room(kNumberChars);
    const std::size_t digits = value == 0 ? 1 : (kBitsPerValue - __builtin_clzll(value) + kBitsPerDigit - 1) / kBitsPerDigit;
    text[0] = '0';
    text[1] = 'x';
    for (std::size_t i = digits; i > 0; --i, value >>= kBitsPerDigit) text[1 + i] = kHexDigits[value & kDigitMask];
    used_ += 2 + digits;
  }

  void Decimal(std::uint64_t value) {
    char* text = Room(kNumberChars);
    used_ += static_cast<std::size_t>(std::to_chars(text, text + kNumberChars, value).ptr - text);
  }

  void Flush() {
    WriteOut(buffer_.get(), used_);
    used_ = 0;
  }

 private:
  // Small enough to stay in the caches while it fills.
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;
  static constexpr std::size_t kNumberChars = 24;
  static constexpr std::size_t kBitsPerValue = 64, kBitsPerDigit = 4;
  static constexpr std::uint64_t kDigitMask = 0xF;
  static constexpr char kHexDigits[] = "0123456789ABCDEF";

  // Text that does not fit what is left of the buffer.
  Output& PutLarge(std::string_view text) {
    Flush();
    if (text.size() > kCapacity) {
      WriteOut(text.data(), text.size());
      return *this;
    }
    std::memcpy(buffer_.get(), text.data(), text.size());
    used_ = text.size();
    return *this;
  }

  // Straight to the standard output's file, after whatever stdio holds for
  // it: one system call for a whole buffer.
  static void WriteOut(const char* bytes, std::size_t size) {
    std::fflush(stdout);
    while (size != 0) {
      const ssize_t written = ::write(STDOUT_FILENO, bytes, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // as fwrite to a closed or full output: the rest is lost
      bytes += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  // Where the next `bytes` (at most kCapacity) go; the caller counts what it
  // writes into used_.
  char* Room(std::size_t bytes) {
    if (bytes > kCapacity - used_) Flush();
    return buffer_.get() + used_;
  }

  std::unique_ptr<char[]> buffer_{new char[kCapacity]};
  std::size_t used_ = 0;
};

// A NameString as written in the AML: prefixes, then the segments joined by dots.
void PutName(Output& out, const std::uint8_t* p, std::size_t size) {
  aml::AmlNameParts parts{};
  if (!aml::SplitNameString(p, size, &parts)) {
    out << '?';
    return;
  }
  if (parts.Rooted) out << static_cast<char>(aml::AML_ROOT_CHAR);
  for (std::size_t i = 0; i < parts.ParentPrefixes; ++i) out << static_cast<char>(aml::AML_PARENT_PREFIX_CHAR);
  for (std::size_t s = 0; s < parts.SegmentCount; ++s) {
    if (s) out << '.';
    out << std::string_view(reinterpret_cast<const char*>(parts.Segments + s * aml::kAmlNameSegSize),
                            aml::kAmlNameSegSize);
  }
}

class AmlView {
 public:
  AmlView(EFI_ACPI_SDT_PROTOCOL* sdt, const std::uint8_t* table, std::size_t length, Output& out)
      : sdt_(sdt), table_(table), end_(table + length), out_(out) {}

  // One line per object, children indented two spaces more. Depth 0 is the
  // table handle.
  bool Walk(EFI_ACPI_HANDLE parent, int depth) {
    bool complete = true;
    EFI_ACPI_HANDLE child = nullptr;
    for (;;) {
      EFI_ACPI_HANDLE previous = child;
      EFI_STATUS status = sdt_->GetChild(parent, &child);
      if (status != EFI_SUCCESS) {
        out_.Spaces(2 * static_cast<std::size_t>(depth));
        out_ << "! " << StopText(depth == 0 ? nullptr : parent, previous, status) << '\n';
        if (previous != nullptr) sdt_->Close(previous);
        return false;
      }
      if (previous != nullptr) sdt_->Close(previous);
      if (child == nullptr) return complete;
      out_.Spaces(2 * static_cast<std::size_t>(depth));
      Describe(child, true);
      out_ << '\n';
      complete = Walk(child, depth + 1) && complete;
    }
  }

  // "0x<offset> <OpcodeName>" and, with details, " size=<bytes>" and " name=<NameString>".
  void Describe(EFI_ACPI_HANDLE handle, bool details) {
    EFI_ACPI_DATA_TYPE type = 0;
    const VOID* data = nullptr;
    UINTN opcode_size = 0;
    if (sdt_->GetOption(handle, 0, &type, &data, &opcode_size) != EFI_SUCCESS) {
      out_ << "? (GetOption failed)";
      return;
    }
    const auto* start = static_cast<const std::uint8_t*>(data);
    const aml::AmlOpcodeRow* row = aml::LookupAmlOpcode(start, opcode_size);
    out_.Hex(static_cast<std::uint64_t>(start - table_));
    out_ << ' ' << NameOf(row);
    if (!details || row == nullptr) return;
    // The size: a PkgLength object ends where its PkgLength says, any other
    // where its last option ends. The options needed are read directly (the
    // last one, the name); should one not read, all are read in turn, up
    // to the first that does not, as the protocol's caller would.
    const bool package = (row->Attributes & aml::PkgLengthFollows) != 0;
    const bool named = (row->Attributes & aml::DefinesName) != 0;
    OptionsSeen seen{opcode_size, nullptr, 0};
    if ((row->Attributes & aml::FixedSize) != 0) {
      seen.end += aml::AmlFixedSizeOptionBytes(row);
    } else if (!ReadNeededOptions(handle, row, start, package, named, &seen)) {
      seen = ReadAllOptions(handle, row, start, opcode_size);
    }
    std::size_t size = seen.end;
    if (package) {
      UINT32 package_length = 0;
      aml::DecodePkgLength(start + opcode_size, static_cast<UINTN>(end_ - start) - opcode_size, &package_length);
      size = opcode_size + package_length;
    }
    out_ << " size=";
    out_.Decimal(size);
    if (named && seen.name != nullptr) {
      out_ << " name=";
      PutName(out_, seen.name, seen.name_size);
    }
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

  // Where an object's options end (from its first byte) and the NameString
  // it defines, if any.
  struct OptionsSeen {
    std::size_t end;
    const std::uint8_t* name;
    std::size_t name_size;
  };

  // The last option that holds a NameString of the object's own (the name
  // it defines: an alias's is its second); 0 for none.
  static UINTN DefinedNameOption(const aml::AmlOpcodeRow* row) {
    for (UINTN index = row->ArgCount; index > 0; --index)
      if (row->ArgKinds[index - 1] == aml::ArgNameString) return index;
    return 0;
  }

  // Reads option `index`; false when it does not read or is not there.
  bool ReadOption(EFI_ACPI_HANDLE handle, UINTN index, EFI_ACPI_DATA_TYPE* type, const std::uint8_t** data,
                  std::size_t* size) {
    const VOID* option = nullptr;
    UINTN option_size = 0;
    if (sdt_->GetOption(handle, index, type, &option, &option_size) != EFI_SUCCESS ||
        *type == EFI_ACPI_DATA_TYPE_NONE)
      return false;
    *data = static_cast<const std::uint8_t*>(option);
    *size = option_size;
    return true;
  }

  // The options the line shows: the last (for the end of an object without
  // a PkgLength) and the defined name (read again when it is the last, as
  // an alias's is). False when one of them does not read.
  bool ReadNeededOptions(EFI_ACPI_HANDLE handle, const aml::AmlOpcodeRow* row, const std::uint8_t* start,
                         bool package, bool named, OptionsSeen* seen) {
    EFI_ACPI_DATA_TYPE type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!package && row->ArgCount != 0) {
      if (!ReadOption(handle, row->ArgCount, &type, &data, &size)) return false;
      seen->end = static_cast<std::size_t>(data + size - start);
    }
    if (const UINTN index = named ? DefinedNameOption(row) : 0; index != 0) {
      if (!ReadOption(handle, index, &type, &data, &size)) return false;
      if (type == EFI_ACPI_DATA_TYPE_NAME_STRING) {
        seen->name = data;
        seen->name_size = size;
      }
    }
    return true;
  }

  // Every option in turn, up to the first that does not read.
  OptionsSeen ReadAllOptions(EFI_ACPI_HANDLE handle, const aml::AmlOpcodeRow* row, const std::uint8_t* start,
                             std::size_t opcode_size) {
    OptionsSeen seen{opcode_size, nullptr, 0};
    EFI_ACPI_DATA_TYPE type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    for (UINTN index = 1; ReadOption(handle, index, &type, &data, &size); ++index) {
      seen.end = static_cast<std::size_t>(data + size - start);
      if (type == EFI_ACPI_DATA_TYPE_NAME_STRING && row->ArgKinds[index - 1] == aml::ArgNameString) {
        seen.name = data;
        seen.name_size = size;
      }
    }
    return seen;
  }

  // The row's name, measured once per row.
  std::string_view NameOf(const aml::AmlOpcodeRow* row) {
    if (row == nullptr) return aml::AmlOpcodeName(row);
    std::string_view& name = names_[static_cast<std::size_t>(row - aml::AmlOpcodeRows)];
    if (name.empty()) name = aml::AmlOpcodeName(row);
    return name;
  }

  EFI_ACPI_SDT_PROTOCOL* sdt_;
  std::array<std::string_view, aml::kAmlOpcodeRowCount> names_{};
  const std::uint8_t* table_;
  const std::uint8_t* end_;
  Output& out_;
};

// Starts acpi_manager on the platform, installs the table and prints it.
int ShowTable(Platform& platform, const std::vector<std::string>& args, std::vector<std::uint8_t>& table) {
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
  Output out;
  AmlView view(sdt, reinterpret_cast<const std::uint8_t*>(key), table.size(), out);
  if (args.size() == 1) {
    view.Walk(root, 0);
  } else {
    for (std::size_t i = 1; i < args.size(); ++i) {
      EFI_ACPI_HANDLE found = nullptr;
      status = sdt->FindPath(root, const_cast<char*>(args[i].c_str()), &found);
      out << args[i] << ": ";
      if (status != EFI_SUCCESS) {
        out << "invalid path (status ";
        out.Hex(status);
        out << ")\n";
      } else if (found == nullptr) {
        out << "not found\n";
      } else {
        view.Describe(found, false);
        out << '\n';
        sdt->Close(found);
      }
    }
  }
  out.Flush();
  sdt->Close(root);
  if (!platform.faults().empty()) {
    std::fprintf(stderr, "dxesim aml: platform faults:\n%s", platform.faults().Describe().c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunAmlCommand(const std::vector<std::string>& args, AmlPlatformEnd end) {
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

  // The default board's RAM; a walk goes through tens of MiB of it (its
  // closed handles wait in the pool's quarantine), hence the huge pages.
  PlatformOptions options;
  options.huge_pages = true;
  auto platform = std::make_unique<Platform>(options);
  const int status = ShowTable(*platform, args, table);
  if (end == AmlPlatformEnd::kProcessExit) Platform::LeaveToExit(std::move(platform));
  return status;
}

}  // namespace dxesim
