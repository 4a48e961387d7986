// report.html as a person sees it: opened in headless Chromium, its rendered
// DOM must show every published table, every boot phase and every image, a
// platform fault must stand out, and the page must load without a console
// error. The test also leaves a screenshot of the page in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/boot_report.h"
#include "dxesim/faults.h"
#include "dxesim/run_program.h"
#include "platform_fixture.h"

namespace dxesim {
namespace {

namespace fs = std::filesystem;

// Chromium's own flags for a machine with no network and no desktop; as root
// it will not start without --no-sandbox.
std::vector<std::string> Chromium(const fs::path& profile) {
  std::vector<std::string> args = {"chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + profile.string()};
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

struct RenderedPage {
  std::string dom;      // the DOM after the page loaded
  std::string console;  // what Chromium logged of the page's console
  std::string output;   // everything Chromium printed, for a failure message
};

RenderedPage Render(const fs::path& page, const fs::path& work) {
  std::vector<std::string> args = Chromium(work / "profile");
  args.insert(args.end(), {"--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + page.string()});
  ProgramResult r = RunProgram(args);
  RenderedPage rendered;
  rendered.output = "exit " + std::to_string(r.exit_code) + (r.started ? "" : " (not started)") + ": " + r.output.substr(0, 2000);
  // --dump-dom writes the DOM to standard output and the log to standard
  // error; both arrive together here, the DOM as one html element.
  const std::size_t begin = r.output.find("<html");
  const std::size_t end = r.output.rfind("</html>");
  if (begin != std::string::npos && end != std::string::npos) rendered.dom = r.output.substr(begin, end + 7 - begin);
  std::string log = r.output;
  if (!rendered.dom.empty()) log.erase(begin, rendered.dom.size());
  for (std::size_t at = 0; at < log.size();) {
    std::size_t eol = log.find('\n', at);
    std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (line.find("CONSOLE") != std::string::npos) rendered.console += line + "\n";
    at = eol == std::string::npos ? log.size() : eol + 1;
  }
  return rendered;
}

class ReportPageTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    if (!ProgramAvailable("chromium")) GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    PlatformTest::SetUp();
    work_ = fs::path(::testing::TempDir()) / ("dxesim-report-" + std::to_string(getpid()));
    fs::remove_all(work_);
    board_ = LoadBoard(fs::path(DXESIM_SOURCE_DIR) / "boards" / "default");
    ApplyBoard(platform(), board_, &options_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(work_, ec);
    PlatformTest::TearDown();
  }
  nlohmann::json Boot() {
    BootOutcome outcome = RunBoot(platform(), options_);
    nlohmann::json summary;
    WriteBootOutputs(platform(), outcome, work_ / "out", summary);
    return summary;
  }
  fs::path work_;
  Board board_;
  BootOptions options_;
};

TEST_F(ReportPageTest, ShowsEveryTablePhaseAndImageAndLoadsCleanly) {
  nlohmann::json summary = Boot();
  RenderedPage page = Render(work_ / "out" / "report.html", work_);
  ASSERT_FALSE(page.dom.empty()) << "Chromium rendered nothing:\n" << page.output;
  EXPECT_EQ(page.console, "") << "the page logged to its console";

  ASSERT_FALSE(summary["acpi_tables"].empty());
  for (const auto& table : summary["acpi_tables"]) {
    const std::string label = table["signature"].get<std::string>() + " @ " + table["address"].get<std::string>();
    EXPECT_NE(page.dom.find(label), std::string::npos) << label;
    EXPECT_NE(page.dom.find("data-signature=\"" + table["signature"].get<std::string>() + "\""), std::string::npos);
  }
  EXPECT_EQ(page.dom.find("class=\"bad-checksum\""), std::string::npos) << "a published table shows a wrong checksum";
  // What the start-order and allocation-failure checks compare: every table
  // the operating system finds, with the fields they set aside.
  ASSERT_TRUE(summary.contains("compared"));
  for (const auto& table : summary["compared"]["tables"]) {
    EXPECT_NE(page.dom.find("<tr class=\"compared-table\"><td>" + table["name"].get<std::string>()), std::string::npos)
        << table["name"];
  }
  for (const auto& phase : summary["phases"]) {
    const std::string name = phase.is_string() ? phase.get<std::string>() : phase["name"].get<std::string>();
    EXPECT_NE(page.dom.find(name), std::string::npos) << name;
  }
  for (const auto& image : summary["images"]) {
    EXPECT_NE(page.dom.find("<td>" + image["name"].get<std::string>() + "</td>"), std::string::npos) << image["name"];
  }

  // The screenshot the README shows, from the same page.
  std::vector<std::string> args = Chromium(work_ / "profile");
  const fs::path shot = fs::path(DXESIM_BINARY_DIR) / "report-screenshot.png";
  args.insert(args.end(), {"--window-size=1280,1600", "--screenshot=" + shot.string(),
                           "file://" + (work_ / "out" / "report.html").string()});
  RunProgram(args);
  EXPECT_TRUE(fs::exists(shot));
}

TEST_F(ReportPageTest, APlatformFaultStandsOut) {
  options_.after_start.push_back(
      [](Platform& p) { p.faults().Record("northbridge_init", "FreePool", "buffer freed twice"); });
  nlohmann::json summary = Boot();
  EXPECT_EQ(TakeFaults().size(), 1u);
  ASSERT_FALSE(summary["faults"].empty());
  RenderedPage page = Render(work_ / "out" / "report.html", work_);
  const std::size_t row = page.dom.find("<tr class=\"fault\"");
  ASSERT_NE(row, std::string::npos) << "no fault row on the page";
  const std::string fault_row = page.dom.substr(row, page.dom.find("</tr>", row) - row);
  EXPECT_NE(fault_row.find("buffer freed twice"), std::string::npos) << fault_row;
  EXPECT_NE(page.dom.find("boot failed"), std::string::npos);
}

}  // namespace
}  // namespace dxesim
