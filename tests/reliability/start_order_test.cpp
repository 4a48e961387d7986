// The dispatcher may start the three images in any order: on every board,
// each of the six orders must leave the operating system the same tables
// (byte for byte, addresses and the checksums over them aside), the same MP
// table entries, the same variables and the same configuration-table GUIDs.
// Nor may the order of notifications within one TPL, which UEFI leaves
// open, change any of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dxesim/board.h"
#include "dxesim/board_boot.h"
#include "dxesim/faults.h"
#include "dxesim/os_view.h"

namespace dxesim {
namespace {

std::vector<std::string> BoardNames() {
  std::vector<std::string> names;
  for (const auto& folder : BoardFolders(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards")) {
    names.push_back(folder.filename().string());
  }
  return names;
}

std::string Joined(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : separator) + line;
  return out;
}

class StartOrderTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StartOrderTest, EveryOrderLeavesTheOperatingSystemTheSameTables) {
  const Board board = LoadBoard(std::filesystem::path(DXESIM_SOURCE_DIR) / "boards" / GetParam());
  std::vector<std::string> order = kDefaultImageOrder;
  std::sort(order.begin(), order.end());
  std::vector<std::string> first_order;
  OsView first;
  do {
    const std::string name = Joined(order, ",");
    BoardBoot boot = BootBoardOnce(board, order);
    for (const ImageOutcome& image : boot.outcome.images) {
      EXPECT_EQ(image.status, EFI_SUCCESS) << name << ": " << image.name;
    }
    ASSERT_TRUE(boot.outcome.succeeded) << name << ": platform faults:\n" << [&] {
      std::string out;
      for (const Fault& f : boot.faults) out += f.image + ": " + f.service + ": " + f.message + "\n";
      return out;
    }();
    EXPECT_TRUE(boot.view.problems.empty()) << name << ":\n" << Joined(boot.view.problems, "\n");
    EXPECT_FALSE(boot.view.tables.empty()) << name << ": nothing published";
    if (first_order.empty()) {
      first_order = order;
      first = std::move(boot.view);
      continue;
    }
    std::vector<std::string> differences;
    for (const ViewDifference& d : CompareOsViews(first, boot.view)) differences.push_back(d.text);
    EXPECT_TRUE(differences.empty()) << "order " << name << " against " << Joined(first_order, ",") << ":\n"
                                     << Joined(differences, "\n");
  } while (std::next_permutation(order.begin(), order.end()));

  // Same-TPL notifications newest first, in the first order.
  BoardBoot reversed = BootBoardOnce(board, first_order, {}, /*reverse_same_tpl_order=*/true);
  ASSERT_TRUE(reversed.outcome.succeeded) << "same-TPL order reversed: platform faults";
  std::vector<std::string> differences;
  for (const ViewDifference& d : CompareOsViews(first, reversed.view)) differences.push_back(d.text);
  EXPECT_TRUE(differences.empty()) << "same-TPL order reversed against " << Joined(first_order, ",") << ":\n"
                                   << Joined(differences, "\n");
}

INSTANTIATE_TEST_SUITE_P(Boards, StartOrderTest, ::testing::ValuesIn(BoardNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// The comparison itself: a changed field is named, an address is not.
TEST(OsViewComparison, NamesTheTableAndTheFieldThatDiffer) {
  ViewTable fadt;
  fadt.name = fadt.key = "FACP \"Notebook\" (in XSDT)";
  fadt.bytes.assign(276, 0);
  fadt.fields = {{40, 4, "DSDT", true}, {46, 2, "SCI_INT", false}};
  OsView a;
  a.tables.push_back(fadt);
  a.variables.push_back({"FPDT_Volatile 01368881-C4AD-4B1D-B631-D57A8EC8DB6B", 6, {1, 2, 3, 4}, true});
  OsView b = a;
  b.tables[0].bytes[40] = 0x10;  // another DSDT address: set aside
  b.variables[0].data[0] = 9;    // another address: set aside
  EXPECT_TRUE(CompareOsViews(a, b).empty());
  b.tables[0].bytes[46] = 9;
  b.variables.push_back({"Extra 00000000-0000-0000-0000-000000000000", 7, {}, false});
  std::vector<ViewDifference> d = CompareOsViews(a, b);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].text, "FACP \"Notebook\" (in XSDT): field SCI_INT at offset 0x2E is 0900 instead of 0000");
  EXPECT_EQ(d[0].field, "SCI_INT");
  EXPECT_EQ(d[1].text, "variable Extra 00000000-0000-0000-0000-000000000000: not expected");
  b.tables.clear();
  EXPECT_EQ(CompareOsViews(a, b)[0].text, "FACP \"Notebook\" (in XSDT): missing");
}

}  // namespace
}  // namespace dxesim
