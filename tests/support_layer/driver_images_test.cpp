// The real driver images: what they export, and the progress codes their
// start reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dxesim/images.h"
#include "dxesim/status_codes.h"
#include "probe_fixture.h"
#include "support/status_code.h"

namespace dxesim::testing {
namespace {

// Names of the dynamic symbols an image defines, as llvm-nm lists them.
std::vector<std::string> ExportedSymbols(const std::string& image) {
  std::string path = std::string(DXESIM_IMAGE_DIR) + "/" + image + ".so";
  // Error output is merged into the listing, so when the tool fails its message appears among the
  // symbols and in the failure text instead of vanishing.
  std::string command = std::string(LLVM_NM) + " -D --defined-only --format=just-symbols '" + path + "' 2>&1";
  // The deleter is pclose, which also waits for the command to end; it is not run when popen
  // returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<std::string> symbols;
  // An empty list fails the comparison with the expected single symbol, so a command that cannot
  // be started does not pass unnoticed.
  if (pipe == nullptr) return symbols;
  char line[512];
  // A line longer than 511 characters arrives in several pieces, and each piece would count as a
  // symbol of its own.
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string symbol(line);
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == '\r')) symbol.pop_back();
    if (!symbol.empty()) symbols.push_back(symbol);
  }
  return symbols;
}

class DriverExportsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DriverExportsTest, OnlyTheEntryPointIsExported) {
  std::vector<std::string> symbols = ExportedSymbols(GetParam());
  std::ostringstream listed;
  for (const std::string& s : symbols) listed << "  " << s << "\n";
  // Comparing the whole list catches a missing entry point as well as an additional export.
  EXPECT_EQ(symbols, std::vector<std::string>{"DriverEntry"}) << GetParam() << " exports:\n" << listed.str();
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverExportsTest,
                         ::testing::Values("acpi_manager", "southbridge_init", "northbridge_init"));

class DriverStartTest : public PlatformTest {
 protected:
  // Progress codes reported by `image`, in order.
  std::vector<std::pair<UINT32, UINT32>> CodesOf(const std::string& image) {
    std::vector<std::pair<UINT32, UINT32>> codes;
    // Reports from other callers are skipped, so codes from the host or another image do not
    // disturb the order being checked.
    for (const StatusReport& r : platform().status_codes().Reports())
      if (r.caller == image) codes.emplace_back(r.type, r.value);
    return codes;
  }
  EFI_STATUS StartImage(const std::string& name) {
    int index = LoadTestImage(platform(), name);
    EXPECT_GE(index, 0) << platform().faults().Describe();
    // EXPECT_GE lets the function go on, so a failed load is turned into an error status here
    // instead of starting a negative index.
    return index < 0 ? EFI_LOAD_ERROR : platform().images().Start(index);
  }
};

// Compares a prefix: codes after the expected ones are allowed, and an empty expectation matches
// anything. The size check also keeps codes[i] in range.
bool StartsWith(const std::vector<std::pair<UINT32, UINT32>>& codes,
                const std::vector<support::DRIVER_STATUS_CODE>& expected) {
  if (codes.size() < expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (codes[i] != std::pair<UINT32, UINT32>(expected[i].Type, expected[i].Value)) return false;
  return true;
}

TEST_F(DriverStartTest, SouthbridgeReportsItsStartCodesInOrder) {
  EXPECT_EQ(StartImage("southbridge_init"), EFI_SUCCESS);
  std::vector<std::pair<UINT32, UINT32>> codes = CodesOf("southbridge_init");
  // The start code comes first; the end of early initialisation follows later.
  ASSERT_FALSE(codes.empty());
  // front() needs a non-empty list, which is why the check above is an ASSERT.
  EXPECT_EQ(codes.front(), std::make_pair(EFI_PROGRESS_CODE, 0x00068008u));
  bool setup_reported = false;
  // Searches the whole list instead of a fixed position. As the first code was just shown to be a
  // different one, a match here must come after it.
  for (const auto& c : codes) setup_reported |= c == std::make_pair(EFI_PROGRESS_CODE, 0x0006800Au);
  EXPECT_TRUE(setup_reported);
}

TEST_F(DriverStartTest, NorthbridgeReportsItsStartCodeFirst) {
  EXPECT_EQ(StartImage("northbridge_init"), EFI_SUCCESS);
  EXPECT_TRUE(StartsWith(CodesOf("northbridge_init"), {support::kNorthbridgeProgressCode}));
}

TEST_F(DriverStartTest, AMissingStatusCodeServiceDoesNotStopTheDrivers) {
  // Removed before either image is loaded, so neither can have found the service earlier.
  platform().status_codes().Remove();
  EXPECT_EQ(StartImage("southbridge_init"), EFI_SUCCESS);
  EXPECT_EQ(StartImage("northbridge_init"), EFI_SUCCESS);
  // Shows that the service really was out of reach; without this the two successes could come from
  // a normal start.
  EXPECT_TRUE(platform().status_codes().Reports().empty());
}

}  // namespace
}  // namespace dxesim::testing
