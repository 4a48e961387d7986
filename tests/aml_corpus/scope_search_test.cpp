// Scopes nested in scopes, resolved as the operating system resolves them: a
// Scope whose one-segment name is no child of the current scope opens the
// nearest ancestor's child of that name (Scope (_SB) inside Scope (\_SB) is
// \_SB again); several segments, prefixes and names found nowhere are taken
// as written. FindPath through the SDT protocol and `dxesim aml` are checked
// against the namespace acpiexec builds from the same compiled table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../sdt/sdt_fixture.h"
#include "reference.h"

namespace {

struct ScopeCase {
  const char* path;
  const char* listed;  // acpiexec's type for the path, or "" when it lists nothing there
  const char* found;   // the opcode FindPath from the table handle opens, or "" for none
};

constexpr ScopeCase kCases[] = {
    // Scope (_SB) inside Scope (\_SB): its objects are \_SB's.
    {"\\_SB_.SRTC", "Device", "DeviceOp"},
    {"\\_SB_.SRTC._HID", "String", "NameOp"},
    {"\\_SB_._SB_.SRTC", "", ""},
    // Scope (EC0) inside LPCB opens PCI0's sibling \_SB.EC0.
    {"\\_SB_.EC0_.ECLP", "Integer", "NameOp"},
    {"\\_SB_.EC0_._HID", "String", "NameOp"},
    {"\\_SB_.PCI0.LPCB.EC0_.ECLP", "", ""},
    // Taken as written: acpiexec refuses to open these scopes (their
    // targets do not exist); the name tree keeps them where they are written.
    {"\\_SB_.PCI0.LPCB.NOWH.LOST", "", "NameOp"},
    {"\\_SB_.NOWH.LOST", "", ""},
    {"\\_SB_.PCI0.LPCB.PCI0.LPCB.MSEG", "", "NameOp"},
    {"\\_SB_.PCI0.LPCB.MSEG", "", ""},
    // What stays where it always was.
    {"\\_SB_.PCI0.LPCB._ADR", "Integer", "NameOp"},
};

class ScopeSearch : public sdt_testing::SdtTest {};

TEST_F(ScopeSearch, FindPathAndTheToolAgreeWithTheReferenceNamespace) {
  std::ifstream in(SCOPE_SEARCH_AML, std::ios::binary);
  std::vector<std::uint8_t> table(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(table.size(), 36u) << SCOPE_SEARCH_AML;
  UINTN key = Install(table);
  ASSERT_NE(key, 0u);

  std::map<corpus::Path, std::string> listed;
  for (const auto& e : corpus::ReferenceNamespace({SCOPE_SEARCH_AML})) listed.emplace(e.path, e.type);

  EFI_ACPI_HANDLE root = OpenSdt(key);
  ASSERT_NE(root, nullptr);
  std::map<std::string, std::string> answers;  // as `dxesim aml` prints them
  std::vector<std::string> paths;
  for (const ScopeCase& c : kCases) {
    SCOPED_TRACE(c.path);
    auto it = listed.find(c.path);
    EXPECT_EQ(it == listed.end() ? std::string() : it->second, c.listed) << "acpiexec";
    EFI_ACPI_HANDLE out = nullptr;
    ASSERT_EQ(sdt->FindPath(root, const_cast<char*>(c.path), &out), EFI_SUCCESS);
    std::string opcode;
    if (out != nullptr) {
      Seen seen = Describe(out, key);
      opcode = seen.opcode;
      std::ostringstream line;
      line << "0x" << std::hex << std::uppercase << seen.offset << " " << seen.opcode;
      answers[c.path] = line.str();
      EXPECT_EQ(sdt->Close(out), EFI_SUCCESS);
    } else {
      answers[c.path] = "not found";
    }
    EXPECT_EQ(opcode, c.found) << "FindPath";
    paths.push_back(c.path);
  }
  EXPECT_EQ(sdt->Close(root), EFI_SUCCESS);

  std::string output;
  EXPECT_EQ(corpus::ToolAnswers(SCOPE_SEARCH_AML, paths, &output), answers) << "dxesim aml printed:\n" << output;
}

}  // namespace
