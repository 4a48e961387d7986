// Every driver must be a genuine UEFI boot-service driver image (the QEMU
// board's loader an application image): PE32+ for x86-64, subsystem 11
// (10), an entry point, base relocations, no imports and no C++ runtime (no
// static-constructor or TLS sections). No image may use a
// floating-point or vector register: a UEFI core need not enable SSE before
// it calls a driver, and the images are built with general-purpose
// registers only.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PeFacts {
  std::map<std::string, std::string> fields;  // "Key: Value" lines of llvm-readobj
  std::vector<std::string> sections;
};

std::string Run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

PeFacts ReadPe(const std::filesystem::path& image) {
  PeFacts facts;
  std::string text = Run(std::string(LLVM_READOBJ) + " --file-headers --sections '" + image.string() + "'");
  std::regex field(R"(^\s*([A-Za-z0-9]+): (.*)$)");
  std::regex section_name(R"(^\s*Name: (\S+))");
  std::istringstream lines(text);
  std::string line;
  bool in_sections = false;
  while (std::getline(lines, line)) {
    if (line.find("Sections [") != std::string::npos) in_sections = true;
    std::smatch m;
    if (in_sections && std::regex_search(line, m, section_name)) facts.sections.push_back(m[1]);
    if (!in_sections && std::regex_match(line, m, field)) facts.fields.emplace(m[1], m[2]);
  }
  return facts;
}

unsigned long long Number(const std::string& text) {
  std::smatch m;
  std::regex hex(R"(0x([0-9A-Fa-f]+))");
  if (std::regex_search(text, m, hex)) return std::stoull(m[1], nullptr, 16);
  return std::stoull(text);
}

// One line of llvm-objdump's disassembly: address, mnemonic, operands and
// the address a rip-relative operand resolves to.
struct Instruction {
  std::uint64_t address = 0;
  std::string mnemonic;
  std::string operands;
  std::optional<std::uint64_t> target;
};

std::string Objdump(const std::filesystem::path& image, std::uint64_t start, std::uint64_t stop) {
  std::ostringstream command;
  command << LLVM_OBJDUMP << " -d --no-show-raw-insn --start-address=0x" << std::hex << start
          << " --stop-address=0x" << stop << " '" << image.string() << "'";
  return Run(command.str());
}

std::vector<Instruction> Disassemble(const std::filesystem::path& image, std::uint64_t start, std::uint64_t stop) {
  std::vector<Instruction> out;
  std::regex line_form(R"(^\s*([0-9a-f]+):\s+(\S+)\s*([^#]*?)\s*(?:#\s*0x([0-9a-f]+).*)?$)");
  std::istringstream lines(Objdump(image, start, stop));
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) continue;
    Instruction insn;
    insn.address = std::stoull(m[1], nullptr, 16);
    insn.mnemonic = m[2];
    insn.operands = m[3];
    if (m[4].matched) insn.target = std::stoull(m[4], nullptr, 16);
    out.push_back(insn);
  }
  return out;
}

// The code section as it lies in the image: its address and bytes.
struct CodeSection {
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
};

std::optional<CodeSection> ReadCodeSection(const std::filesystem::path& image) {
  std::string text = Run(std::string(LLVM_READOBJ) + " --file-headers --sections '" + image.string() + "'");
  std::smatch m;
  std::regex base(R"(ImageBase: (0x[0-9A-Fa-f]+))");
  std::regex text_section(
      R"(Name: \.text [^\n]*\n\s*VirtualSize: (0x[0-9A-Fa-f]+)\n\s*VirtualAddress: (0x[0-9A-Fa-f]+)\n\s*RawDataSize: ([0-9]+)\n\s*PointerToRawData: (0x[0-9A-Fa-f]+))");
  if (!std::regex_search(text, m, base)) return std::nullopt;
  const std::uint64_t image_base = Number(m[1]);
  if (!std::regex_search(text, m, text_section)) return std::nullopt;
  const std::uint64_t size = std::min(Number(m[1]), Number(m[3]));
  CodeSection code;
  code.address = image_base + Number(m[2]);
  std::ifstream file(image, std::ios::binary);
  std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::uint64_t offset = Number(m[4]);
  if (offset + size > whole.size()) return std::nullopt;
  code.bytes.assign(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                    whole.begin() + static_cast<std::ptrdiff_t>(offset + size));
  return code;
}

