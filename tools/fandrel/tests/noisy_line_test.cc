// fandrel over a line that damages one byte in a thousand, both ways: every run either ends
// with exit 0 and the printer's own files, byte for byte those of a clean run, or fails leaving
// no audit.dat or key.asc at all. The link's 16-bit sum lets some damaged answers through; the
// download's signature check and its whole-file replacement must catch what it lets pass.
//
// Forty runs in four parts of ten, each with its own fixed seed, so that a loaded machine runs
// them side by side (every damaged byte can cost the link a 2 s time-out).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "testing/soak/campaign.h"
#include "testing/support/scratch_dir.h"

namespace {

class FandrelNoisyLineTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FandrelNoisyLineTest, RunsEndWithThePrintersFilesOrNone) {
  testsupport::ScratchDir dir;
  soak::Campaign c = soak::FandrelCampaign(FANDREL_PROGRAM);
  c.runs = 10;
  c.seed = GetParam();
  c.time_limit_s = 60;
  soak::Counts n;
  std::string report, error;
  ASSERT_TRUE(soak::Run(c, &n, &report, &error)) << error;
  EXPECT_EQ(n.runs(), 10);
  EXPECT_EQ(n.different, 0) << report;
  EXPECT_EQ(n.left_files, 0) << report;
  EXPECT_EQ(n.hung, 0) << report;
  std::printf("%s\n%s", soak::Format(n).c_str(), report.c_str());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FandrelNoisyLineTest, ::testing::Values(1, 2, 3, 4));

}  // namespace
