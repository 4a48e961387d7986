// The genuine firmware images on a UEFI implementation nobody here wrote
// (U-Boot under QEMU), and a real operating system (Debian's Linux kernel)
// reading what they publish. The loader prints, before it starts the
// kernel, every table the drivers published (signature, address, length);
// the tests read the kernel's own log and check that it found our RSDP
// through the configuration table, listed exactly those tables at those
// addresses and lengths, loaded our AML without complaint, and started as
// many processors as our MADT lists. New tables (MCFG and the others) are
// checked as soon as a driver publishes them.
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kSkipStatus = 77;  // the script's "cannot run here"

struct Table {
  std::string signature;
  unsigned long long address = 0;
  unsigned long long length = 0;
  std::string oem_id;
};

std::ostream& operator<<(std::ostream& os, const Table& t) {
  return os << t.signature << " at 0x" << std::hex << t.address << " length 0x" << t.length << std::dec;
}

// One QEMU run: its exit status, what the script said, the serial log.
struct BootRun {
  int status = -1;
  std::string messages;
  std::string log;
};

// kTimeoutSeconds bounds one run, generously: QEMU emulates in software and
// shares the machine with the other tests (a run alone takes a few seconds).
constexpr int kTimeoutSeconds = 180;
const char* const kDefaultOrder = "acpi_manager,southbridge_init,northbridge_init";

BootRun Boot(const std::string& name, const std::string& kernel_args, const std::string& order = kDefaultOrder) {
  BootRun run;
  const std::string log_name = name + ".log";
  std::string command = std::string(DXESIM_PYTHON) + " '" + DXESIM_QEMU_BOOT_SCRIPT + "' --firmware-dir '" +
                        DXESIM_FIRMWARE_DIR + "' --kernel-dir '" + DXESIM_QEMU_KERNEL_DIR + "' --out '" +
                        DXESIM_QEMU_OUT_DIR + "' --log-name " + log_name + " --kernel-args '" + kernel_args + "' --order " + order +
                        " --timeout " + std::to_string(kTimeoutSeconds) + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) run.messages += buffer.data();
  const int raw = pclose(pipe.release());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream log(std::filesystem::path(DXESIM_QEMU_OUT_DIR) / log_name, std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  run.log = text.str();
  std::erase(run.log, '\r');
  return run;
}

std::vector<std::smatch> Matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::smatch> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    out.push_back(*it);
  }
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// "dxesim-loader: table FACP 0x000000001DCA7860 0x000114 _KEWO_"
std::vector<Table> LoaderTables(const std::string& log, const std::string& kind = "table") {
  std::vector<Table> tables;
  const std::regex line("dxesim-loader: " + kind + R"( (.{4}) 0x([0-9A-F]+) 0x([0-9A-F]+)(?: (.{6}))?\n)");
  for (const std::smatch& m : Matches(log, line)) {
    tables.push_back({m[1], std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16), m[4]});
  }
  return tables;
}

// "ACPI: FACP 0x000000001DCA7860 000114 (v06 _KEWO_ Notebook ...)" and
// "ACPI: FACS 0x000000001DCDD0C0 000040"
std::vector<Table> KernelTables(const std::string& log) {
  std::vector<Table> tables;
  const std::regex line(R"(\] ACPI: (\S{4}) 0x([0-9A-F]{16}) ([0-9A-F]{6})(?: \(v\d\d (.{6}))?)");
  for (const std::smatch& m : Matches(log, line)) {
    tables.push_back({m[1] == "RSDP" ? "RSD " : std::string(m[1]), std::stoull(m[2], nullptr, 16),
                      std::stoull(m[3], nullptr, 16), m[4]});
  }
  return tables;
}

std::optional<unsigned long long> Number(const std::string& log, const std::string& pattern, int base = 10) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(pattern))) return std::nullopt;
  return std::stoull(m[1], nullptr, base);
}

class QemuBoot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists(std::filesystem::path(DXESIM_FIRMWARE_DIR) / "boards/qemu/qemu_loader.efi")) {
      skip_reason_ = "the firmware images are not built (firmware preset)";
      return;
    }
    acpi_ = Boot("serial", "");
    if (acpi_.status == kSkipStatus) skip_reason_ = acpi_.messages;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << "QEMU boot skipped: " << skip_reason_;
    ASSERT_EQ(acpi_.status, 0) << "the kernel did not reach its root mount:\n" << acpi_.messages;
  }

  static inline BootRun acpi_;
  static inline std::string skip_reason_;
};