// clang puts a switch's jump table into the code section, right after the
// function: 32-bit offsets from the table's start back into the function,
// reached by "leaq table(%rip), %base; movslq (%base,%index,4), ...; jmpq *".
// A linear disassembly reads those words as instructions, so the check
// leaves them out: the table runs while its words lead back into the code
// before it.
std::map<std::uint64_t, std::uint64_t> JumpTables(const std::vector<Instruction>& code, const CodeSection& section) {
  constexpr std::size_t kDispatchWindow = 6;  // lea, movslq, add, jmp and a spare or two
  std::set<std::uint64_t> bases;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i].mnemonic != "leaq" || !code[i].target || code[i].operands.find("(%rip)") == std::string::npos) continue;
    bool indexed_load = false;
    for (std::size_t j = i + 1; j < code.size() && j <= i + kDispatchWindow; ++j) {
      if (code[j].mnemonic == "movslq" && code[j].operands.find(",4)") != std::string::npos) indexed_load = true;
      if (indexed_load && code[j].mnemonic == "jmpq" && code[j].operands.rfind("*%", 0) == 0) {
        bases.insert(*code[i].target);
        break;
      }
    }
  }
  std::map<std::uint64_t, std::uint64_t> tables;  // start -> end
  for (std::uint64_t start : bases) {
    if (start < section.address) continue;
    std::uint64_t end = start;
    while (end + sizeof(std::int32_t) <= section.address + section.bytes.size()) {
      std::int32_t offset;
      std::memcpy(&offset, &section.bytes[end - section.address], sizeof offset);
      const std::int64_t destination = static_cast<std::int64_t>(start) + offset;
      if (offset >= 0 || destination < static_cast<std::int64_t>(section.address)) break;
      end += sizeof offset;
    }
    tables[start] = std::max(tables[start], end);
  }
  return tables;
}

// An instruction a general-purpose-registers-only build excludes: x87, MMX,
// SSE, AVX or AVX-512 (their registers, the x87 "f" mnemonics, the control
// and state instructions of those units).
bool UsesFloatingPointOrVectorState(const Instruction& insn) {
  static const std::regex vector_register(R"(%([xyz]mm[0-9]+|mm[0-7]|st|k[0-7])\b)");
  static const std::set<std::string> state_instructions = {
      "emms", "ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "vzeroupper", "vzeroall", "fxsave", "fxsave64",
      "fxrstor", "fxrstor64", "xsave", "xsave64", "xsaveopt", "xrstor", "xrstor64", "wait"};
  return std::regex_search(insn.operands, vector_register) || insn.mnemonic.rfind('f', 0) == 0 ||
         state_instructions.contains(insn.mnemonic);
}

// One image of the firmware target: its name, its path in the build folder
// and its PE subsystem.
struct ImageKind {
  const char* name;
  const char* path;
  const char* subsystem;  // as llvm-readobj prints its number
};
constexpr const char* kBootServiceDriver = "(0xB)";
constexpr const char* kApplication = "(0xA)";

void PrintTo(const ImageKind& kind, std::ostream* os) { *os << kind.path; }

std::filesystem::path ImagePath(const ImageKind& kind) { return std::filesystem::path(DXESIM_FIRMWARE_DIR) / kind.path; }

class FirmwareImage : public ::testing::TestWithParam<ImageKind> {};

