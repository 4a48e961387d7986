// The real-machine tables live beside the checkout (../shared/corpus/dsdt).
// A checkout without them still runs the checks on the board's own tables;
// this test says, as a skip with the reason, that the real ones were not
// checked instead of leaving them out quietly.
#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(RealMachineCorpus, IsThereToCheck) {
  const std::filesystem::path corpus = DXESIM_CORPUS_DIR;
  if (!std::filesystem::is_directory(corpus)) {
    GTEST_SKIP() << "no real-machine corpus at " << corpus.string()
                 << ": the AML checks ran on the board's tables only";
  }
  std::size_t tables = 0;
  for (const auto& e : std::filesystem::directory_iterator(corpus)) tables += e.path().extension() == ".aml";
  EXPECT_GT(tables, 0u) << corpus.string() << " holds no .aml tables";
}

}  // namespace