TEST_F(QemuBoot, LoaderStartsTheImagesThroughTheRealUefi) {
  for (const char* image : {"qemu_board_support", "acpi_manager"}) {
    EXPECT_NE(acpi_.log.find(std::string("dxesim-loader: start \\") + image + ".efi status 0x0\n"), std::string::npos)
        << image << " did not start with EFI_SUCCESS";
  }
  for (const char* group : {"end-of-dxe", "ready-to-boot"}) {
    EXPECT_NE(acpi_.log.find(std::string("dxesim-loader: signal ") + group + " status 0x0\n"), std::string::npos)
        << group;
  }
}

TEST_F(QemuBoot, KernelFindsOurRsdpThroughTheConfigurationTable) {
  std::vector<Table> loader = LoaderTables(acpi_.log);
  ASSERT_FALSE(loader.empty()) << "the loader printed no published table";
  ASSERT_EQ(loader[0].signature, "RSD ");
  EXPECT_EQ(loader[0].oem_id, "_KEWO_");
  // The EFI stub reports the configuration table's ACPI entries ...
  std::optional<unsigned long long> efi_acpi20 = Number(acpi_.log, R"(efi: .*ACPI 2\.0=0x([0-9a-f]+))", 16);
  ASSERT_TRUE(efi_acpi20) << "the kernel saw no ACPI 2.0 entry in the configuration table";
  EXPECT_EQ(*efi_acpi20, loader[0].address);
  // ... and the kernel takes its RSDP from there.
  std::vector<Table> kernel = KernelTables(acpi_.log);
  ASSERT_FALSE(kernel.empty()) << "the kernel listed no ACPI table";
  EXPECT_EQ(kernel[0].signature, "RSD ");
  EXPECT_EQ(kernel[0].address, loader[0].address);
  EXPECT_EQ(kernel[0].oem_id, "_KEWO_");
}

// The kernel listed each table the loader saw published, at its address and
// with its length and OEM ID, and no table the drivers did not publish.
void ExpectKernelListsExactly(const std::vector<Table>& kernel, const std::vector<Table>& loader) {
  for (const Table& ours : loader) {
    bool listed = false;
    for (const Table& seen : kernel) {
      if (seen.signature != ours.signature || seen.address != ours.address) continue;
      listed = true;
      EXPECT_EQ(seen.length, ours.length) << ours;
      if (!ours.oem_id.empty()) EXPECT_EQ(Trim(seen.oem_id), Trim(ours.oem_id)) << ours;
    }
    EXPECT_TRUE(listed) << "the kernel did not list " << ours;
  }
  for (const Table& seen : kernel) {
    bool ours = false;
    for (const Table& t : loader) ours = ours || (seen.signature == t.signature && seen.address == t.address);
    EXPECT_TRUE(ours) << "the kernel listed " << seen << ", which the drivers did not publish";
  }
}

std::set<std::string> Signatures(const std::vector<Table>& tables) {
  std::set<std::string> out;
  for (const Table& t : tables) out.insert(t.signature);
  return out;
}

TEST_F(QemuBoot, KernelListsEveryPublishedTableWhereTheDriversPutIt) {
  std::vector<Table> loader = LoaderTables(acpi_.log);
  const std::set<std::string> published = Signatures(loader);
  for (const char* always : {"RSD ", "XSDT", "FACP", "DSDT", "FACS", "APIC", "FPDT", "WSMT", "SSDT"}) {
    EXPECT_TRUE(published.contains(always)) << "the drivers published no " << always;
  }
  ExpectKernelListsExactly(KernelTables(acpi_.log), loader);
}

// The ACPI 1.0 tree (RSDT, the 132-byte FADT and what they name), read by a
// kernel told acpi=rsdt.
TEST_F(QemuBoot, KernelReadsTheRsdtTreeWhereTheDriversPutIt) {
  std::vector<Table> loader = LoaderTables(acpi_.log, "rsdt-table");
  if (loader.empty()) GTEST_SKIP() << "the drivers published no RSDT beside the XSDT";
  EXPECT_TRUE(Signatures(loader).contains("RSDT"));
  const BootRun rsdt = Boot("serial-rsdt", "acpi=rsdt", "northbridge_init,southbridge_init,acpi_manager");
  ASSERT_EQ(rsdt.status, 0) << "the kernel did not reach its root mount:\n" << rsdt.messages;
  ExpectKernelListsExactly(KernelTables(rsdt.log), LoaderTables(rsdt.log, "rsdt-table"));
  EXPECT_EQ(rsdt.log.find("ACPI Error"), std::string::npos);
  EXPECT_EQ(rsdt.log.find("ACPI BIOS Error"), std::string::npos);
}