TEST_P(FirmwareImage, IsAUefiImageOfItsSubsystem) {
  std::filesystem::path image = ImagePath(GetParam());
  ASSERT_TRUE(std::filesystem::exists(image)) << image << " missing: build the firmware preset first";
  const auto size = std::filesystem::file_size(image);
  std::printf("%s.efi: %llu bytes\n", GetParam().name, static_cast<unsigned long long>(size));
  RecordProperty("image_size_bytes", std::to_string(size));

  PeFacts pe = ReadPe(image);
  ASSERT_FALSE(pe.fields.empty()) << "llvm-readobj could not read " << image;
  EXPECT_NE(pe.fields["Machine"].find("IMAGE_FILE_MACHINE_AMD64"), std::string::npos) << pe.fields["Machine"];
  EXPECT_EQ(Number(pe.fields["Magic"]), 0x20Bu) << "not PE32+";
  EXPECT_NE(pe.fields["Subsystem"].find(GetParam().subsystem), std::string::npos) << pe.fields["Subsystem"];
  EXPECT_NE(Number(pe.fields["AddressOfEntryPoint"]), 0u) << "no entry point";
  EXPECT_GT(Number(pe.fields["BaseRelocationTableSize"]), 0u) << "no base relocations";
  EXPECT_EQ(Number(pe.fields["ImportTableSize"]), 0u) << "the image imports something";
  EXPECT_EQ(Number(pe.fields["TLSTableSize"]), 0u) << "thread-local storage needs a C runtime";
  for (const std::string& name : pe.sections) {
    EXPECT_NE(name.rfind(".CRT", 0), 0u) << "static constructors or destructors in section " << name;
    EXPECT_NE(name, ".idata") << "import section";
    EXPECT_NE(name, ".tls") << "thread-local section";
  }
}

// The AML opcode names are for the tool: the driver's parser never needs them.
TEST(AcpiManagerImage, CarriesNoAmlOpcodeNames) {
  std::filesystem::path image = std::filesystem::path(DXESIM_FIRMWARE_DIR) / "acpi_manager" / "acpi_manager.efi";
  std::ifstream in(image, std::ios::binary);
  ASSERT_TRUE(in) << image << " missing: build the firmware preset first";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* name : {"DeviceOp", "ScopeOp", "LeadNameChar"}) EXPECT_EQ(bytes.find(name), std::string::npos) << name;
}

TEST_P(FirmwareImage, UsesNoFloatingPointOrVectorInstruction) {
  std::filesystem::path image = ImagePath(GetParam());
  ASSERT_TRUE(std::filesystem::exists(image)) << image << " missing: build the firmware preset first";
  std::optional<CodeSection> section = ReadCodeSection(image);
  ASSERT_TRUE(section.has_value()) << "no code section in " << image;
  const std::uint64_t section_end = section->address + section->bytes.size();
  std::vector<Instruction> whole = Disassemble(image, section->address, section_end);
  ASSERT_FALSE(whole.empty()) << "llvm-objdump could not disassemble " << image;

  // Disassemble again around the jump tables, so that decoding starts afresh
  // after each one.
  std::uint64_t from = section->address;
  std::size_t checked = 0;
  auto check = [&](std::uint64_t stop) {
    if (stop <= from) return;
    for (const Instruction& insn : Disassemble(image, from, stop)) {
      ++checked;
      EXPECT_FALSE(UsesFloatingPointOrVectorState(insn))
          << GetParam().name << " at 0x" << std::hex << insn.address << ": " << insn.mnemonic << " " << insn.operands;
    }
  };
  for (const auto& [start, end] : JumpTables(whole, *section)) {
    check(start);
    from = std::max(from, end);
  }
  check(section_end);
  EXPECT_GT(checked, 0u);
}

// acpi_manager, the MP table's code in it, is built to fit in 32 KiB.
TEST(FirmwareImageSize, AcpiManagerFitsIn32KiB) {
  constexpr std::uintmax_t kAcpiManagerCeiling = 32 * 1024;
  const std::filesystem::path image = std::filesystem::path(DXESIM_FIRMWARE_DIR) / "acpi_manager/acpi_manager.efi";
  ASSERT_TRUE(std::filesystem::exists(image)) << image << " missing: build the firmware preset first";
  EXPECT_LE(std::filesystem::file_size(image), kAcpiManagerCeiling);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FirmwareImage,
    ::testing::Values(ImageKind{"acpi_manager", "acpi_manager/acpi_manager.efi", kBootServiceDriver},
                      ImageKind{"southbridge_init", "southbridge_init/southbridge_init.efi", kBootServiceDriver},
                      ImageKind{"northbridge_init", "northbridge_init/northbridge_init.efi", kBootServiceDriver},
                      // The QEMU board's support driver and its loader application.
                      ImageKind{"qemu_board_support", "boards/qemu/qemu_board_support.efi", kBootServiceDriver},
                      ImageKind{"qemu_loader", "boards/qemu/qemu_loader.efi", kApplication}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
