// Every driver must be a genuine UEFI boot-service driver image: PE32+ for
// x86-64, subsystem 11, an entry point, base relocations, no imports and no
// C++ runtime (no static-constructor or TLS sections).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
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

class FirmwareImage : public ::testing::TestWithParam<const char*> {};

TEST_P(FirmwareImage, IsABootServiceDriverImage) {
  std::filesystem::path image = std::filesystem::path(DXESIM_FIRMWARE_DIR) / GetParam() / (std::string(GetParam()) + ".efi");
  ASSERT_TRUE(std::filesystem::exists(image)) << image << " missing: build the firmware preset first";
  const auto size = std::filesystem::file_size(image);
  std::printf("%s.efi: %llu bytes\n", GetParam(), static_cast<unsigned long long>(size));
  RecordProperty("image_size_bytes", std::to_string(size));

  PeFacts pe = ReadPe(image);
  ASSERT_FALSE(pe.fields.empty()) << "llvm-readobj could not read " << image;
  EXPECT_NE(pe.fields["Machine"].find("IMAGE_FILE_MACHINE_AMD64"), std::string::npos) << pe.fields["Machine"];
  EXPECT_EQ(Number(pe.fields["Magic"]), 0x20Bu) << "not PE32+";
  EXPECT_NE(pe.fields["Subsystem"].find("(0xB)"), std::string::npos) << pe.fields["Subsystem"];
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

INSTANTIATE_TEST_SUITE_P(Drivers, FirmwareImage, ::testing::Values("acpi_manager", "southbridge_init", "northbridge_init"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