TEST_F(QemuBoot, KernelLoadsOurAmlWithoutComplaint) {
  for (const char* complaint : {"ACPI Error", "ACPI Warning", "ACPI BIOS Error", "ACPI BIOS Warning",
                                "Incorrect checksum", "Invalid checksum", "[Firmware Bug]: ACPI",
                                "Table length", "bad length"}) {
    EXPECT_EQ(acpi_.log.find(complaint), std::string::npos) << "the kernel says \"" << complaint << "\"";
  }
  std::size_t ssdts = 0;
  for (const Table& t : LoaderTables(acpi_.log)) ssdts += t.signature == "SSDT";
  std::optional<unsigned long long> loaded = Number(acpi_.log, R"(ACPI: (\d+) ACPI AML tables successfully acquired and loaded)");
  ASSERT_TRUE(loaded) << "the kernel loaded no AML table";
  EXPECT_EQ(*loaded, 1 + ssdts) << "the DSDT and every SSDT";
  EXPECT_NE(acpi_.log.find("ACPI: Interpreter enabled"), std::string::npos);
}

TEST_F(QemuBoot, KernelBringsUpTheProcessorsOurMadtLists) {
  std::optional<unsigned long long> listed = Number(acpi_.log, R"(dxesim-loader: madt-processors (\d+))");
  ASSERT_TRUE(listed) << "the loader found no MADT";
  EXPECT_EQ(*listed, 4u) << "QEMU runs with -smp 4";
  EXPECT_NE(acpi_.log.find("ACPI: Using ACPI (MADT) for SMP configuration information"), std::string::npos);
  EXPECT_EQ(Number(acpi_.log, R"(smp: Brought up \d+ nodes?, (\d+) CPUs)"), listed);
}

std::size_t Count(const std::string& text, const std::regex& pattern) {
  return std::size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// A legacy operating system's view: the kernel with acpi=off scans the BIOS
// region, finds our MP floating pointer (which points at the table the
// configuration table names) and lists the processors, buses and I/O APICs
// of our MP table.
TEST_F(QemuBoot, KernelWithoutAcpiReadsOurMpTable) {
  std::smatch table;
  if (!std::regex_search(acpi_.log, table,
                         std::regex(R"(dxesim-loader: mp-table 0x([0-9A-F]+) 0x[0-9A-F]+ processors (\d+) buses (\d+) io-apics (\d+)\n)"))) {
    GTEST_SKIP() << "the drivers published no MP table";
  }
  const unsigned long long address = std::stoull(table[1], nullptr, 16);
  const std::size_t processors = std::stoul(table[2]), buses = std::stoul(table[3]), io_apics = std::stoul(table[4]);
  EXPECT_EQ(processors, 4u) << "QEMU runs with -smp 4";

  const BootRun legacy = Boot("serial-mptable", "acpi=off apic=verbose");
  ASSERT_EQ(legacy.status, 0) << "the kernel did not reach its root mount:\n" << legacy.messages;
  std::optional<unsigned long long> pointer =
      Number(legacy.log, R"(dxesim-loader: mp-floating-pointer 0x([0-9A-F]+) 0x[0-9A-F]+\n)", 16);
  std::optional<unsigned long long> points_at =
      Number(legacy.log, R"(dxesim-loader: mp-floating-pointer 0x[0-9A-F]+ 0x([0-9A-F]+)\n)", 16);
  ASSERT_TRUE(pointer && points_at) << "no MP floating pointer in the BIOS region";
  EXPECT_EQ(points_at, Number(legacy.log, R"(dxesim-loader: mp-table 0x([0-9A-F]+) )", 16))
      << "the floating pointer names the table of the configuration table";
  EXPECT_EQ(Number(legacy.log, R"(dxesim-loader: mp-table 0x([0-9A-F]+) )", 16), address) << "same table on both boots";
  EXPECT_EQ(Number(legacy.log, R"(found SMP MP-table at \[mem 0x([0-9a-f]+)-)", 16), pointer);
  EXPECT_NE(legacy.log.find("MPTABLE: OEM ID: "), std::string::npos);
  EXPECT_EQ(Count(legacy.log, std::regex(R"(\] Processor #\d+)")), processors);
  EXPECT_EQ(Count(legacy.log, std::regex(R"(\] Bus #\d+ is )")), buses);
  EXPECT_EQ(Count(legacy.log, std::regex(R"(\] IOAPIC\[\d+\]: apic_id)")), io_apics);
  EXPECT_EQ(Number(legacy.log, R"(smp: Brought up \d+ nodes?, (\d+) CPUs)"), processors);
  for (const char* complaint : {"BIOS bug", "MP-BIOS bug", "MPTABLE: no processors", "Unknown bustype"}) {
    EXPECT_EQ(legacy.log.find(complaint), std::string::npos) << "the kernel says \"" << complaint << "\"";
  }
  EXPECT_EQ(legacy.log.find("ACPI: RSDP"), std::string::npos) << "acpi=off still read the ACPI tables";
}

}  // namespace
